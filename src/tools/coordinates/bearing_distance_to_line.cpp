/*
 * Turns each table row into a geodetic line that starts at the row's point and follows its bearing
 * for its distance. The base TableToLines takes two things from this class: the parameters that
 * follow its own, and a drawing function. PrepareDrawing reads the units and the line type once
 * and binds them into that function.
 */
#include "server/tool_component.h"
#include "tools/coordinates/table_to_lines.h"

namespace kessaline {

class GPBearingDistanceToLine final : public ToolComponent<GPBearingDistanceToLine, TableToLines> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPBearingDistanceToLine",
        .classId = "28669A79-9D9F-4BC3-9D85-513576D2027E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Bearing Distance To Line",
        .summary = "Draws a geodetic line for each row of a table, from a start point, a bearing and a distance.",
    };

private:
    enum Index { XField = FirstOwnIndex, YField, DistanceField, DistanceUnits, BearingField, BearingUnits, LineType };

    void AddOwnParameters(ParameterListBuilder& list) const override {
        AddNumberField(list, "x_field", {3207, "X Field"});
        AddNumberField(list, "y_field", {3208, "Y Field"});
        AddNumberField(list, "distance_field", {5468, "Distance Field"});
        AddDistanceUnits(list);
        AddNumberField(list, "bearing_field", {5469, "Bearing Field"});
        AddAngleUnits(list, "bearing_units", {5470, "Bearing Units"});
        AddLineType(list);
    }

    Draw PrepareDrawing(const Execution& run) const override {
        const double meters = GetDistanceFactor(run, DistanceUnits), degrees = GetAzimuthFactor(run, BearingUnits);
        const GeodeticType type = GetLineType(run, LineType);
        // Captures by copy, because the function outlives the locals of this call. The numbers
        // follow the order of the number fields and skip the unit parameters between them, so the
        // bearing is numbers[3].
        return [=](const Canvas& canvas, std::span<const double> numbers) {
            const auto start = canvas.frame.ToPlace({numbers[0], numbers[1]});
            const double distance = numbers[2] * meters, bearing = numbers[3] * degrees;
            // A start that cannot be turned into a place gives an empty geometry instead of a
            // line.
            if (!start)
                return Geometry();
            return canvas.frame.Draw(canvas.frame.GetGeodesy().LineFrom(*start, bearing, distance, type), canvas.step);
        };
    }
};

template struct ClassRecordOf<GPBearingDistanceToLine>;

}  // namespace kessaline
