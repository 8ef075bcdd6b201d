/*
 * Runs the aggregation, centreline and building tools on datasets in a .gdb and in a database, and
 * checks their results against areas and row counts worked out from small inputs. The first test
 * makes its inputs in memory, copies them into each workspace in turn, and has each tool read and
 * write there. The second sends one run's outputs to a .gpkg and a database, then asks the
 * database where the run left its table. Checks in the loop carry the workspace name, so a failure
 * shows which storage it came from.
 */
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::UnorderedElementsAreArray;

/// The aggregation, collapse and building tools read and write a .gdb and a database as they do in memory.
class GeneralizationFormats : public ToolTest {};

TEST_F(GeneralizationFormats, AggregateCollapseAndSimplifyBuildingsInAGdbAndADatabase) {
    const TestDatabase database;
    // The squares are 10 m wide and 2 m apart, within the 5 m distance, so they join with the gap
    // filled: 22 x 10 = 220, not the 200 of the two alone.
    MakeFeatures("in_memory/squares", "",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"}, {"POLYGON ((12 0, 12 10, 22 10, 22 0, 12 0))"}});
    // The first three points are at most about 7.1 m apart, from (5 0) to (0 5), and form one
    // group at 10 m. The fourth is far off, so groups_Tbl lists 1 to 3 and not 4.
    MakeFeatures("in_memory/points", "", {{"POINT (0 0)"}, {"POINT (5 0)"}, {"POINT (0 5)"}, {"POINT (300 300)"}});
    MakeFeatures("in_memory/sides", "", {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (0 2, 100 2)"}});
    MakeFeatures("in_memory/buildings", "", {{"POLYGON ((0 0, 0 20, 10 20, 10 21, 30 21, 30 0, 0 0))"}});
    for (const char* workspace : {"city.gdb", "db.brv"}) {
        const auto at = [&](StringView name) { return Format("{}/{}", workspace, name); };
        for (const char* name : {"squares", "points", "sides", "buildings"})
            Run("CopyFeatures", {Format("in_memory/{}", name), at(name)});

        Run("AggregatePolygons", {at("squares"), at("blocks"), "5 Meters"});
        EXPECT_THAT(ReadColumn(at("blocks"), "@area"), UnorderedElementsAreArray(Values{220.0})) << workspace;
        EXPECT_EQ(ReadColumn(at("blocks_Tbl"), "INPUT_FID").size(), 2u) << workspace;
        Run("AggregatePolygons", {at("squares"), at("square_blocks"), "5 Meters", "0", "0", "ORTHOGONAL"});
        EXPECT_THAT(ReadColumn(at("square_blocks"), "@area"), UnorderedElementsAreArray(Values{220.0})) << workspace;
        EXPECT_EQ(ReadColumn(at("square_blocks_Tbl"), "INPUT_FID").size(), 2u) << workspace;

        Run("AggregatePoints", {at("points"), at("groups"), "10 Meters"});
        EXPECT_EQ(ReadColumn(at("groups"), "@area").size(), 1u) << workspace;
        EXPECT_THAT(ReadColumn(at("groups_Tbl"), "INPUT_FID"), UnorderedElementsAreArray(Values{1, 2, 3})) << workspace;

        Run("CollapseDualLinesToCenterline", {at("sides"), at("centres"), "5 Meters"});
        const Grid centres = ReadGrid(at("centres"), "LnType, LeftLn_FID, RightLn_FID, @length");
        // Asserted, not just expected, since the next checks index row 0.
        ASSERT_EQ(centres.size(), 1u) << workspace;
        EXPECT_EQ(centres[0][0], Variant(1)) << workspace;
        EXPECT_NEAR(centres[0][3].ToDouble().value_or(0), 100, 1e-6) << workspace;

        Run("SimplifyBuilding", {at("buildings"), at("square"), "2 Meters"});
        const Grid square = ReadGrid(at("square"), "InBld_FID, BLD_STATUS, @area");
        ASSERT_EQ(square.size(), 1u) << workspace;
        EXPECT_EQ(square[0][1], Variant(1)) << workspace;
        // A .gdb keeps coordinates on its grid.
        EXPECT_NEAR(square[0][2].ToDouble().value_or(0), 620, 0.01) << workspace;
    }
}

TEST_F(GeneralizationFormats, AnOutputInADatabaseBesideOneInAGpkgKeepsItsDecisionInTheUsersOwnSchema) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    // Another user's table of that name further along the search path, which the user may not write.
    TestDatabase::AdminSql("CREATE TABLE public.kessaline_decisions (token text PRIMARY KEY, waiting text)",
                           database.Database());
    MakeFeatures("in_memory/squares", "",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"}, {"POLYGON ((12 0, 12 10, 22 10, 22 0, 12 0))"}});
    Run("CopyFeatures", {"in_memory/squares", "city.gpkg/squares"});
    // The four "#" hold the places of the parameters between the distance and the table, which is
    // the eighth.
    Run("AggregatePolygons",
        {"city.gpkg/squares", "city.gpkg/blocks", "5 Meters", "#", "#", "#", "#", "db.brv/blocks_table"});
    EXPECT_THAT(ReadColumn("city.gpkg/blocks", "@area"), UnorderedElementsAreArray(Values{220.0}));
    EXPECT_EQ(ReadColumn("db.brv/blocks_table", "INPUT_FID").size(), 2u);
    EXPECT_EQ(TestDatabase::AdminSql("SELECT count(*) FROM public.kessaline_decisions", database.Database()), "0");
    // to_regclass gives NULL for a name it can't find instead of failing, so the answer is t or f.
    // The schema in the name keeps the public table from answering for the user's own.
    EXPECT_EQ(database.Sql(Format("SELECT to_regclass('{}.kessaline_decisions') IS NOT NULL", database.User())), "t");
}

}  // namespace
}  // namespace kessaline
