#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPExtractSubdataset final : public ToolComponent<GPExtractSubdataset> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExtractSubdataset",
        .classId = "2BA94009-997F-49E8-B33F-FCDDC9CF8F81"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Extract Subdataset",
        .summary = "Writes subdatasets of a file that holds several rasters (.ntf, .hdf, .h5, .grb) into a new raster, "
                   "their bands in the order chosen; without a choice, the whole input.",
    };

private:
    enum Index { InRaster, OutRaster, SubdatasetIndex };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"},
                   DataType::Composite({DataType::RasterLayer, DataType::RasterDataset}));
        list.Output("out_raster", {3149, "Output Raster"}, DataType::RasterDataset);
        list.Input("subdataset_index", {5359, "Subdataset ID"}, DataType::ValueTable({{{5360, "ID"}, DataType::Text}}))
            .Optional();
    }

    /// Whether the format is one of those that hold several rasters.
    static bool HoldsSubdatasets(const RasterFormat& format) {
        const String title = ToUpper(format.title);
        return std::ranges::any_of(std::initializer_list<StringView>{"NITF", "HDF", "GRIB", "GRB"},
                                   [&](StringView word) { return title.find(word) != String::npos; });
    }

    /// The names of the subdatasets that the rows give by number, in their order; a number that names none fails.
    static StringArray Chosen(const ParameterValues& values,
                              const std::vector<std::pair<String, String>>& subdatasets) {
        StringArray names;
        for (const Value& row : values[SubdatasetIndex].Members()) {
            // A row holds the number, or the list's "number:description" for it.
            const String text(Trim(row[0].Text()));
            const std::optional<int64_t> index = ParseInteger(Trim(StringView(text).substr(0, text.find(':'))));
            if (!index || *index < 0 || *index >= std::ssize(subdatasets)) {
                if (subdatasets.empty())
                    throw Error(msg::NotMultiDatasetFile(), E_INVALIDARG);
                throw Error(msg::NoSuchSubdataset(text, subdatasets.size()), E_INVALIDARG);
            }
            names.push_back(subdatasets[static_cast<size_t>(*index)].first);
        }
        return names;
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRaster, InRaster);
        const bool inputChanged = validation.IsAltered(InRaster) && !validation.IsValidated(InRaster);
        if (!validation.InternalValidate() || !validation.Has(InRaster))
            return;
        TestOutputRasterFileName(validation, OutRaster, InRaster);
        // The file of subdatasets itself, which has no cells of its own.
        const RasterDataset input = RasterDataset::Open(validation.Path(InRaster));
        const std::vector<std::pair<String, String>> subdatasets = input.Subdatasets();
        if (validation.Has(SubdatasetIndex))
            validation.Check(SubdatasetIndex, [&] { Chosen(validation, subdatasets); });
        if (!validation.UpdateValues() || !inputChanged)
            return;
        // A file of another format that the format library reads as one of subdatasets, such as a .nc, is one too.
        if (!HoldsSubdatasets(input.Format()) && (input.Format().writable || subdatasets.empty()))
            return validation.SetBadParameter(InRaster, msg::NotMultiDatasetFile());
        // Each subdataset by its number, shown with its description; a file without any keeps the list as it was.
        if (subdatasets.empty())
            return;
        std::vector<Domain::Code> codes;
        for (size_t i = 0; i < subdatasets.size(); ++i)
            codes.push_back({Format("{}:{}", i, subdatasets[i].second), std::to_string(i)});
        validation.SetDomain(SubdatasetIndex, Domain::Columns({Domain::Coded(std::move(codes))}));
    }

    void Execute(Execution& run) override {
        const RasterDataset input = RasterDataset::Open(run.Path(InRaster));
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        // The chosen subdatasets, opened before anything is written.
        std::vector<Raster> chosen;
        for (const String& name : Chosen(run, input.Subdatasets()))
            chosen.emplace_back(input.OpenSubdataset(name));
        Raster raster = chosen.empty() ? Raster(input) : Raster::Composite(chosen);
        ProjectToOutputCoordinateSystem(raster, run);
        ApplyRasterEnvironment(raster, run);
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
    }
};

template const ComponentClass& ClassOf<GPExtractSubdataset>();

}  // namespace kessaline
