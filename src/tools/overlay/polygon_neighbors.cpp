#include <set>

#include "engines/overlay/neighbor_table.h"
#include "server/tool_component.h"
#include "tools/overlay/messages.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPPolygonNeighbor final : public ToolComponent<GPPolygonNeighbor> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPolygonNeighbor",
        .classId = "CB1B3B73-C66D-41AC-858A-06266BA8633B"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Polygon Neighbors",
        .summary = "Writes a table of the polygons that overlap or touch, with the area, the length of border or the "
                   "number of points that each pair shares.",
    };

private:
    enum Index {
        InFeatures,
        OutTable,
        InFields,
        AreaOverlap,
        BothSides,
        ClusterTolerance,
        OutLinearUnits,
        OutAreaUnits
    };

    /// The units that are proposed for an input in a unit.
    struct Proposal {
        LinearUnit input;
        StringView linear, areal;
    };
    static constexpr Proposal c_proposals[] = {
        {LinearUnit::Feet, "FEET", "SQUARE_FEET"},
        {LinearUnit::Yards, "YARDS", "SQUARE_YARDS"},
        {LinearUnit::Miles, "MILES", "SQUARE_MILES"},
        {LinearUnit::Millimeters, "MILLIMETERS", "SQUARE_MILLIMETERS"},
        {LinearUnit::Centimeters, "CENTIMETERS", "SQUARE_CENTIMETERS"},
        {LinearUnit::Decimeters, "DECIMETERS", "SQUARE_DECIMETERS"},
        {LinearUnit::Meters, "METERS", "SQUARE_METERS"},
        {LinearUnit::Kilometers, "KILOMETERS", "SQUARE_KILOMETERS"},
        {LinearUnit::DecimalDegrees, "DECIMAL_DEGREES", "SQUARE_MILES"},
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes({GeometryType::Polygon});
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
        list.Input("in_fields", {2248, "Report By Field(s)"}, DataType::MultiValue(DataType::Field))
            .FieldTypes({Oid, SmallInteger, Integer, Single, Double, Text, Date, BigInteger})
            .Optional()
            .DependsOn(InFeatures);
        list.Switch("area_overlap", {2177, "Include area overlaps"}, "AREA_OVERLAP", "NO_AREA_OVERLAP", false);
        list.Switch("both_sides", {2178, "Include both sides of neighbor relationship"}, "BOTH_SIDES", "NO_BOTH_SIDES",
                    true);
        AddClusterTolerance(list, "-1");
        list.Input("out_linear_units", {2306, "Output Linear Units"}, DataType::Text)
            .Keywords("UNKNOWN,INCHES,POINTS,FEET,YARDS,MILES,NAUTICAL_MILES,MILLIMETERS,CENTIMETERS,METERS,KILOMETERS,"
                      "DECIMETERS,DECIMAL_DEGREES")
            .Optional("UNKNOWN");
        list.Input("out_area_units", {2305, "Output Area Units"}, DataType::Text)
            .Keywords("UNKNOWN,SQUARE_INCHES,SQUARE_FEET,SQUARE_YARDS,ACRES,SQUARE_MILES,SQUARE_MILLIMETERS,"
                      "SQUARE_DECIMETERS,SQUARE_CENTIMETERS,SQUARE_METERS,SQUARE_KILOMETERS,ARES,HECTARES")
            .Optional("UNKNOWN");
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InFeatures);
        validation.EnableParameter(OutAreaUnits, validation.Boolean(AreaOverlap));
        if (const DataElement* input = validation.Element(InFeatures); input && validation.UpdateValues())
            ProposeUnits(validation, input->schema.geometry.spatialReference);
        if (!validation.InternalValidate())
            return;
        validation.Check(InFields, [&] {
            validation.PopulateOutputDataElement(OutTable, {}, NeighborTable(RequestOf(validation)));
        });
    }

    void Execute(Execution& run) override { WriteNeighborTable(run, RequestOf(run), OutTable); }

    /// They follow the system that is measured in, which is the environment's if that sets one.
    static void ProposeUnits(Validation& validation, const SpatialReference& ofInput) {
        const LinearUnit unit = validation.GetEnvironment().OutputCoordinateSystem().value_or(ofInput).Unit();
        const Proposal* found = std::ranges::find(c_proposals, unit, &Proposal::input);
        const bool isKnown = found != std::end(c_proposals);
        validation.SetDefault(OutLinearUnits, isKnown ? found->linear : "UNKNOWN");
        validation.SetDefault(OutAreaUnits, isKnown ? found->areal : "UNKNOWN");
    }

    static std::vector<int> ReportFields(const FeatureSource& polygons, const StringArray& names) {
        const std::optional<int> id = polygons.GetFields().Find(FieldType::Oid);
        if (!id)
            throw Error(msg::NoObjectIds(polygons.text));
        const std::vector<int> fields = polygons.FieldIndexes(names);
        std::set<int> seen;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!seen.insert(fields[i]).second)
                throw Error(msg::FieldListedTwice("in_fields", names[i]), E_INVALIDARG);
        }
        return fields.empty() ? std::vector{*id} : fields;
    }

    static NeighborRequest RequestOf(const ParameterValues& values) {
        const FeatureSource polygons = values.DecodeFeatureLayer(InFeatures);
        return {.polygons = polygons,
                .fields = ReportFields(polygons, values.Texts(InFields)),
                .areaOverlap = values.Boolean(AreaOverlap),
                .bothSides = values.Boolean(BothSides),
                .clusterTolerance = values.Get<LinearDistance>(ClusterTolerance),
                .linearUnit = ParseLinearUnit(values.Text(OutLinearUnits)).value_or(LinearUnit::Unknown),
                .arealUnit = ParseArealUnit(values.Text(OutAreaUnits)).value_or(ArealUnit::Unknown)};
    }
};

template struct ClassRecordOf<GPPolygonNeighbor>;

}  // namespace kessaline
