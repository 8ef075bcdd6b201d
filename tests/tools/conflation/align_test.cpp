/*
 * Checks how AlignFeatures snaps lines to nearby target lines, using small in-memory datasets and
 * exact expected text. The tests write a target and an input, run the tool, and read the input
 * back, because the tool edits it in place. Calls that must be refused go through Try and are
 * compared by error id.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using AlignFeatures = ToolTest;

constexpr const char* c_input = "in_memory/input";
constexpr const char* c_target = "in_memory/target";

TEST_F(AlignFeatures, StretchesAlongTheTargetTakeItsVertices) {
    MakeFeatures(c_target, "", {{"LINESTRING (0 0, 5 0, 10 0, 15 0, 20 0)"}});
    // The second expected value is the confidence: 100 for a line aligned along its whole length,
    // 50 where only a part or an end moved, -1 for a line near the target but left as it was, and
    // null beyond the distance. For example, (2 1, 8 1) drops to y = 0 and gains the target vertex
    // at x = 5.
    const struct {
        StringView name;
        Grid input, expected;
    } cases[] = {
        {"a whole line along the target",
         {{"LINESTRING (0 1, 10 1.5, 20 1)"}},
         {{"LINESTRING (0 0, 5 0, 10 0, 15 0, 20 0)", 100}}},
        {"a line that comes in from outside",
         {{"LINESTRING (-5 10, 0 10, 0 1, 10 1, 20 1)"}},
         {{"LINESTRING (-5 10, 0 10, 0 0, 5 0, 10 0, 15 0, 20 0)", 50}}},
        {"a line across the target", {{"LINESTRING (10 -2, 11 2)"}}, {{"LINESTRING (10 -2, 11 2)", -1}}},
        {"a long line across the target, no vertex of which lies near it",
         {{"LINESTRING (10 -20, 11 20)"}},
         {{"LINESTRING (10 -20, 11 20)", -1}}},
        {"a line that shares an end with one across the target",
         {{"LINESTRING (2 1, 8 1)"}, {"LINESTRING (8 1, 8.5 -5)"}},
         {{"LINESTRING (2 1, 8 1)", -1}, {"LINESTRING (8 1, 8.5 -5)", -1}}},
        {"a line whose end moves with an aligned one",
         {{"LINESTRING (2 1, 8 1)"}, {"LINESTRING (8 1, 8 20)"}},
         {{"LINESTRING (2 0, 5 0, 8 0)", 100}, {"LINESTRING (8 0, 8 20)", 50}}},
        {"a long line that only touches the buffer keeps its far part",
         {{"LINESTRING (22 -1, 60 -1)"}},
         {{"LINESTRING (22 0, 20 0, 60 -1)", 50}}},
        {"a line beyond the distance", {{"LINESTRING (0 5, 20 5)"}}, {{"LINESTRING (0 5, 20 5)", Variant()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is rebuilt for each case since the previous run changed it; the target is
        // shared.
        MakeFeatures(c_input, "", c.input);
        Run("AlignFeatures", {c_input, c_target, "3 Meters"});
        EXPECT_EQ(ReadGrid(c_input, "@wkt, AF_CONF"), c.expected);
    }
}

TEST_F(AlignFeatures, KeepsHeightsAlongTheStretch) {
    MakeFeatures(c_target, "", {{"LINESTRING (0 0, 10 0, 20 0)"}});
    // The target has no heights, so the vertex gained at x = 10, halfway along, gets 110, midway
    // between 100 and 120.
    MakeFeatures(c_input, "", {{"LINESTRING Z (0 1 100, 20 1 120)"}});
    Run("AlignFeatures", {c_input, c_target, "3 Meters"});
    EXPECT_EQ(ReadColumn(c_input, "@wkt"), (Values{"LINESTRING Z (0 0 100, 10 0 110, 20 0 120)"}));
}

TEST_F(AlignFeatures, RefusesBadParameters) {
    MakeFeatures(c_target, "name TEXT 10", {{"LINESTRING (0 0, 20 0)", "a"}});
    MakeFeatures(c_input, "name TEXT 10, code LONG", {{"LINESTRING (0 1, 20 1)", "a", 1}});
    EXPECT_EQ(Try("AlignFeatures", {c_input, c_input, "3 Meters"}).ErrorId(), 1596);
    EXPECT_EQ(Try("AlignFeatures", {c_input, c_target, "-1 Meters"}).ErrorId(), 398);
    // Pairs a LONG field with a TEXT one; the next call names a field the input lacks.
    EXPECT_EQ(Try("AlignFeatures", {c_input, c_target, "3 Meters", "code name"}).ErrorId(), 1597);
    EXPECT_EQ(Try("AlignFeatures", {c_input, c_target, "3 Meters", "nothing name"}).ErrorId(), 728);
    // Replaces the target with one more than 100 units from the input, far beyond the 3 meters.
    MakeFeatures(c_target, "", {{"LINESTRING (100 100, 200 100)"}});
    EXPECT_EQ(Try("AlignFeatures", {c_input, c_target, "3 Meters"}).ErrorId(), 1606);
    // Comes last, so it shows that none of the refused calls left an AF_CONF field behind.
    EXPECT_EQ(FieldNames(c_input), "name,code");
}

}  // namespace
}  // namespace kessaline
