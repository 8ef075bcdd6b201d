#include "engines/overlay/tabulation.h"
#include "server/tool_component.h"
#include "tools/overlay/messages.h"

namespace kessaline {

class GPTabulate final : public ToolComponent<GPTabulate> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTabulate",
        .classId = "D21F5C3A-8149-47BC-A724-1C700079D701"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Tabulate Intersection",
        .summary = "Writes a table of the area, the length or the number of points that each class of features has in "
                   "each zone.",
    };

private:
    enum Index { InZoneFeatures, ZoneFields, InClassFeatures, OutTable, ClassFields, SumFields, XYTolerance, OutUnits };

    static constexpr StringView c_linearUnits = "INCHES,FEET,YARDS,MILES,NAUTICAL_MILES,MILLIMETERS,CENTIMETERS,"
                                                "DECIMETERS,METERS,KILOMETERS,DECIMAL_DEGREES,POINTS";
    static constexpr StringView c_arealUnits =
        "ARES,ACRES,HECTARES,SQUARE_INCHES,SQUARE_FEET,SQUARE_YARDS,SQUARE_MILES,SQUARE_MILLIMETERS,"
        "SQUARE_CENTIMETERS,SQUARE_DECIMETERS,SQUARE_METERS,SQUARE_KILOMETERS";

    /// The units to offer for what has this dimension; for points, or while it is not known, all.
    static Domain UnitsFor(int dimension) {
        if (dimension < 1)
            return Domain::Keywords(Format("UNKNOWN,{},{}", c_linearUnits, c_arealUnits));
        return Domain::Keywords(Format("UNKNOWN,{}", dimension == 1 ? c_linearUnits : c_arealUnits));
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        const DataType fields = DataType::MultiValue(DataType::Field);
        const Domain keys =
            Domain::FieldTypes({Oid, SmallInteger, Integer, Single, Double, Text, Date, Guid, BigInteger});
        list.Input("in_zone_features", {2237, "Input Zone Features"}, DataType::FeatureLayer)
            .FeatureTypes({FeatureType::Simple});
        list.Input("zone_fields", {2238, "Zone Fields"}, fields).Within(keys).DependsOn(InZoneFeatures);
        list.Input("in_class_features", {2239, "Input Class Features"}, DataType::FeatureLayer)
            .FeatureTypes({FeatureType::Simple});
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
        list.Input("class_fields", {2244, "Class Fields"}, fields).Within(keys).Optional().DependsOn(InClassFeatures);
        list.Input("sum_fields", {2249, "Sum Fields"}, fields)
            .FieldTypes({SmallInteger, Integer, Single, Double, BigInteger})
            .Optional()
            .DependsOn(InClassFeatures);
        list.Input("xy_tolerance", {2972, "XY Tolerance"}, DataType::LinearUnit)
            .Optional("-1")
            .DefaultEnvironment(GPEnvConstants::c_XYTolerance)
            .DependsOn(InZoneFeatures);
        list.Input("out_units", {2247, "Output Units"}, DataType::Text).Within(UnitsFor(0)).Optional("UNKNOWN");
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InZoneFeatures);
        const int dimension = MeasuredDimension(validation);
        validation.SetDomain(OutUnits, UnitsFor(dimension));
        validation.EnableParameter(OutUnits, dimension != 0);
        validation.InternalValidate();
        if (dimension < 0)
            return;
        validation.Check(OutUnits, [&] { CheckUnit(validation); });
        validation.Check(InZoneFeatures, [&] {
            CheckShapeTypes(validation.DecodeFeatureLayer(InZoneFeatures),
                            validation.DecodeFeatureLayer(InClassFeatures));
        });
        if (!validation.HasError())
            validation.PopulateOutputDataElement(OutTable, {}, TabulationTable(RequestOf(validation)));
    }

    void Execute(Execution& run) override {
        const TabulationRequest request = RequestOf(run);
        CheckShapeTypes(request.zones, request.classes);
        CheckUnit(run);
        WriteTabulation(run, request, OutTable);
    }

    /// Negative while an input is missing.
    static int MeasuredDimension(const ParameterValues& values) {
        return std::min(Dimension(values.ShapeType(InZoneFeatures)), Dimension(values.ShapeType(InClassFeatures)));
    }

    static void CheckUnit(const ParameterValues& values) {
        constexpr StringView c_advice[] = {"Points are counted, so give none.", "Lines need a unit of length.",
                                           "Polygons need a unit of area."};
        const String& unit = values.Text(OutUnits);
        const int dimension = MeasuredDimension(values);
        if (!unit.empty() && unit != "UNKNOWN" && (dimension == 0 || !UnitsFor(dimension).Find(unit)))
            throw Error(msg::UnitDoesNotSuit(unit, c_advice[dimension]), E_INVALIDARG);
    }

    static void CheckShapeTypes(const FeatureSource& zones, const FeatureSource& classes) {
        for (const FeatureSource* input : {&zones, &classes}) {
            if (input->ShapeType() == GeometryType::Multipatch)
                throw Error(msg::NotSimpleFeatures(input->text));
        }
        if (Dimension(classes.ShapeType()) > Dimension(zones.ShapeType())) {
            throw Error(msg::InvalidShapeType(Format("{} zones cannot hold {} classes. Exchange the two inputs.",
                                                     GeometryTypeName(zones.ShapeType()),
                                                     GeometryTypeName(classes.ShapeType()))));
        }
    }

    static TabulationRequest RequestOf(const ParameterValues& values) {
        TabulationRequest request{.zones = values.DecodeFeatureLayer(InZoneFeatures),
                                  .classes = values.DecodeFeatureLayer(InClassFeatures),
                                  .clusterTolerance = values.Get<LinearDistance>(XYTolerance),
                                  .linearUnit = ParseLinearUnit(values.Text(OutUnits)).value_or(LinearUnit::Unknown),
                                  .arealUnit = ParseArealUnit(values.Text(OutUnits)).value_or(ArealUnit::Unknown)};
        request.zoneFields = request.zones.FieldIndexes(values.Texts(ZoneFields));
        request.classFields = request.classes.FieldIndexes(values.Texts(ClassFields));
        // Only a run that was not validated gets here with polygons as the classes of lines or points.
        if (request.classes.ShapeType() == GeometryType::Polygon && Dimension(request.zones.ShapeType()) < 2) {
            std::swap(request.zones, request.classes);
            std::swap(request.zoneFields, request.classFields);
        }
        request.sumFields = request.classes.FieldIndexes(values.Texts(SumFields));
        return request;
    }
};

template struct ClassRecordOf<GPTabulate>;

}  // namespace kessaline
