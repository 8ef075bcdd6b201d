/*
 * Copies a colormap, taken from a template raster or read from a file, into a one-band raster in
 * place. Validate keeps one of the two sources set and rejects rasters that do not fit; Execute
 * then loads the entries from the source that is left, writes them into a pending change of the
 * input and publishes it. The output parameter is the input's own path, so no second raster
 * arises.
 */
#include "host/data/raster/raster_tables.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPAltercolormap final : public ToolComponent<GPAltercolormap> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAltercolormap",
        .classId = "C2204AC7-122A-4AEB-B0D4-54DB907F462C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Colormap",
        .summary = "Gives a raster of one band the colormap of a template raster, or of a .clr or .act file.",
    };

private:
    // The values follow the order of the entries in ParameterInfo: ColormapFile is 2, the third
    // entry. Adding or moving a parameter means changing both.
    enum Index { InRaster, Template, ColormapFile, OutRaster };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, DataType::RasterLayer);
        list.Input("in_template_raster", {3779, "Input Template Raster"}, DataType::RasterLayer).Optional();
        list.Input("input_CLR_file", {3780, "Input .clr or .act File"}, DataType::File).Optional();
        list.Derived("out_raster", {3149, "Output Raster"}, DataType::RasterLayer).SameAs(InRaster);
    }

    void Validate(Validation& validation) override {
        // One source at a time: the one that changed last wins, the template when both did.
        if (validation.UpdateValues() && validation.IsAltered(Template) && validation.Has(Template))
            validation.Set(ColormapFile, "");
        else if (validation.UpdateValues() && validation.IsAltered(ColormapFile) && validation.Has(ColormapFile)) {
            // A file of another extension clears itself rather than the template: with "a.clr"
            // Template is emptied, with "a.txt" ColormapFile is, and a template set before stays.
            const String& file = validation.Text(ColormapFile);
            validation.Set(EndsWithNoCase(file, ".clr") || EndsWithNoCase(file, ".act") ? Template : ColormapFile, "");
        }
        // The checks below open the rasters, so they run only once the general validation has
        // passed.
        if (!validation.InternalValidate())
            return;
        if (OpenRasterParameter(validation, InRaster).BandCount() != 1)
            validation.SetBadParameter(InRaster, msg::NotOneBand(validation.Path(InRaster)));
        if (validation.Has(Template) && !OpenRasterParameter(validation, Template).OpenStore()->GetColormap(0))
            validation.SetBadParameter(Template, msg::TemplateHasNoColormap(validation.Path(Template)));
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        std::vector<ColormapEntry> entries;
        if (run.Has(Template)) {
            const RasterDataset source = OpenRasterParameter(run, Template);
            // A missing colormap and one without entries both end as an empty vector, so one test
            // refuses both.
            entries = source.OpenStore()->GetColormap(0).value_or(std::vector<ColormapEntry>{});
            if (entries.empty())
                throw Error(
                    msg::CannotApplyColormap(input.Path()).With(msg::TemplateHasNoColormap(source.Path()).text));
        } else if (run.Has(ColormapFile)) {
            entries = OnFailure(msg::CannotApplyColormap(input.Path()),
                                [&] { return ReadColormapFile(run.Path(ColormapFile)); });
        } else {
            throw Error(msg::CannotApplyColormap(input.Path()).With("Give a template raster or a colormap file."));
        }
        // Asked before the change starts; up to here the input has only been read.
        run.CheckMayCommit();
        OnFailure(msg::CannotApplyColormap(input.Path()), [&] {
            RasterChangeInPlace change(input);
            SetColormap(change.Target(), entries);
            change.Publish(run);
        });
        run.Set(OutRaster, input.Path());
    }
};

template struct ClassRecordOf<GPAltercolormap>;

}  // namespace kessaline
