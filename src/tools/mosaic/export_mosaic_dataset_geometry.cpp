/*
 * Copies one kind of polygon out of a mosaic dataset into a new feature class. The kind decides
 * the extra fields, which must be settled before the feature class is created, and then the branch
 * that fills it. The query is run once, up front, and its result limits footprints, seamlines and
 * levels, while the boundary is written whole. Field values are set on the output before the
 * Insert that they belong to, and one Commit after the switch serves all four branches.
 */
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/geometry/set_operators.h"
#include "server/image_tool.h"
#include "tools/mosaic/item_parameters.h"

namespace kessaline {

class GPExportMosaicDatasetGeometry final : public ImageToolComponent<GPExportMosaicDatasetGeometry> {
public:
    GPExportMosaicDatasetGeometry() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPExportMosaicDatasetGeometry",
        .classId = "C41C09F1-CA27-4F6B-A26C-17824430FA2A"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Mosaic Dataset Geometry",
        .summary = "Writes the footprints, the boundary, the seamlines or the cell size levels of a mosaic dataset "
                   "into a new feature class of polygons.",
    };

private:
    // The values are positions in the list that ParameterInfo builds, so both must keep the same
    // order.
    enum Index { InMosaic, OutFeatureClass, WhereClause, GeometryType };

    enum class Kind { Footprint, Boundary, Seamline, Level };
    static constexpr Keyword<Kind> c_kinds[] = {{"FOOTPRINT", Kind::Footprint},
                                                {"BOUNDARY", Kind::Boundary},
                                                {"SEAMLINE", Kind::Seamline},
                                                {"LEVEL", Kind::Level}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass).DependsOn(InMosaic);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Input("geometry_type", {5754, "Geometry Type"}, DataType::Text).Optional("FOOTPRINT").Keywords(c_kinds);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InMosaic);
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, false);
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        // The keyword becomes a Kind through c_kinds, the table that ParameterInfo also offers as
        // the choices. A new kind needs an entry there, its fields in the chain below and a case
        // in the switch.
        const Kind kind = run.Choice(GeometryType, c_kinds);
        const Field itemOid{.name = "ItemOID", .type = FieldType::Integer};
        const Field name{.name = "Name", .type = FieldType::Text, .length = 256};
        const Field category{.name = "Category", .type = FieldType::SmallInteger};
        const Field cellSize{.name = "CellSize", .type = FieldType::Double};
        const Field minPS{.name = "MinPS", .type = FieldType::Double},
            maxPS{.name = "MaxPS", .type = FieldType::Double};
        Fields extra;
        // A field that a branch of the switch sets must be listed here for the same kind. The
        // boundary has no line, as its branch sets no fields.
        if (kind == Kind::Footprint)
            extra = {itemOid, name, category, minPS, maxPS};
        else if (kind == Kind::Seamline)
            extra = {itemOid};
        else if (kind == Kind::Level)
            extra = {cellSize, minPS, maxPS};
        // Within this class GeometryType alone is the parameter index, yet GeometryType::Polygon
        // still finds the enumeration, because C++ looks up a name before :: among types and
        // namespaces only.
        FeatureOutput output = run.CreateFeatureClass(
            OutFeatureClass,
            {.shapeType = GeometryType::Polygon, .extraFields = extra, .spatialReference = mosaic.Reference()});
        const std::vector<ObjectId> chosen = FilterItems(mosaic, ItemFilterOf(run, WhereClause, settings, mosaic));
        // A set, because membership is tested once per item or seamline, and for levels once per
        // item in each level.
        const std::set<ObjectId> admitted(chosen.begin(), chosen.end());
        switch (kind) {
            case Kind::Footprint:
                for (const MosaicItem& item : mosaic.Items()) {
                    if (!admitted.contains(item.oid))
                        continue;
                    output.Set(itemOid, item.oid);
                    output.Set(name, item.name);
                    output.Set(category, item.category);
                    output.Set(minPS, item.minPS);
                    output.Set(maxPS, item.maxPS);
                    output.Insert(item.shape);
                }
                break;
            case Kind::Boundary:
                // With an empty boundary no row is inserted, and the feature class is committed
                // without features.
                if (!mosaic.Boundary().IsEmpty())
                    output.Insert(mosaic.Boundary());
                break;
            case Kind::Seamline:
                for (const MosaicSeamline& seamline : mosaic.Seamlines()) {
                    // The query picks items, so a seamline is let through by the item that it
                    // belongs to.
                    if (!admitted.contains(seamline.itemOid))
                        continue;
                    output.Set(itemOid, seamline.itemOid);
                    output.Insert(seamline.shape);
                }
                break;
            case Kind::Level:
                // Each level as the footprints of its items.
                for (const MosaicLevel& level : mosaic.Levels()) {
                    std::vector<Geometry> shapes;
                    for (const MosaicItem& item : mosaic.Items()) {
                        // An item belongs to a level if its lowPS lies from the level's cellSize
                        // up to, but not including, its maxPS. With cellSize 10 and maxPS 20,
                        // items of 10 and 19.5 are in and one of 20 is out. A maxPS of zero or
                        // less sets no upper bound.
                        if (admitted.contains(item.oid) && item.lowPS >= level.cellSize &&
                            (level.maxPS <= 0 || item.lowPS < level.maxPS) && !item.shape.IsEmpty())
                            shapes.push_back(item.shape);
                    }
                    // A level with no admitted item gives no row, so the query can lower the
                    // number of levels written, and Union is not called on an empty list.
                    if (shapes.empty())
                        continue;
                    output.Set(cellSize, level.cellSize);
                    // These are the limits of the level itself, not the range found among its
                    // items, so a query does not change them.
                    output.Set(minPS, level.minPS);
                    output.Set(maxPS, level.maxPS);
                    output.Insert(Union(std::span<const Geometry>(shapes)));
                }
                break;
        }
        output.Commit();
    }
};

template struct ClassRecordOf<GPExportMosaicDatasetGeometry>;

}  // namespace kessaline
