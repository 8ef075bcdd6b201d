/*
 * Draws a line between the two points that four fields of each row describe. The base class
 * gathers the numbers in the order the fields are added here and passes them to the function from
 * PrepareDrawing. For a row that ends with an empty shape it calls OnFailedRow, which warns with
 * the row's object ID.
 */
#include "server/tool_component.h"
#include "tools/coordinates/table_to_lines.h"

namespace kessaline {

class GPXYToLine final : public ToolComponent<GPXYToLine, TableToLines> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPXYToLine",
        .classId = "732A6B88-6440-4F74-8069-CAAA575AAA7E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "XY To Line",
        .summary = "Draws a geodetic line for each row of a table, from a start point to an end point.",
    };

private:
    enum Index { StartXField = FirstOwnIndex, StartYField, EndXField, EndYField, LineType };

    // The drawing function relies on this order: start before end, and X before Y.
    void AddOwnParameters(ParameterListBuilder& list) const override {
        AddNumberField(list, "startx_field", {5447, "Start X Field"});
        AddNumberField(list, "starty_field", {5448, "Start Y Field"});
        AddNumberField(list, "endx_field", {5449, "End X Field"});
        AddNumberField(list, "endy_field", {5450, "End Y Field"});
        AddLineType(list);
    }

    Draw PrepareDrawing(const Execution& run) const override {
        // The line type is read once for the whole run and captured by value.
        return [type = GetLineType(run, LineType)](const Canvas& canvas, std::span<const double> numbers) {
            return canvas.frame.DrawBetween({numbers[0], numbers[1]}, {numbers[2], numbers[3]}, type, canvas.step);
        };
    }

    void OnFailedRow(Execution& run, ObjectId oid) const override {
        // Only the message number is borrowed; the text is this tool's own.
        run.Warn({msg::CannotProcessFeature.id,
                  Format("The row with the object ID {} gives no line: a coordinate is missing or off the earth, or "
                         "both ends are the same.",
                         oid)});
    }
};

template struct ClassRecordOf<GPXYToLine>;

}  // namespace kessaline
