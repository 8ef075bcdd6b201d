/*
 * Merges groups of primary items in a mosaic dataset into combined items, limited by a filter, an
 * optional block field and a maximum number of rows. Validate offers the block fields of the
 * chosen dataset and refuses a maximum below 1. ExecuteImpl applies the same limit, leaves the
 * grouping to MergeItems, and completes the changes with Finish after the commit check.
 */
#include "platform/messages.h"
#include "tools/mosaic/item_parameters.h"

namespace kessaline {

class GPMergeMosaicDatasetItems final : public ImageToolComponent<GPMergeMosaicDatasetItems> {
public:
    GPMergeMosaicDatasetItems() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPMergeMosaicDatasetItems",
        .classId = "16C050F6-1A40-473B-9640-EE211973C2BF"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Merge Mosaic Dataset Items",
        .summary = "Merges the primary items of a mosaic dataset that share the value of a block field into items "
                   "that mosaic them, each of at most the given number, which Split Mosaic Dataset Items takes apart "
                   "again.",
    };

private:
    // Positions in the order of ParameterInfo; a parameter inserted there needs its enumerator at
    // the same place.
    enum Index { InMosaic, WhereClause, BlockField, MaxRows, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label advanced{0, "Advanced Options"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Input("block_field", {327, "Block Field"}, DataType::Text).Optional().Category(advanced);
        // The default of 1000 is written a second time in ExecuteImpl, for a run without a value;
        // keep the two equal.
        list.Input("max_rows_per_merged_items", {328, "Maximum Allowed Rows Per Merged Item"}, DataType::Long)
            .Optional("1000")
            .Category(advanced);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        if (validation.Has(InMosaic) && CheckMosaicParameter(validation, InMosaic, true))
            validation.SetDomain(BlockField,
                                 Domain::Keywords(BlockFields(MosaicDataset::Open(MosaicPath(validation, InMosaic)))));
        // A text that gives no number counts as 1 and so passes this test, which is only about
        // range: 0 is refused, 1 is accepted.
        if (validation.Has(MaxRows) && validation.Long(MaxRows).value_or(1) < 1)
            validation.SetBadParameter(MaxRows, msg::OutOfRange(validation.Text(MaxRows), 1, "2147483647"));
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        const int64_t maxRows = run.Long(MaxRows).value_or(1000);
        // Repeated from Validate so that MergeItems gets a limit of at least 1, whatever the run
        // was given.
        if (maxRows < 1)
            throw Error(msg::OutOfRange(std::to_string(maxRows), 1, "2147483647"), E_INVALIDARG);
        // The filter joins the where clause with the layer's selection and, if one is set, the
        // processing extent.
        const int64_t merged = MergeItems(mosaic, {.filter = ItemFilterOf(run, WhereClause, settings, mosaic),
                                                   .blockField = run.Text(BlockField),
                                                   .maxRows = maxRows});
        run.CheckMayCommit();
        mosaic.Finish();
        // Reported only after Finish has returned, so the count stands for merges that were
        // completed.
        run.Inform(Format("{} merged items were made.", merged));
    }
};

template struct ClassRecordOf<GPMergeMosaicDatasetItems>;

}  // namespace kessaline
