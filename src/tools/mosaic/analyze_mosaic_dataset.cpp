/*
 * Runs a chosen set of checks over the items of a mosaic dataset and reports what they find as
 * messages. Validate proposes four of the checks once a mosaic is given; ExecuteImpl turns the
 * keywords into a set of MosaicCheck values, narrows the items by the filter, and hands both to
 * AnalyzeMosaic. The findings are held in a local vector until the mosaic is finished, and are
 * turned into text after that.
 */
#include "host/data/mosaic/mosaic_operations.h"
#include "server/image_tool.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPAnalyzeMosaicDataset final : public ImageToolComponent<GPAnalyzeMosaicDataset> {
public:
    GPAnalyzeMosaicDataset() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPAnalyzeMosaicDataset",
        .classId = "3ADFA07D-CEF6-4688-8C26-1FE8B0CBF613"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Analyze Mosaic Dataset",
        .summary = "Checks the items of a mosaic dataset for what keeps them from being shown, or shown fast: missing "
                   "or changed sources, footprints, cell size ranges, stale overviews, pyramids and statistics, and "
                   "reports each kind of finding with the number of items it concerns.",
    };

private:
    enum Index { InMosaic, WhereClause, Checks, Output };

    // Serves both as the list of keywords offered by the parameter and as the lookup in
    // ExecuteImpl, so a check added here is offered and understood without a second change.
    static constexpr Keyword<MosaicCheck> c_checks[] = {{"FOOTPRINT", MosaicCheck::Footprint},
                                                        {"FUNCTION", MosaicCheck::Function},
                                                        {"RASTER", MosaicCheck::Raster},
                                                        {"PATHS", MosaicCheck::Paths},
                                                        {"SOURCE_VALIDITY", MosaicCheck::SourceValidity},
                                                        {"STALE", MosaicCheck::Stale},
                                                        {"PYRAMIDS", MosaicCheck::Pyramids},
                                                        {"STATISTICS", MosaicCheck::Statistics},
                                                        {"PERFORMANCE", MosaicCheck::Performance},
                                                        {"INFORMATION", MosaicCheck::Information}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Input("checker_keywords", {5766, "Checks Performed"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .Keywords(c_checks)
            .Category({0, "Advanced Options"});
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        // Nothing is checked or proposed before a mosaic is given.
        if (!validation.IsAltered(InMosaic))
            return;
        if (CheckMosaicParameter(validation, InMosaic, false) && validation.UpdateValues() && !validation.Has(Checks))
            validation.SetDefault(Checks, "FOOTPRINT;FUNCTION;RASTER;PATHS");
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        run.Set(Output, mosaic.Path());
        std::set<MosaicCheck> checks;
        for (const String& text : run.Texts(Checks)) {
            // One value may hold several keywords: "FOOTPRINT STALE" gives two checks. The set
            // drops repeats, so "PATHS" beside "paths" counts once. A word that matches no keyword
            // adds nothing and gives no warning, and if none matches, AnalyzeMosaic receives an
            // empty set.
            for (const String& word : Split(text, ' ')) {
                for (const Keyword<MosaicCheck>& keyword : c_checks)
                    if (EqualsNoCase(Trim(word), keyword.name))
                        checks.insert(keyword.meaning);
            }
        }
        Progressor progress = run.Progress("Analyzing items");
        const std::vector<MosaicFinding> findings =
            AnalyzeMosaic(mosaic, FilterItems(mosaic, ItemFilterOf(run, WhereClause, settings, mosaic)), checks,
                          [&] { progress.Step(); });
        // The messages come after Finish, so a run that ends in an error at either of these two
        // calls reports no findings.
        run.CheckMayCommit();
        mosaic.Finish();
        // The findings are reported as they are kept, whatever their kind: the run itself succeeded.
        for (const MosaicFinding& finding : findings)
            run.Inform(FindingText(finding));
    }
};

template struct ClassRecordOf<GPAnalyzeMosaicDataset>;

}  // namespace kessaline
