/*
 * Splits multipart features into one row for each part and checks the shapes and the attributes
 * that the new rows take from their source. A row without a shape comes first, so a source id of 2
 * shows that it gave no output and was still counted.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using MultipartToSinglepart = ToolTest;

TEST_F(MultipartToSinglepart, WritesEachPartWithItsHolesAndItsSourceId) {
    const struct {
        const char* shape;
        Values parts;
    } cases[] = {
        {"MULTIPOINT Z (1 2 3, 4 5 6)", {"POINT Z (1 2 3)", "POINT Z (4 5 6)"}},
        {"MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))", {"LINESTRING (0 0, 1 1)", "LINESTRING (2 2, 3 3)"}},
        {"MULTIPOLYGON (((0 0, 0 9, 9 9, 0 0), (1 3, 2 5, 1 5, 1 3)), ((20 0, 20 1, 21 1, 20 0)))",
         {"POLYGON ((0 0, 0 9, 9 9, 0 0), (1 3, 2 5, 1 5, 1 3))", "POLYGON ((20 0, 20 1, 21 1, 20 0))"}},
    };
    environment.overwriteOutputs = true;
    for (const auto& [shape, parts] : cases) {
        MakeFeatures("in_memory/in", "ORIG_FID TEXT, name TEXT", {{"NULL", "x", "none"}, {shape, "x", "a"}});
        Run("MultipartToSinglepart", {"in_memory/in", "in_memory/out"});
        // The input has a text field of its own called ORIG_FID; the output has that name once,
        // holding the source id and not the "x".
        EXPECT_EQ(FieldNames("in_memory/out"), "ORIG_FID,name");
        EXPECT_EQ(ReadGrid("in_memory/out", "@wkt, ORIG_FID, name"), (Grid{{parts[0], 2, "a"}, {parts[1], 2, "a"}}));
    }
}

TEST_F(MultipartToSinglepart, SharesOutTheValuesThatALayerMarks) {
    MakeFeatures("in_memory/roads", "cost DOUBLE, lanes LONG", {{"MULTILINESTRING ((0 0, 1 0), (0 5, 3 5))", 100, 2}});
    MakeLayer("roads", "in_memory/roads").fieldInfo.entries = {{.field = "cost", .ratio = true}};
    const String output = Run("MultipartToSinglepart", {"roads"}).Output("out_feature_class");
    // The parts are 1 and 3 long, so a cost of 100 is divided into 25 and 75. The lanes are not
    // marked as a ratio and are copied whole.
    EXPECT_EQ(ReadGrid(output, "cost, lanes"), (Grid{{25, 2}, {75, 2}}));
}

}  // namespace
}  // namespace kessaline
