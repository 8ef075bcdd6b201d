#include "host/data/raster/functions/function_chain.h"
#include "host/data/raster/functions/function_raster.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPAddRasterFunction final : public ToolComponent<GPAddRasterFunction> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddRasterFunction",
        .classId = "D5DEEB5E-49B1-4DF9-A451-F535EDDEE999"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Edit Raster Function",
        .summary = "Inserts the functions of a raster function template above a function of the chain of a function "
                   "raster dataset, puts them in its place, or removes every function of a name.",
    };

private:
    enum Index { InRaster, EditItems, Option, Template, Location, OutRaster };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {3147, "Input Raster"}, RasterInputType());
        list.Switch("edit_mosaic_dataset_item", {5765, "Mosaic Dataset Items"}, "EDIT_MOSAIC_DATASET_ITEM",
                    "EDIT_MOSAIC_DATASET", false);
        list.Input("edit_options", {5764, "Edit Options"}, DataType::Text)
            .Optional("INSERT")
            .Keywords("INSERT,REPLACE,REMOVE");
        list.Input("function_chain_definition", {5661, "Raster Function Template"}, DataType::File).Optional();
        list.Input("location_function_name", {2719, "Function Name"}, DataType::Text).Optional();
        list.Derived("out_raster", {3149, "Output Raster"}, RasterInputType()).SameAs(InRaster);
    }

    /// Mosaic datasets and their items keep chains of their own, which this tool does not reach.
    static Message NotAFunctionRaster(const String& path) {
        return msg::InvalidInput(Format("{} is no function raster dataset (.afr), whose chain this tool edits.", path));
    }

    static ChainEdit EditOf(const ParameterValues& values) {
        return ChainEditOfKeyword(values.Text(Option)).value_or(ChainEdit::Insert);
    }

    void Validate(Validation& validation) override {
        validation.EnableParameter(Template, EditOf(validation) != ChainEdit::Remove);
        if (!validation.InternalValidate() || !validation.Has(InRaster))
            return;
        validation.Check(InRaster, [&] {
            if (!OpenRasterParameter(validation, InRaster).IsFunctionRaster())
                throw Error(NotAFunctionRaster(validation.Text(InRaster)));
        });
        if (validation.Boolean(EditItems))
            validation.SetBadParameter(EditItems, NotAFunctionRaster(validation.Text(InRaster)));
        if (EditOf(validation) != ChainEdit::Remove && !validation.Has(Template))
            validation.SetBadParameter(Template, msg::CannotReadRasterFunction(String()));
    }

    void Execute(Execution& run) override {
        const RasterDataset dataset = OpenRasterParameter(run, InRaster);
        if (!dataset.IsFunctionRaster() || IsFunctionText(dataset.Location().storagePath))
            throw Error(NotAFunctionRaster(run.Text(InRaster)));
        const ChainEdit edit = EditOf(run);
        std::optional<FunctionTemplate> functions;
        if (edit != ChainEdit::Remove) {
            const String& path = run.Text(Template);
            functions = OnFailure(msg::CannotReadRasterFunction(path), [&] {
                return IsFunctionText(path) ? FunctionTemplate::Parse(path) : FunctionTemplate::Load(path);
            });
        }
        const DatasetLock lock = dataset.LockForEdit();
        FunctionTemplate chain = TemplateOf(RasterDataset::Open(dataset.Path()));
        const ChainEditResult result = EditChain(chain, edit, run.Text(Location), functions ? &*functions : nullptr);
        if (!result.stuck.empty())
            run.Warn(msg::FunctionWithoutInput(result.stuck));
        run.CheckMayCommit();
        if (result.changes > 0)
            SaveFunctionRaster(chain, dataset.Location().storagePath);
    }
};

template const ComponentClass& ClassOf<GPAddRasterFunction>();

}  // namespace kessaline
