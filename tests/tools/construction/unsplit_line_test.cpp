/*
 * Joins lines where two ends meet and compares the resulting chains with literal shapes. The first
 * test goes through the geometry of joining, one named case at a time; the second adds grouping by
 * a field and statistics over the lines in each chain.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using UnsplitLine = ToolTest;

TEST_F(UnsplitLine, JoinsExactlyTwoEndsThatMeet) {
    struct Case {
        StringView what;
        StringArray lines;
        Values expected;
    };
    const Case cases[] = {
        {"a chain runs as its first line does",
         {"LINESTRING(1 0,2 0)", "LINESTRING(3 1,2 0)", "LINESTRING(1 0,0 1)"},
         {"LINESTRING (0 1, 1 0, 2 0, 3 1)"}},
        {"three ends",
         {"LINESTRING(0 0,1 0)", "LINESTRING(1 0,2 0)", "LINESTRING(1 0,1 1)", "LINESTRING(2 0,3 1)"},
         {"LINESTRING (0 0, 1 0)", "LINESTRING (1 0, 2 0, 3 1)", "LINESTRING (1 0, 1 1)"}},
        {"ends within reach move to their midpoint",
         {"LINESTRING(0 0,1 0)", "LINESTRING(1 0.0012,2 0)"},
         {"LINESTRING (0 0, 1 0.0006, 2 0)"}},
        {"ends out of reach",
         {"LINESTRING(0 0,1 0)", "LINESTRING(1 0.0015,2 0)"},
         {"LINESTRING (0 0, 1 0)", "LINESTRING (1 0.0015, 2 0)"}},
        {"a loop", {"LINESTRING(0 0,1 0,1 1)", "LINESTRING(0 0,0 1,1 1)"}, {"LINESTRING (0 0, 1 0, 1 1, 0 1, 0 0)"}},
        {"a tiny line is no loop", {"LINESTRING(0 0,0.001 0)"}, {"LINESTRING (0 0, 0.001 0)"}},
        {"parts join on their own",
         {"MULTILINESTRING((0 0,1 0),(5 5,6 5))", "NULL", "LINESTRING(6 5,6 6)"},
         {"MULTILINESTRING ((0 0, 1 0), (5 5, 6 5, 6 6))"}},
        {"Z and M",
         {"LINESTRING ZM(0 0 1 2,1 0 3 4)", "LINESTRING ZM(2 1 5 6,1 0 3 4)"},
         {"LINESTRING ZM (0 0 1 2, 1 0 3 4, 2 1 5 6)"}},
        {"a reversed arc",
         {"LINESTRING(-1 0,0 0)", "CIRCULARSTRING(2 0,1 1,0 0)"},
         {ToWkt(FromWkt("COMPOUNDCURVE((-1 0,0 0),CIRCULARSTRING(0 0,1 1,2 0))"))}},
    };
    environment.overwriteOutputs = true;
    for (const auto& [what, lines, expected] : cases) {
        Grid features;
        for (const String& line : lines)
            features.push_back({line});
        MakeFeatures("in_memory/lines", "", features);
        Run("UnsplitLine", {"in_memory/lines", "in_memory/out"});
        EXPECT_EQ(ReadColumn("in_memory/out", "@wkt"), expected) << what;
    }
}

TEST_F(UnsplitLine, JoinsWithinGroupsAndSummarizesEachChainInTheOrderOfIds) {
    MakeFeatures("in_memory/roads", "name TEXT 9, lanes LONG",
                 {{"LINESTRING(2 0,3 0)", "high", 1},
                  {"LINESTRING(1 0,1 1)", "mill", 8},
                  {"LINESTRING(0 0,1 0)", "high", 2},
                  {"LINESTRING(1 0,2 0)", "high", 4},
                  {"LINESTRING(7 0,9 0)", "high", 6}});
    Run("UnsplitLine", {"in_memory/roads", "in_memory/out", "name", "lanes FIRST;lanes LAST;lanes SUM"});
    // The mill line also ends at (1, 0), but belongs to another group and so does not keep the
    // high lines apart. The chain from 0 to 3 is made of rows 1, 3 and 4 with lanes 1, 2 and 4.
    // FIRST and LAST go by id and give 1 and 4, where the order along the chain would give 2 and
    // 1.
    EXPECT_EQ(ReadGrid("in_memory/out", "name, FIRST_lanes, LAST_lanes, SUM_lanes, @length"),
              (Grid{{"high", 1, 4, 7.0, 3.0}, {"high", 6, 6, 6.0, 2.0}, {"mill", 8, 8, 8.0, 1.0}}));
}

}  // namespace
}  // namespace kessaline
