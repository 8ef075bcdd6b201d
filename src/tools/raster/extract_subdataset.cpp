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

    using Subdatasets = std::vector<std::pair<String, String>>;

    /// A subdataset as messages name it: by its number in the list, and its own name.
    static String Named(const Subdatasets& subdatasets, size_t index) {
        const std::optional<SubdatasetName> name = SubdatasetNameOf(subdatasets[index].first);
        return Format("{} ({})", index, name ? name->rest : subdatasets[index].second);
    }

    /// The positions in the list of the subdatasets that the rows give by number, in their order; a number that names
    /// none, or one that holds text, fails.
    static std::vector<size_t> Chosen(const ParameterValues& values, const Subdatasets& subdatasets) {
        std::vector<size_t> chosen;
        for (const Value& row : values[SubdatasetIndex].Members()) {
            // A row holds the number, or the list's "number:description" for it.
            const String text(Trim(row[0].Text()));
            const std::optional<int64_t> index = ParseInteger(Trim(StringView(text).substr(0, text.find(':'))));
            if (!index || *index < 0 || *index >= std::ssize(subdatasets)) {
                if (subdatasets.empty())
                    throw Error(msg::NotMultiDatasetFile(), E_INVALIDARG);
                throw Error(msg::NoSuchSubdataset(text, subdatasets.size()), E_INVALIDARG);
            }
            const auto position = static_cast<size_t>(*index);
            if (HoldsText(subdatasets[position].second)) {
                const std::optional<size_t> cells = FirstOfCells(subdatasets);
                throw Error(
                    msg::SubdatasetOfText(
                        position, subdatasets[position].second,
                        cells ? std::optional(Format("{}: {}", *cells, subdatasets[*cells].second)) : std::nullopt),
                    E_INVALIDARG);
            }
            chosen.push_back(position);
        }
        return chosen;
    }

    /// The subdatasets that hold cells, in their order.
    static std::vector<size_t> OfCells(const Subdatasets& subdatasets) {
        std::vector<size_t> cells;
        for (size_t i = 0; i < subdatasets.size(); ++i) {
            if (!HoldsText(subdatasets[i].second))
                cells.push_back(i);
        }
        return cells;
    }

    /// The whole of a file that has no band of its own: each of its subdatasets that holds cells, in their order.
    /// Those that hold text give no band, and are named as left out.
    static std::vector<size_t> Whole(const Subdatasets& subdatasets, const RasterDataset& input, StringView output,
                                     Execution& run) {
        const std::vector<size_t> cells = OfCells(subdatasets);
        StringArray text;
        for (size_t i = 0; i < subdatasets.size(); ++i) {
            if (HoldsText(subdatasets[i].second))
                text.push_back(Named(subdatasets, i));
        }
        if (cells.empty())
            throw Error(Format("{} holds no cells to write: each of its {} subdatasets holds text, which gives no band "
                               "of a raster.",
                               input.Path(), subdatasets.size()),
                        E_INVALIDARG);
        if (!text.empty())
            run.Warn(Format("{} is written from {} cells of {}, as its bands. Left out are {} text, which gives no "
                            "band: {}.",
                            output, Counted(std::ssize(cells), "subdataset that holds", "subdatasets that hold"),
                            input.Path(), Counted(std::ssize(text), "subdataset that holds", "subdatasets that hold"),
                            Join(text, ", ")));
        return cells;
    }

    /// The subdatasets at those positions, opened, each lying on the cells of the first; refused, naming those that
    /// do not, before anything is written.
    static std::vector<Raster> OnOneGrid(const RasterDataset& input, const Subdatasets& subdatasets,
                                         std::span<const size_t> positions) {
        std::vector<RasterDataset> opened;
        StringArray others, otherSystems;
        bool systemless = true;
        for (const size_t position : positions) {
            RasterDataset dataset = input.OpenSubdataset(subdatasets[position].first);
            const RasterShape& first = opened.empty() ? dataset.Shape() : opened.front().Shape();
            if (dataset.Grid() != first.grid || dataset.Shape().turned != first.turned)
                others.push_back(Named(subdatasets, position));
            else if (dataset.Shape().wkt != first.wkt &&
                     (dataset.Shape().wkt.empty() || first.wkt.empty() ||
                      !SpatialReference::Parse(dataset.Shape().wkt)
                           .SameCoordinateSystem(SpatialReference::Parse(first.wkt)))) {
                otherSystems.push_back(Named(subdatasets, position));
                systemless = systemless && dataset.Shape().wkt.empty();
            } else
                opened.push_back(std::move(dataset));
        }
        if (!others.empty())
            throw Error(msg::SubdatasetsOnOtherGrids(Named(subdatasets, positions.front()), others), E_INVALIDARG);
        if (!otherSystems.empty()) {
            const String& system = opened.front().Shape().wkt;
            const bool one = otherSystems.size() == 1;
            const String difference =
                system.empty() ? Format("{} a coordinate system, where it has none", one ? "has" : "have")
                : systemless   ? Format("{} no coordinate system, where it has {}", one ? "has" : "have",
                                        SpatialReference::Parse(system).Name())
                               : Format("{} another coordinate system than its, {}", one ? "has" : "have",
                                        SpatialReference::Parse(system).Name());
            throw Error(msg::SubdatasetsOfOtherSystems(Named(subdatasets, positions.front()), otherSystems, difference),
                        E_INVALIDARG);
        }
        return {opened.begin(), opened.end()};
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
            return validation.SetBadParameter(InRaster, msg::NotFileOfSubdatasets(validation.Text(InRaster)));
        // Each subdataset by its number, shown with its description; a file without any keeps the list as it was.
        if (subdatasets.empty())
            return;
        std::vector<Domain::Code> codes;
        for (size_t i = 0; i < subdatasets.size(); ++i)
            codes.push_back({Format("{}:{}", i, subdatasets[i].second), std::to_string(i)});
        validation.SetDomain(SubdatasetIndex, Domain::Columns({Domain::Coded(std::move(codes))}));
    }

    /// The bands of the subdatasets chosen, or of the whole input, and the type that holds the cells of each.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        if (parameter != OutRaster)
            return std::nullopt;
        const RasterDataset input = RasterDataset::Open(validation.Path(InRaster));
        const Subdatasets subdatasets = input.Subdatasets();
        std::vector<size_t> chosen = Chosen(validation, subdatasets);
        if (chosen.empty() && input.BandCount() == 0 && !subdatasets.empty())
            chosen = OfCells(subdatasets);
        const Raster raster = chosen.empty() ? Raster(input) : Raster::Composite(OnOneGrid(input, subdatasets, chosen));
        return RasterCells{.bands = raster.BandCount(), .pixelType = raster.GetPixelType()};
    }

    void Execute(Execution& run) override {
        const RasterDataset input = RasterDataset::Open(run.Path(InRaster));
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        // The chosen subdatasets, opened before anything is written; without a choice, the whole input: a file that
        // has no band of its own is the subdatasets that make it.
        const Subdatasets subdatasets = input.Subdatasets();
        std::vector<size_t> chosen = Chosen(run, subdatasets);
        if (chosen.empty() && input.BandCount() == 0 && !subdatasets.empty())
            chosen = Whole(subdatasets, input, output, run);
        Raster raster = chosen.empty() ? Raster(input) : Raster::Composite(OnOneGrid(input, subdatasets, chosen));
        ProjectToOutputCoordinateSystem(raster, run);
        ApplyRasterEnvironment(raster, run);
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
    }
};

template struct ClassRecordOf<GPExtractSubdataset>;

}  // namespace kessaline
