#include "host/data/cad/dxf.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using namespace cad;

/// The groups of a drawing, a code and a value to a line each.
String Groups(std::initializer_list<std::pair<StringView, StringView>> groups) {
    String text;
    for (const auto& [code, value] : groups)
        text += Format("{}\n{}\n", code, value);
    return text;
}

/// An R12 drawing of the given records of entities only, as old writers and small scripts make them.
String EntitiesOnly(StringView records) {
    return Groups({{"0", "SECTION"}, {"2", "ENTITIES"}}) + String(records) + Groups({{"0", "ENDSEC"}, {"0", "EOF"}});
}

String LineRecord(StringView handle, double x) {
    return Groups({{"0", "LINE"}, {"5", handle}, {"8", "0"}}) +
           Format("10\n{}\n20\n0\n30\n0\n11\n{}\n21\n5\n31\n0\n", x, x);
}

class DrawingsAsDrawn : public ToolTest {};

TEST_F(DrawingsAsDrawn, OneOddGroupNeverRefusesTheDrawing) {
    SaveDxf(Drawing(), "AC1015", sandbox / "usual.dxf");
    String usual = ReadFile(sandbox / "usual.dxf");
    // An entity that takes the handle of layer 0, and one that takes the handle of the entity before it.
    const Handle layerZero = LoadDxf(sandbox / "usual.dxf").FindLayer("0")->handle;
    const String repeated = LineRecord("7A0", 0) + LineRecord("7A0", 1) + LineRecord(HandleText(layerZero), 2);
    const size_t entities = usual.find("ENTITIES\r\n");
    ASSERT_NE(entities, String::npos);
    usual.insert(entities + 10, repeated);
    ReplaceFile("repeated.dxf", usual);
    const struct {
        String name, text;
        int64_t lines;
        int warning;
        StringView said;
    } cases[] = {
        {"trash.dxf", EntitiesOnly(LineRecord("1", 0)) + "ignore\ninvalid\ndata\n", 1, 86490,
         "goes on after its EOF, from line 27 (\"ignore\")"},
        {"empty.dxf", EntitiesOnly(LineRecord("", 0) + LineRecord("", 1) + LineRecord("2B", 2)), 3, 86491,
         "handles of no value, the first at line 8"},
        {"repeated.dxf", usual, 3, 86492,
         "2 entities of repeated.dxf hold handles that the drawing gives something "
         "else too, the first 7A0"},
    };
    for (const auto& drawing : cases) {
        if (drawing.name != "repeated.dxf")
            ReplaceFile(drawing.name, drawing.text);
        const ToolResult result = Run("GetCount", {drawing.name + "/Polyline"});
        EXPECT_EQ(result.Output("row_count"), Format("{}", drawing.lines)) << drawing.name;
        EXPECT_TRUE(result.Warned(drawing.warning)) << result.Log();
        EXPECT_THAT(result.Log(), testing::HasSubstr(drawing.said));
        // Every handle is one entity's own, for Import CAD too.
        Run("ImportCAD", {drawing.name, "stage.gdb"});
        Values handles = ReadColumn("stage.gdb/Entity", "Handle");
        EXPECT_EQ(handles.size(), static_cast<size_t>(drawing.lines)) << drawing.name;
        std::ranges::sort(handles);
        EXPECT_EQ(std::ranges::adjacent_find(handles), handles.end()) << drawing.name;
        environment.overwriteOutputs = true;
    }
}

}  // namespace
}  // namespace kessaline
