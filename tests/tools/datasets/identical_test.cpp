/*
 * Checks how FindIdentical groups records alike in chosen fields, and which of them
 * DeleteIdentical removes. Groups are read from the IN_FID and FEAT_SEQ columns of the output,
 * deletions from the ids or values left in the input. Fields, shapes within tolerances, layers and
 * tables of many rows are covered.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

class Identical : public ToolTest {
protected:
    // Several tests write the same output path repeatedly, which needs overwriting allowed.
    Identical() { environment.overwriteOutputs = true; }

    // By name and n, rows 1, 3 and 6 are alike, and so are 2 and 5, as null equals null here. Row
    // 4 differs from them by the case of its letter, row 7 by its number.
    static void MakeNames(StringView path) {
        MakeTable(path, "name TEXT, n LONG",
                  {{"z", 1}, {"a", null}, {"z", 1}, {"A", null}, {"a", null}, {"z", 1}, {"z", 2}});
    }
};

TEST_F(Identical, GroupsAreNumberedByTheirFirstRecordWhichComesLast) {
    MakeNames("in_memory/t");
    EXPECT_THAT(Run("FindIdentical", {"in_memory/t", "out.gpkg/all", "name;n"}).Log(),
                testing::HasSubstr("5 identical record(s) in 2 group(s)"));
    EXPECT_EQ(ReadGrid("out.gpkg/all", "IN_FID, FEAT_SEQ"),
              (Grid{{3, 1}, {6, 1}, {1, 1}, {5, 2}, {2, 2}, {4, 3}, {7, 4}}));
    EXPECT_EQ(OpenTable("out.gpkg/all")->Indexes().size(), 1);

    for (const char* path : {"some.dbf", "some.csv"}) {
        // Rows 4 and 7 are alone in their groups, so this option leaves them out.
        Run("FindIdentical", {"in_memory/t", path, "name;n", "--output_record_option=ONLY_DUPLICATES"});
        EXPECT_EQ(ReadColumn(path, "IN_FID"), (Values{3, 6, 1, 5, 2}));
    }
}

TEST_F(Identical, ShapesMatchWithinTheTolerances) {
    // The XY tolerance is a distance: 0.05 on both axes is about 0.07 apart and matches, while
    // 0.09 on both is about 0.13 and does not. Direction, the start of a ring and vertices along a
    // straight segment make no difference.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"POINT (0 0)", "POINT (0.05 0.05)", true},
        {"POINT (0 0)", "POINT (0.09 0.09)", false},
        {"POINT Z (0 0 0)", "POINT Z (0 0 0.4)", true},
        {"POINT Z (0 0 0)", "POINT Z (0 0 0.6)", false},
        {"LINESTRING (0 0, 5 5, 9 0)", "LINESTRING (9 0, 5 5, 2 2, 0 0)", true},
        {"LINESTRING (0 0, 9 9)", "LINESTRING (0 9, 9 0)", false},
        {"LINESTRING Z (0 0 0, 5 0 0, 9 0 0)", "LINESTRING Z (0 0 0, 5 0 7, 9 0 0)", false},
        {"LINESTRING M (0 0 0, 9 0 1)", "LINESTRING M (0 0 0, 9 0 2)", false},
        {"CIRCULARSTRING (0 0, 1 1, 2 0)", "CIRCULARSTRING (2 0, 1 1, 0 0)", true},
        {"POLYGON ((0 0, 0 9, 9 9, 0 0))", "POLYGON ((9 9, 0 0, 0 4, 0 9, 9 9))", true},
        {"POLYGON ((0 0, 0 9, 9 9, 0 0))", "POLYGON ((0 0, 9 9, 9 0, 0 0))", false},
    };
    for (const auto& [first, second, identical] : cases) {
        // The row without a shape gets no group, so two values are expected from three rows.
        MakeFeatures("in_memory/f", "", {{first}, {"NULL"}, {second}});
        Run("FindIdentical", {"in_memory/f", "in_memory/out", "Shape", "10 Centimeters", "0.5"});
        EXPECT_EQ(ReadColumn("in_memory/out", "FEAT_SEQ"), (Values{1, identical ? 1 : 2})) << second;
    }
}

// Within a tolerance, the middle one of three points in a row is like both others, which are not alike: it is a member
// of both their groups, and the lone point beyond is in a group of its own.
TEST_F(Identical, ARecordLikeTwoThatDifferIsAMemberOfBothTheirGroups) {
    MakeFeatures("in_memory/f", "", {{"POINT (0 0)"}, {"POINT (0.07 0)"}, {"POINT (0.14 0)"}, {"POINT (5 5)"}});
    Run("FindIdentical", {"in_memory/f", "in_memory/out", "Shape", "10 Centimeters"});
    EXPECT_EQ(ReadGrid("in_memory/out", "IN_FID, FEAT_SEQ"), (Grid{{2, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}}));
}

TEST_F(Identical, DeletingKeepsTheFirstOfEachGroupAndWhatTheLayerHides) {
    MakeNames("t.gpkg/t");
    EXPECT_EQ(Try("DeleteIdentical", {"t.gpkg/t", "name;nn"}).ErrorId(), 728);
    MakeLayer("view", "t.gpkg/t", "OBJECTID <> 1");
    EXPECT_THAT(Run("DeleteIdentical", {"view", "name;n"}).Log(), testing::HasSubstr("2 identical record(s) from 2"));
    // Row 1 is hidden, so row 3 heads its group and stays, while 5 and 6 go.
    EXPECT_EQ(ReadColumn("t.gpkg/t", "@oid"), (Values{1, 2, 3, 4, 7}));
}

TEST_F(Identical, RecordsOfFewValuesAndOfManyAreGroupedAlike) {
    // Of few values the records are grouped as they come, of more than 65,536 by sorting them; each group is headed
    // by its first record either way.
    for (const int values : {7, 70'000}) {
        SCOPED_TRACE(values);
        Grid rows;
        Values firsts;
        for (int i = 0; i < 70'007; ++i) {
            // 7919 shares no factor with 7 or 70,000, so the first rows take every value once and
            // are the ones kept.
            const int value = i * 7919 % values;
            rows.push_back({value % 3 == 0 ? Variant() : Variant(Format("k{}", value % 1000)), value});
            if (i < values)
                firsts.push_back(i + 1);
        }
        MakeTable("t.gpkg/t", "name TEXT, n LONG", rows);
        const ToolResult found =
            Run("FindIdentical", {"t.gpkg/t", "out.gpkg/found", "name;n", "--output_record_option=ONLY_DUPLICATES"});
        const Values inFid = ReadColumn("out.gpkg/found", "IN_FID");
        // Of 70,000 values only the last 7 rows repeat earlier ones, which makes 7 pairs, or 14
        // records.
        EXPECT_EQ(inFid.size(), values == 7 ? 70'007U : 14U);
        Run("DeleteIdentical", {"t.gpkg/t", "name;n"});
        EXPECT_EQ(ReadColumn("t.gpkg/t", "@oid"), firsts);
    }
}

TEST_F(Identical, WithoutACoordinateSystemOnlyEqualShapesAreDeleted) {
    MakeFeatures("f.shp", "n LONG",
                 {{"POINT (8 50)", 1},
                  {"POINT (8.0005 50)", 1},
                  {"POINT (8 50)", 2},
                  {"POINT (8 50)", 1},
                  {"NULL", 1},
                  {"NULL", 1}},
                 "");
    Run("DeleteIdentical", {"f.shp", "Shape;n"});
    // Only the fourth row goes. The second lies 0.0005 away, the third differs in n, and rows
    // without shapes match none.
    EXPECT_EQ(ReadColumn("f.shp", "n"), (Values{1, 1, 2, 1, 1}));
}

}  // namespace
}  // namespace kessaline
