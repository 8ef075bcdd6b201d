/*
 * Edits a chain of raster functions in one of four places: a mosaic dataset's own definition, the
 * items of a mosaic dataset, a raster layer, or a function raster dataset. Validate and Execute
 * test the input in the same order, mosaic first, then layer, then dataset, so a new kind of input
 * has to be added to both. Each path reads the template, gets a chain, hands both to EditChain,
 * and stores the chain only if the result counts a change. Functions that EditChain reports as
 * stuck give a warning and do not stop the run.
 */
#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/functions/function_chain.h"
#include "host/data/raster/functions/function_raster.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"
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
                   "raster dataset, of a layer, of a mosaic dataset or of each of its items, puts them in its place, "
                   "or removes every function of a name.",
    };

private:
    // The values follow the order in which ParameterInfo adds the parameters, and every lookup
    // goes through them, so the two must be changed together.
    enum Index { InRaster, EditItems, Option, Template, Location, OutRaster };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {3147, "Input Raster"},
                   DataType::Composite({DataType::MosaicDataset, DataType::RasterDataset, DataType::RasterLayer}));
        list.Switch("edit_mosaic_dataset_item", {5765, "Mosaic Dataset Items"}, "EDIT_MOSAIC_DATASET_ITEM",
                    "EDIT_MOSAIC_DATASET", false);
        list.Input("edit_options", {5764, "Edit Options"}, DataType::Text)
            .Optional("INSERT")
            .Keywords("INSERT,REPLACE,REMOVE");
        list.Input("function_chain_definition", {5661, "Raster Function Template"}, DataType::File).Optional();
        list.Input("location_function_name", {2719, "Function Name"}, DataType::Text).Optional();
        // The output is the input itself, because the edit is made in place and no new dataset is
        // created.
        list.Derived("out_raster", {3149, "Output Raster"},
                     DataType::Composite({DataType::MosaicDataset, DataType::RasterDataset, DataType::RasterLayer}))
            .SameAs(InRaster);
    }

    static Message NotAFunctionRaster(const String& path) {
        return msg::InvalidInput(Format(
            "{} is no function raster dataset (.afr), layer of a raster or mosaic dataset, whose chain this tool "
            "edits.",
            path));
    }

    /// The session layer of a raster that the parameter names, whose own chain an edit changes; none for any other.
    static LayerPtr RasterLayerOf(const ParameterValues& values) {
        // FindLayer can also yield the layer of a layer file, which is why Execute looks in the
        // session store before it decides where to save. A layer over a mosaic dataset gives null
        // here.
        LayerPtr layer = FindLayer(values.Text(InRaster));
        return layer && layer->raster && !IsMosaicDataset(layer->raster->dataset) ? layer : nullptr;
    }

    /// The chain of what a text opens: the stored template, a function raster's, or a pass-through of a raster.
    static FunctionTemplate ChainOf(const String& raster) {
        if (IsFunctionText(raster))
            return FunctionTemplate::Parse(raster);
        if (const RasterDataset dataset = RasterDataset::Open(raster); dataset.IsFunctionRaster())
            return TemplateOf(dataset);
        RasterFunctionNode identity{.function = "Identity"};
        // The path is made absolute so that the stored chain still finds its raster when the
        // current directory is another one.
        identity.Set("Raster", FunctionValue::Text(std::filesystem::absolute(raster).string()));
        return FunctionTemplate(std::move(identity));
    }

    // A keyword that is not recognized counts as INSERT. Validate and Execute both ask here, so
    // they agree on the edit.
    static ChainEdit EditOf(const ParameterValues& values) {
        return ChainEditOfKeyword(values.Text(Option)).value_or(ChainEdit::Insert);
    }

    void Validate(Validation& validation) override {
        validation.EnableParameter(Template, EditOf(validation) != ChainEdit::Remove);
        if (!validation.InternalValidate() || !validation.Has(InRaster))
            return;
        if (const auto mosaic = MosaicOfParameter(validation, InRaster)) {
            validation.Check(InRaster, [&] {
                const MosaicDataset opened = MosaicDataset::Open(mosaic->first);
                if (opened.IsOlderVersion())
                    return validation.SetBadParameter(InRaster, msg::MosaicFromOlderVersion(mosaic->first));
                // The items of a referenced mosaic dataset are its source's.
                validation.EnableParameter(EditItems, !opened.IsReferenced());
                if (validation.Boolean(EditItems) && opened.IsReferenced())
                    validation.SetBadParameter(EditItems, msg::MosaicIsReferenced(mosaic->first));
            });
            // Only REPLACE and REMOVE are refused for this name; an INSERT may name it, which puts
            // the template above it. Case and surrounding blanks do not matter, so " mosaic
            // function " is caught too.
            if (EditOf(validation) != ChainEdit::Insert &&
                EqualsNoCase(Trim(validation.Text(Location)), "Mosaic Function"))
                validation.SetBadParameter(Option, msg::MosaicFunctionStays());
        } else if (RasterLayerOf(validation)) {
            validation.EnableParameter(EditItems, false);
            if (validation.Boolean(EditItems))
                validation.SetBadParameter(EditItems, NotAFunctionRaster(validation.Text(InRaster)));
        } else {
            validation.EnableParameter(EditItems, false);
            validation.Check(InRaster, [&] {
                if (!OpenRasterParameter(validation, InRaster).IsFunctionRaster())
                    throw Error(NotAFunctionRaster(validation.Text(InRaster)));
            });
            if (validation.Boolean(EditItems))
                validation.SetBadParameter(EditItems, NotAFunctionRaster(validation.Text(InRaster)));
        }
        // The parameter is declared optional because REMOVE takes no template, so the other two
        // edits have to demand it here.
        if (EditOf(validation) != ChainEdit::Remove && !validation.Has(Template))
            validation.SetBadParameter(Template, msg::CannotReadRasterFunction(String()));
    }

    void Execute(Execution& run) override {
        const ChainEdit edit = EditOf(run);
        // Each branch calls this only once it knows its kind of input, and before it opens a
        // mosaic dataset for editing or takes a lock, so an unreadable template fails with nothing
        // begun. For REMOVE it gives no value, which reaches EditChain as a null pointer.
        const auto readTemplate = [&]() -> std::optional<FunctionTemplate> {
            if (edit == ChainEdit::Remove)
                return std::nullopt;
            const String& path = run.Text(Template);
            return OnFailure(msg::CannotReadRasterFunction(path), [&] {
                return IsFunctionText(path) ? FunctionTemplate::Parse(path) : FunctionTemplate::Load(path);
            });
        };
        if (const auto mosaic = MosaicOfParameter(run, InRaster)) {
            if (run.Boolean(EditItems))
                EditItemChains(run, mosaic->first, mosaic->second, edit, readTemplate());
            else
                EditMosaicChain(run, mosaic->first, edit, readTemplate());
            return;
        }
        if (const LayerPtr layer = RasterLayerOf(run)) {
            // What the layer shows changes, and nothing of the dataset beneath it.
            const std::optional<FunctionTemplate> functions = readTemplate();
            FunctionTemplate chain = ChainOf(layer->raster->dataset);
            const ChainEditResult result =
                EditChain(chain, edit, run.Text(Location), functions ? &*functions : nullptr);
            if (!result.stuck.empty())
                run.Warn(msg::FunctionWithoutInput(result.stuck));
            run.CheckMayCommit();
            if (result.changes > 0) {
                const String text = chain.ToJson();
                // Opened only as a test: if the edited chain does not open, the error leaves the
                // layer with its former dataset text.
                RasterDataset::Open(text);
                layer->raster->dataset = text;
                // A layer file's layer is kept in the file.
                if (!LayerStore::Session().Find(run.Text(InRaster))) {
                    LayerFileOptions options;
                    // The options filled in by the read go back into the write, and only the
                    // entry's layer is replaced, so the rest of what was read is written again as
                    // it was.
                    LayerFileEntry entry = ReadLayerFile(run.Text(InRaster).c_str(), &options);
                    entry.layer = *layer;
                    WriteLayerFile(entry, run.Text(InRaster).c_str(), options);
                }
            }
            return;
        }
        const RasterDataset dataset = OpenRasterParameter(run, InRaster);
        // The edited chain is saved to the storage path, so an input whose storage path is itself
        // the text of a chain has no file to take it and is refused.
        if (!dataset.IsFunctionRaster() || IsFunctionText(dataset.Location().storagePath))
            throw Error(NotAFunctionRaster(run.Text(InRaster)));
        const std::optional<FunctionTemplate> functions = readTemplate();
        const DatasetLock lock = dataset.LockForEdit();
        // The dataset is opened again once the lock is held, so the chain edited is the one stored
        // now and not the one read before the lock. The lock stays in scope until after the save.
        FunctionTemplate chain = TemplateOf(RasterDataset::Open(dataset.Path()));
        const ChainEditResult result = EditChain(chain, edit, run.Text(Location), functions ? &*functions : nullptr);
        if (!result.stuck.empty())
            run.Warn(msg::FunctionWithoutInput(result.stuck));
        run.CheckMayCommit();
        if (result.changes > 0)
            SaveFunctionRaster(chain, dataset.Location().storagePath);
    }

    /// Edits the chain above the mosaic of the items: the Mosaic Function alone where the mosaic dataset has none of
    /// its own. REPLACE without a function's name puts the template over that Mosaic Function.
    static void EditMosaicChain(Execution& run, const String& path, ChainEdit edit,
                                const std::optional<FunctionTemplate>& functions) {
        const String location(Trim(run.Text(Location)));
        if (edit != ChainEdit::Insert && EqualsNoCase(location, "Mosaic Function"))
            throw Error(msg::MosaicFunctionStays(), E_INVALIDARG);
        MosaicDataset mosaic = MosaicDataset::Open(path, true);
        MosaicDefinition definition = mosaic.Definition();
        const FunctionTemplate alone = FunctionTemplate::Parse(DefaultMosaicChain());
        // REPLACE without a name starts from the default chain and is then run as an INSERT, since
        // a true REPLACE could take the Mosaic Function's own place. For example, a stored chain
        // of Stretch over Mosaic Function, replaced by a template Hillshade, becomes Hillshade
        // over Mosaic Function, and Stretch is dropped.
        FunctionTemplate chain = definition.functions.empty() || (edit == ChainEdit::Replace && location.empty())
                                     ? alone
                                     : FunctionTemplate::Parse(definition.functions);
        const ChainEditResult result =
            EditChain(chain, edit == ChainEdit::Replace && location.empty() ? ChainEdit::Insert : edit, location,
                      functions ? &*functions : nullptr);
        if (!result.stuck.empty())
            run.Warn(msg::FunctionWithoutInput(result.stuck));
        if (result.changes == 0)
            return;
        // The chain must read the mosaic that the run sees.
        OnFailure(msg::CannotReadRasterFunction(run.Text(Template)), [&] {
            // Binding is done on a copy, because the chain that is stored must keep its variable
            // for the items and not the path of this one view. Bind returns false when the edit
            // has left no such variable, and opening the bound copy tests the rest.
            FunctionTemplate bound = chain;
            const RasterDataset items = mosaic.View();
            if (!bound.Bind(c_mosaicItemsVariable, FunctionValue::Text(items.Location().storagePath)))
                throw Error(Format("The chain no longer reads the mosaic of the items of {}.", path), E_INVALIDARG);
            OpenFunctionRaster(bound, {});
        });
        // A chain equal to the default is stored as empty text, the same state that is read above
        // as having no functions of its own. Removing the last added function therefore brings the
        // definition back to that state.
        definition.functions = chain == alone ? String() : chain.ToJson();
        mosaic.SetDefinition(std::move(definition));
        run.CheckMayCommit();
        mosaic.Finish();
    }

    /// Edits the chain of each item that the input shows: a plain raster is first the chain of a pass-through. An item
    /// whose chain cannot be edited, or no longer opens once edited, keeps its own, with a warning; the run fails
    /// where that befalls every item that it would have changed.
    static void EditItemChains(Execution& run, const String& path, const String& clause, ChainEdit edit,
                               const std::optional<FunctionTemplate>& functions) {
        MosaicDataset mosaic = MosaicDataset::Open(path, true);
        if (mosaic.IsReferenced())
            throw Error(msg::MosaicIsReferenced(path), E_INVALIDARG);
        // Items that the edit leaves unchanged are counted in neither number.
        int64_t edited = 0, failed = 0;
        for (const ObjectId oid : mosaic.SelectItems(clause)) {
            // This stands outside the try block, so a cancellation ends the run and is not counted
            // as an item that failed.
            run.CheckTrackCancel();
            MosaicItem& item = mosaic.Item(oid);
            try {
                FunctionTemplate chain = ChainOf(item.raster);
                const ChainEditResult result =
                    EditChain(chain, edit, run.Text(Location), functions ? &*functions : nullptr);
                if (!result.stuck.empty())
                    run.Warn(msg::FunctionWithoutInput(result.stuck));
                if (result.changes == 0)
                    continue;
                const String text = chain.ToJson();
                RasterDataset::Open(text);
                // The item is a reference into the mosaic dataset, so this assignment is the edit
                // itself. It comes after the test opening, so a chain that fails there leaves the
                // item's raster as it was.
                item.raster = text;
                mosaic.Touch(oid);
                ++edited;
                run.Inform("Working on " + item.name);
            } catch (const Error& error) {
                ++failed;
                run.Warn(msg::ItemChainNotEdited(item.name.empty() ? Format("{}", oid) : item.name,
                                                 error.GetMessage().text));
            }
        }
        // With three items, two failed and one unchanged, the run fails before Finish; with two
        // failed and one edited, it finishes with two warnings. If none failed and none changed,
        // it ends normally.
        if (failed > 0 && edited == 0)
            throw Error(msg::NoItemChainEdited(path, failed), E_FAIL);
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

// The explicit instantiation makes the compiler emit the record's members for this class here,
// though no other code in the file names them.
template struct ClassRecordOf<GPAddRasterFunction>;

}  // namespace kessaline
