/*
 * Brings an existing mosaic dataset to a chosen set of features: side tables, catalog fields for
 * raster types, and tracking of who edited each item. Validate proposes the keywords and keeps the
 * tracking switch in step with VIEW; ExecuteImpl then works on the opened mosaic in a fixed order,
 * from side tables through raster types and the definition to tracking and the log, and calls
 * Finish last. Raster types that cannot be used give a warning and are passed over, so the run
 * goes on with the others.
 */
#include "host/data/mosaic/mosaic_operations.h"
#include "server/image_tool.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPAlterMosaicDatasetSchema final : public ImageToolComponent<GPAlterMosaicDatasetSchema> {
public:
    GPAlterMosaicDatasetSchema() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPAlterMosaicDatasetSchema",
        .classId = "EBFB23F4-CD2E-472C-8B78-A879DD54B7F0"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Alter Mosaic Dataset Schema",
        .summary = "Gives a mosaic dataset the side tables that are asked for (colour correction, stereo pairs), drops "
                   "the empty ones that are not, records the raster types that its items may be added with, and has "
                   "its catalog track who changed each item.",
    };

private:
    enum Index { InMosaic, SideTables, RasterTypes, EditorTracking, Output };

    /// In the order in which a new mosaic dataset is proposed them.
    static constexpr StringView c_keywords[] = {"ANALYSIS", "BOUNDARY", "COLOR_CORRECTION", "DEFINITION", "LEVELS",
                                                "LOG",      "OVERVIEW", "SEAMLINE",         "STEREO",     "CACHE",
                                                "VIEW"};

    // Sorts a copy, as c_keywords has to keep its own order for the proposal in Validate: CACHE,
    // tenth there, comes third here.
    static String SortedKeywords() {
        StringArray sorted(std::begin(c_keywords), std::end(c_keywords));
        std::ranges::sort(sorted);
        return Join(sorted, ",");
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("side_tables", {300, "Operations"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .Keywords(SortedKeywords());
        // Names are checked by the run, which passes over those it does not know with a warning.
        list.Input("raster_type_names", {299, "Raster Types"}, DataType::MultiValue(DataType::Text)).Optional();
        list.Switch("editor_tracking", {5891, "Enable Editor Tracking"}, "EDITOR_TRACKING", "NO_EDITOR_TRACKING",
                    false);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    // Compares whole texts, ignoring case and outer spaces: " stereo " counts as STEREO,
    // STEREO_PAIRS does not. The keyword itself is not trimmed, so callers pass it without spaces.
    static bool Lists(const StringArray& texts, StringView keyword) {
        return std::ranges::any_of(texts, [&](const String& text) { return EqualsNoCase(Trim(text), keyword); });
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic) && CheckMosaicParameter(validation, InMosaic, true) &&
            validation.UpdateValues() && !validation.Has(SideTables)) {
            StringArray all(std::begin(c_keywords), std::end(c_keywords));
            validation.SetDefault(SideTables, Join(all, ";"));
        }
        // A view of the catalog keeps who changed what.
        const bool view = Lists(validation.Texts(SideTables), "VIEW");
        // With VIEW listed the switch is set and then disabled, so that it cannot contradict the
        // keyword.
        if (view && validation.UpdateValues())
            validation.Set(EditorTracking, "EDITOR_TRACKING");
        validation.EnableParameter(EditorTracking, !view);
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        const StringArray keywords = run.Texts(SideTables);
        StringArray suffixes;
        // Two of the eleven keywords name side tables here. With neither listed, SetSideTables
        // still gets an empty list; each suffix it returns is reported as a table that was kept.
        if (Lists(keywords, "COLOR_CORRECTION"))
            suffixes.emplace_back("_colorcorrection");
        if (Lists(keywords, "STEREO"))
            suffixes.emplace_back("_stereo");
        for (const String& suffix : mosaic.SetSideTables(suffixes))
            run.Warn(msg::SideTableKept(mosaic.Path() + suffix));
        MosaicDefinition definition = mosaic.Definition();
        for (const String& text : run.Texts(RasterTypes)) {
            String type(Trim(text));
            // The length test keeps front() and back() off an empty text and stops a lone quote
            // from counting as a pair. 'Table', 7 characters with its quotes, becomes the 5
            // characters from position 1.
            if (type.size() >= 2 && type.front() == '\'' && type.back() == '\'')
                type = type.substr(1, type.size() - 2);
            if (!EqualsNoCase(type, c_rasterDatasetType) && !EqualsNoCase(type, c_tableType) &&
                !EqualsNoCase(type, c_mosaicDatasetType)) {
                run.Warn(msg::RasterTypeInvalid(type));
                continue;
            }
            const std::vector<Field> fields = AuxiliaryFieldsOf(type);
            if (fields.empty()) {
                run.Warn(msg::RasterTypeWithoutFields(type));
                continue;
            }
            for (const Field& field : fields)
                mosaic.AddCatalogField(field);
            // Compared without case, so a type given twice in different spellings is recorded
            // once.
            if (!Lists(definition.rasterTypes, type))
                definition.rasterTypes.push_back(type);
        }
        mosaic.SetDefinition(std::move(definition));
        // VIEW is tested again because Validate sets the switch only while it may update values.
        if (run.Boolean(EditorTracking) || Lists(keywords, "VIEW"))
            mosaic.EnableEditorTracking();
        mosaic.Log(c_info.title, "{}", Join(keywords, ";"));
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template struct ClassRecordOf<GPAlterMosaicDatasetSchema>;

}  // namespace kessaline
