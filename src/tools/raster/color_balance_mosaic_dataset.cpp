/*
 * Computes a colour correction for each chosen primary item of a mosaic dataset and stores it as a
 * row of the "_colorcorrection" side table, leaving the items' own rasters as they are. Validate
 * keeps the parameters in step with one another and offers the catalog's fields as block fields.
 * Execute selects the items, turns the keywords into codes, hands images and settings to
 * BalanceColours and merges the new corrections with those of other items. It then switches the
 * correction on in the mosaic definition, and Finish closes the changes after the commit check.
 */
#include "engines/photogrammetry/colour_balance.h"
#include "server/image_tool.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPColorBalancing final : public ToolComponent<GPColorBalancing> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPColorBalancing",
        .classId = "2B9B9EBD-873A-410D-9CFE-FF97F6A78249"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Color Balance Mosaic Dataset",
        .summary = "Evens out the colours of the items of a mosaic dataset, by dodging, histogram or standard "
                   "deviation, and has the mosaic dataset show them corrected.",
    };

private:
    enum Index { InMosaic, Method, Surface, Target, Exclude, Stretch, Gamma, BlockField, OutMosaic };

    /// The settings' codes by keyword; an empty or any other keyword keeps the first.
    static constexpr Keyword<int> c_methods[] = {{"HISTOGRAM", 1}, {"STANDARD_DEVIATION", 2}};
    // SINGLE_COLOR is not listed: its code is the 0 that Execute passes as the first. The codes
    // are cast to ColourSurfaceType, so they have to agree with its values.
    static constexpr Keyword<int> c_surfaces[] = {
        {"COLOR_GRID", 1}, {"FIRST_ORDER", 2}, {"SECOND_ORDER", 3}, {"THIRD_ORDER", 4}};
    // NONE is not listed either; Execute passes 3 for it, since 0 already belongs to ADAPTIVE.
    static constexpr Keyword<int> c_stretches[] = {{"STANDARD_DEVIATION", 2}, {"MINIMUM_MAXIMUM", 1}, {"ADAPTIVE", 0}};

    // Looks a keyword up without regard to case or surrounding blanks: " histogram " gives 1 from
    // c_methods, while "DODGING" is not in that table and gives `first`. The array's length is
    // deduced, so a table can grow without a change here.
    template <size_t N>
    static int Code(StringView text, const Keyword<int> (&table)[N], int first) {
        for (const Keyword<int>& keyword : table)
            if (EqualsNoCase(Trim(text), keyword.name))
                return keyword.meaning;
        return first;
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {81, "Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
        list.Input("balancing_method", {5421, "Balance Method"}, DataType::Text)
            .Optional("DODGING")
            .Keywords("DODGING, HISTOGRAM, STANDARD_DEVIATION");
        list.Input("color_surface_type", {5420, "Color Surface Type"}, DataType::Text)
            .Optional("SINGLE_COLOR")
            .Keywords("SINGLE_COLOR, COLOR_GRID, FIRST_ORDER, SECOND_ORDER,THIRD_ORDER");
        list.Input("target_raster", {5418, "Target Raster"},
                   DataType::Composite({DataType::RasterDataset, DataType::RasterLayer, DataType::MosaicDataset}))
            .Optional();
        const Label preprocessing{5425, "Pre-processing Options"};
        list.Input("exclude_raster", {5424, "Exclude Area Raster"}, RasterInputType())
            .Optional()
            .Category(preprocessing);
        list.Input("stretch_type", {5419, "Stretch Type"}, DataType::Text)
            .Optional("NONE")
            .Keywords("NONE, STANDARD_DEVIATION, MINIMUM_MAXIMUM, ADAPTIVE")
            .Category(preprocessing);
        list.Input("gamma", {5427, "Gamma"}, DataType::Double).Optional("1").Category(preprocessing);
        list.Input("block_field", {5756, "Block Field"}, DataType::Text).Optional();
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues()) {
            // Disabling does not clear the value: Execute reads the surface type whatever the
            // method is and passes it on.
            validation.EnableParameter(Surface, EqualsNoCase(Trim(validation.Text(Method)), "DODGING"));
            const StringView stretch = Trim(validation.Text(Stretch));
            // As with the surface type, Execute still reads gamma when the parameter is disabled.
            validation.EnableParameter(
                Gamma, EqualsNoCase(stretch, "STANDARD_DEVIATION") || EqualsNoCase(stretch, "MINIMUM_MAXIMUM"));
        }
        // The block field is one of the catalog's fields.
        const auto found = MosaicOfParameter(validation, InMosaic);
        // The mosaic dataset is opened on each validation, not only when the input changes, so the
        // list of fields follows the current input.
        if (found) {
            try {
                const MosaicDataset mosaic = MosaicDataset::Open(found->first);
                StringArray names;
                // The table is kept while its fields are read.
                const TablePtr catalog = mosaic.OpenTable();
                const Fields& fields = catalog->GetFields();
                for (int i = 0; i < fields.Count(); ++i)
                    if (fields[i].IsAttribute())
                        names.push_back(fields[i].name);
                validation.SetDomain(BlockField, Domain::Keywords(names));
            } catch (const Error&) {
                // What does not open is the standard checks' to report.
            }
        }
        // Runs after the block field's domain is set, so the standard checks see the fields of the
        // present mosaic dataset.
        validation.InternalValidate();
        // Looks further only at an input that has changed and passed the standard checks, so an
        // error already reported there is not replaced by a second one.
        if (found && validation.IsAltered(InMosaic) && !validation.HasError(InMosaic))
            validation.Check(InMosaic, [&] {
                // Opened again because the object used for the field names ended with its block.
                const MosaicDataset mosaic = MosaicDataset::Open(found->first);
                if (mosaic.IsReferenced())
                    validation.SetBadParameter(InMosaic, msg::MosaicIsReferenced(found->first));
                else if (mosaic.IsOlderVersion())
                    validation.SetBadParameter(InMosaic, msg::MosaicFromOlderVersion(found->first));
            });
    }

    void Execute(Execution& run) override {
        ImageRunSettings settings = StartImageRun(run, InMosaic, false);
        // A layer's query narrows the items; only primary items are balanced.
        const auto found = MosaicOfParameter(run, InMosaic);
        if (!found)
            throw Error(msg::CannotOpen(run.Text(InMosaic)).With("It is no mosaic dataset."), E_FAIL);
        // The settings hold the opened mosaic dataset, and the rest of the run works on it through
        // a reference, so they have to live until Finish.
        settings.mosaic = std::make_shared<MosaicDataset>(MosaicDataset::Open(found->first, true));
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        const String& clause = found->second;
        // The brackets keep an OR in the layer's query together. Without them, "A = 1 OR B = 2"
        // would tie the category to B = 2 alone, and items with A = 1 that are not primary would
        // be selected too.
        const std::vector<ObjectId> items =
            mosaic.SelectItems(clause.empty() ? String("Category = 1") : Format("( {} ) AND Category = 1", clause));
        if (items.empty())
            throw Error(msg::NoItemsToBalance(mosaic.Path()), E_FAIL);

        // The code serves twice: cast to BalanceMethod, and as the index into c_methodNames, so it
        // has to stay within 0 to 2.
        const int method = Code(run.Text(Method), c_methods, 0);
        const int surface = Code(run.Text(Surface), c_surfaces, 0);
        const int stretch = Code(run.Text(Stretch), c_stretches, 3);
        ColourBalanceSettings balance{.method = static_cast<BalanceMethod>(method),
                                      .surface = static_cast<ColourSurfaceType>(surface),
                                      .stretch = static_cast<BalanceStretch>(stretch),
                                      .gamma = run.Double(Gamma).value_or(1.0),
                                      .reference = mosaic.Reference()};
        // The target and the excluded area are set only when given; otherwise these settings keep
        // their initial state.
        if (run.Has(Target))
            balance.target = OpenRasterParameter(run, Target);
        if (run.Has(Exclude))
            balance.exclude = OpenRasterParameter(run, Exclude);
        const String blockField(Trim(run.Text(BlockField)));

        std::vector<BalanceImage> images;
        for (ObjectId oid : items) {
            const MosaicItem& item = mosaic.Item(oid);
            // A cached raster is preferred, but only if its file is still there; a path left over
            // from a deleted cache falls back to the item's own raster.
            const bool cached = !item.cachePath.empty() && std::filesystem::exists(item.cachePath);
            // Without a block field, each image carries the same empty text as its block.
            images.push_back({oid, RasterDataset::Open(cached ? item.cachePath : item.raster),
                              blockField.empty() ? String() : ItemFieldValue(item, blockField).ToText()});
        }
        const std::vector<ColourSurface> corrections = BalanceColours(images, balance, run.Poller());

        // Ordered by method code, with DODGING at 0 because c_methods leaves it out.
        static constexpr StringView c_methodNames[] = {"DODGING", "HISTOGRAM", "STANDARD_DEVIATION"};
        std::vector<MosaicSideRow> rows;
        // Corrections of items that were not balanced this time stay.
        for (MosaicSideRow& row : mosaic.SideRows("_colorcorrection")) {
            const auto item = row.values.find("ItemOID");
            // binary_search needs the items in ascending order, which rests on the order that
            // SelectItems returns. With items 3, 5 and 8 balanced, an old row for 6 is kept and
            // one for 5 is dropped, as the loop below adds its new one. A row without an ItemOID
            // is kept, and one whose ID is no integer is looked up as -1.
            if (item == row.values.end() || !std::ranges::binary_search(items, item->second.ToInteger().value_or(-1)))
                rows.push_back(std::move(row));
        }
        // Corrections are matched to images by position, so the two lists have to keep the same
        // order and length.
        for (size_t i = 0; i < images.size(); ++i)
            rows.push_back({.values = {{"ItemOID", images[i].id},
                                       {"Method", String(c_methodNames[method])},
                                       {"Parameters", corrections[i].ToJson()}}});
        // The list handed over has to be complete, which is why the rows to keep were gathered
        // first.
        mosaic.SetSideRows("_colorcorrection", std::move(rows));
        MosaicDefinition definition = mosaic.Definition();
        // The definition is a copy, so the switch takes effect only through SetDefinition.
        definition.serving["ApplyColorCorrection"] = true;
        mosaic.SetDefinition(std::move(definition));
        mosaic.Log(c_info.title, "{}", Format("{} items, method {}", images.size(), c_methodNames[method]));
        run.Inform(msg::ItemsBalanced(images.size(), mosaic.Path()));
        run.Set(OutMosaic, mosaic.Path());
        // Comes after the rows, the definition and the log entry are handed over, and directly
        // before Finish, so a run that it stops does not get there.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template struct ClassRecordOf<GPColorBalancing>;

}  // namespace kessaline
