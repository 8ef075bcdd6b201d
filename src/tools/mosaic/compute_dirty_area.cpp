/*
 * Gathers the footprints of what changed in a mosaic dataset after a given moment and writes their
 * union to a new polygon feature class. Validate reports a bad output name or an unreadable date
 * before the run. ExecuteImpl starts from the shapes of removed items, adds those of selected
 * items with a later time stamp, and unites them into a single feature.
 */
#include "host/data/catalog.h"
#include "host/data/field_checker.h"
#include "host/data/messages.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/geometry/set_operators.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "tools/mosaic/item_parameters.h"

namespace kessaline {

class GPComputeDirtyArea final : public ImageToolComponent<GPComputeDirtyArea> {
public:
    GPComputeDirtyArea() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPComputeDirtyArea",
        .classId = "508A6EE7-065A-4B17-89E4-3E950F941D32"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compute Dirty Area",
        .summary = "Writes the area of a mosaic dataset that changed since a moment: the footprints of the items "
                   "added or changed since then, and of those removed, as one polygon.",
    };

private:
    enum Index { InMosaic, WhereClause, Timestamp, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Input("timestamp", {201, "Start Date and Time"}, DataType::Text);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, false);
        // The output's name: where only its first character is wrong, how names there cannot begin; else the
        // characters that they cannot hold.
        if (validation.Has(OutFeatureClass)) {
            const GPCatalogPath output(validation.Text(OutFeatureClass));
            const String name = output.GetBaseName();
            // Which names are valid depends on the format of the place where the output goes, so
            // the checker is made from the output's own path.
            const String valid = FieldChecker(output.Format()).ValidTableName(name);
            if (!name.empty() && valid != name) {
                // One character more in front and the rest unchanged means that only the start was
                // wrong. Were 9roads to come back as T9roads, the first message would apply; were
                // my-roads to come back as my_roads, the second.
                if (valid.size() == name.size() + 1 && valid.substr(1) == name)
                    validation.SetBadParameter(OutFeatureClass, msg::NameStartsWrongly(name));
                else
                    validation.SetBadParameter(OutFeatureClass, msg::NameHasInvalidCharacters(name, valid));
            }
        }
        if (validation.Has(Timestamp) && !DateTime::Parse(validation.Text(Timestamp)))
            validation.SetBadParameter(Timestamp, msg::InvalidInputData(validation.Text(Timestamp))
                                                      .With("Give a date and time, such as 2024-03-01 13:05."));
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        const std::optional<DateTime> since = DateTime::Parse(run.Text(Timestamp));
        // Validate only marks a bad date on the parameter; here the text is parsed anew, and a
        // failure has to end the run before the moment is dereferenced.
        if (!since)
            throw Error(msg::InvalidInputData(run.Text(Timestamp)), E_INVALIDARG);
        // Removed items are asked for by the moment alone; the where clause narrows just the items
        // of the loop below.
        std::vector<Geometry> changed = mosaic.RemovedSince(*since);
        for (const ObjectId oid : FilterItems(mosaic, ItemFilterOf(run, WhereClause, settings, mosaic))) {
            const MosaicItem& item = mosaic.Item(oid);
            // The comparison is strict: with a moment of 13:05, an item stamped 13:05 is left out
            // and one stamped 13:06 goes in. Empty footprints add no area and are skipped.
            if (item.itemTS > *since && !item.shape.IsEmpty())
                changed.push_back(item.shape);
        }
        FeatureOutput output = run.CreateFeatureClass(
            OutFeatureClass, {.shapeType = GeometryType::Polygon, .spatialReference = mosaic.Reference()});
        // Without changes the feature class is still made and committed, but holds no row.
        if (!changed.empty())
            output.Insert(Union(std::span<const Geometry>(changed)));
        output.Commit();
    }
};

template struct ClassRecordOf<GPComputeDirtyArea>;

}  // namespace kessaline
