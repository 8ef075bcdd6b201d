/*
 * Turns each table row into the outline of an ellipse. The base class collects the numbers of the
 * field parameters in the order they are added here and hands them to the function made by
 * PrepareDrawing. That function scales them to meters and degrees and lets the frame of the canvas
 * draw the shape; an empty shape makes the base class count the row as failed.
 */
#include "server/tool_component.h"
#include "tools/coordinates/table_to_lines.h"

namespace kessaline {

class GPTableToEllipse final : public ToolComponent<GPTableToEllipse, TableToLines> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTableToEllipse",
        .classId = "370A8487-77D2-4403-B94D-3D2B63F74F9A"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Table To Ellipse",
        .summary = "Draws the outline of a geodetic ellipse for each row of a table, from its centre, the full lengths "
                   "of its axes and the azimuth of the major one.",
    };

private:
    enum Index { XField = FirstOwnIndex, YField, MajorField, MinorField, DistanceUnits, AzimuthField, AzimuthUnits };

    void AddOwnParameters(ParameterListBuilder& list) const override {
        AddNumberField(list, "x_field", {3207, "X Field"});
        AddNumberField(list, "y_field", {3208, "Y Field"});
        AddNumberField(list, "major_field", {5444, "Major Field"});
        AddNumberField(list, "minor_field", {5445, "Minor Field"});
        AddDistanceUnits(list);
        AddNumberField(list, "azimuth_field", {5441, "Azimuth Field"}).Optional();
        AddAngleUnits(list, "azimuth_units", {5440, "Azimuth Units"}).Optional("DEGREES");
    }

    Draw PrepareDrawing(const Execution& run) const override {
        const double meters = GetDistanceFactor(run, DistanceUnits), degrees = GetAzimuthFactor(run, AzimuthUnits);
        // The factors are captured by value, so drawing a row needs no access to the run.
        return [=](const Canvas& canvas, std::span<const double> numbers) {
            const auto center = canvas.frame.ToPlace({numbers[0], numbers[1]});
            // The numbers come from field parameters only, so the azimuth is the fifth of them
            // although the distance units stand before it in the parameter list.
            const double major = numbers[2] * meters, minor = numbers[3] * meters, azimuth = numbers[4] * degrees;
            // One axis may be zero, but not both.
            if (!center || major < 0 || minor < 0 || major + minor == 0)
                return Geometry();
            // Lengths of 10 and 4 in KILOMETERS become 10000 and 4000 meters and are passed on as
            // 5000 and 2000.
            return canvas.frame.DrawEllipse(*center, major / 2, minor / 2, azimuth);
        };
    }
};

template struct ClassRecordOf<GPTableToEllipse>;

}  // namespace kessaline
