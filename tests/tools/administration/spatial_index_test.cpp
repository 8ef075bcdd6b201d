/*
 * Runs the spatial index tools on feature classes in a GeoPackage, a file geodatabase and a
 * PostgreSQL database, and reads the tables back to see what was stored. A test changes the same
 * table step by step, so the order of its runs matters. Two helpers stop at validation and return
 * the grid parameters as text, while the other checks read the index list, the SQL catalogue, the
 * files on disk or the rows. The tests of default grid sizes call the functions directly, then run
 * a tool that reports such sizes.
 */
#include <filesystem>

#include "host/geometry/grid_sizes.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using SpatialIndexes = ToolTest;

// Asks the stored table and not the tool's result, so that a run which reports success without
// doing its work is noticed. One index marked spatial is enough, and a table without indexes gives
// false.
bool HasSpatialIndex(StringView path) {
    return std::ranges::any_of(OpenTable(path)->Indexes(), &TableIndex::spatial);
}

TEST_F(SpatialIndexes, AreRemovedAndMadeAgainInEveryGeodatabase) {
    // Held for the whole test, as in the other tests that open db.brv paths; here it also answers
    // the SQL checks after the loop.
    const TestDatabase database;
    for (const char* path : {"city.gpkg/wells", "city.gdb/wells", "db.brv/wells"}) {
        MakeFeatures(path, "depth DOUBLE", {{"POINT (1 2)", 4.5}, {"POINT (3 4)", 9.0}});
        Run("RemoveSpatialIndex", {path});
        EXPECT_FALSE(HasSpatialIndex(path)) << path;
        EXPECT_EQ(Try("RemoveSpatialIndex", {path}).ErrorId(), 184);
        Run("CreateSpatialIndex", {path, "10", "30"});
        EXPECT_TRUE(HasSpatialIndex(path)) << path;
        // The index made above is still there, so this run has to replace it: the count after the
        // loop must be one GiST index, not two.
        Run("CreateSpatialIndex", {path});
        EXPECT_EQ(ReadGrid(path, "@wkt, depth"), (Grid{{"POINT (1 2)", 4.5}, {"POINT (3 4)", 9.0}}));
    }
    const auto gistIndexes = [&] {
        return database.Sql("SELECT count(*) FROM pg_indexes WHERE tablename = 'wells' AND indexdef LIKE '%gist%'");
    };
    EXPECT_EQ(gistIndexes(), "1");
    // A new one is named after the shapes where the format lets it be named at all.
    const std::vector<TableIndex> indexes = OpenTable("db.brv/wells")->Indexes();
    EXPECT_EQ(std::ranges::find_if(indexes, &TableIndex::spatial)->name, "Shape_INDEX");
    // Every spatial index goes, also one that another program made.
    database.Sql("CREATE INDEX second_shape_index ON wells USING gist (shape)");
    // Two GiST indexes exist at this point, the tool's and the one made by SQL, so a single run
    // must bring the count from 2 to 0.
    Run("RemoveSpatialIndex", {"db.brv/wells"});
    EXPECT_EQ(gistIndexes(), "0");
}

/// The grid sizes that validation offers for a newly chosen input.
StringArray OfferedGrid(const Environment& environment, StringView path) {
    // Sets the input alone and validates without running the tool, so the sizes returned are those
    // that validation filled in. They come in parameter order: a table indexed with 10, 0 and 50
    // gives "10", "0", "50".
    ToolCall call("CreateSpatialIndex", environment);
    call.Set("in_features", path);
    GPMessages messages;
    EXPECT_TRUE(call.Validate(messages)) << path;
    StringArray sizes;
    for (const Parameter& parameter : call.Parameters()) {
        if (parameter.name.starts_with("spatial_grid_"))
            sizes.push_back(parameter.value.Text());
    }
    return sizes;
}

TEST_F(SpatialIndexes, KeepTheirGridSizesUntilTheyAreRemoved) {
    const TestDatabase database;
    for (const char* path : {"city.gpkg/wells", "city.gdb/wells", "db.brv/wells"}) {
        MakeFeatures(path, "depth DOUBLE", {{"POINT (1 2)", 4.5}, {"POINT (3 4)", 9.0}});
        EXPECT_EQ(OfferedGrid(environment, path), (StringArray{"0", "0", "0"})) << path;
        Run("CreateSpatialIndex", {path, "10", "0", "50"});
        EXPECT_EQ(SpatialGridOf(OpenTable(path)->Indexes()), (SpatialGrid{10, 0, 50})) << path;
        EXPECT_EQ(OfferedGrid(environment, path), (StringArray{"10", "0", "50"})) << path;
        // Without a first level there is no grid; a grid given with the input is the whole grid.
        Run("CreateSpatialIndex", {path, "0", "20", "60"});
        EXPECT_EQ(OfferedGrid(environment, path), (StringArray{"0", "0", "0"})) << path;
        // Puts a third size of 50 in place first, so that the next run shows it is not carried
        // over: 2.5 and 8 give 2.5, 8, 0.
        Run("CreateSpatialIndex", {path, "10", "0", "50"});
        Run("CreateSpatialIndex", {path, "2.5", "8"});
        EXPECT_EQ(OfferedGrid(environment, path), (StringArray{"2.5", "8", "0"})) << path;
        // Other changes of the table keep them.
        Run("AddField", {path, "owner", "TEXT"});
        EXPECT_EQ(SpatialGridOf(OpenTable(path)->Indexes()), (SpatialGrid{2.5, 8, 0})) << path;
        Run("RemoveSpatialIndex", {path});
        EXPECT_EQ(SpatialGridOf(OpenTable(path)->Indexes()), SpatialGrid{}) << path;
        // An index made without sizes after a removal starts from no grid; the earlier 2.5 and 8
        // must not come back.
        Run("CreateSpatialIndex", {path});
        EXPECT_EQ(OfferedGrid(environment, path), (StringArray{"0", "0", "0"})) << path;
    }
}

/// What validation makes of the grid parameters: each value, and "off" for one that is disabled.
StringArray GridParameters(const Environment& environment, const StringArray& values) {
    // Sets the parameters by position from `names`, so `values` may hold at most four entries, the
    // input first. What Validate returns is ignored, unlike in OfferedGrid, because the state of
    // the parameters is wanted whether or not the input is accepted.
    ToolCall call("CreateSpatialIndex", environment);
    const StringArray names{"in_features", "spatial_grid_1", "spatial_grid_2", "spatial_grid_3"};
    for (size_t i = 0; i < values.size(); ++i)
        call.Set(names[i], values[i]);
    GPMessages messages;
    call.Validate(messages);
    StringArray grid;
    for (const Parameter& parameter : call.Parameters()) {
        // The value is kept behind the prefix to show that disabling also resets it: a given 10
        // becomes "off 0", not "off 10".
        if (parameter.name.starts_with("spatial_grid_"))
            grid.push_back(parameter.enabled ? parameter.value.Text() : "off " + parameter.value.Text());
    }
    return grid;
}

TEST_F(SpatialIndexes, OfferNoGridWhereNoneCanBeKept) {
    const TestDatabase database;
    MakeFeatures("db.brv/wells", "", {{"POINT (1 2)"}});
    MakeFeatures("wells.shp", "", {{"POINT (1 2)"}});
    EXPECT_EQ(GridParameters(environment, {"db.brv/wells", "10", "30"}), (StringArray{"10", "30", "0"}));
    // Another program's notes on the id column leave us no room for a grid.
    database.Sql("CREATE TABLE taps (id integer PRIMARY KEY, shape geometry(Point, 4326));"
                 "COMMENT ON COLUMN taps.id IS 'kept by the water board'");
    EXPECT_EQ(GridParameters(environment, {"db.brv/taps", "10", "30"}), (StringArray{"off 0", "off 0", "off 0"}));
    Run("CreateSpatialIndex", {"db.brv/taps", "10", "30"});
    EXPECT_TRUE(HasSpatialIndex("db.brv/taps"));
    EXPECT_EQ(SpatialGridOf(OpenTable("db.brv/taps")->Indexes()), SpatialGrid{});
    EXPECT_EQ(database.Sql("SELECT col_description('taps'::regclass, 1)"), "kept by the water board");
    // A file cannot be indexed at all.
    EXPECT_EQ(GridParameters(environment, {"wells.shp", "10", "30"}), (StringArray{"off 0", "off 0", "off 0"}));
}

// The tools get the name of a layer with a join, while the checks open the feature class beneath
// it, so they show that the source itself has changed.
TEST_F(SpatialIndexes, OfAJoinedLayerAreThoseOfItsFeatureClass) {
    MakeFeatures("city.gpkg/wells", "name TEXT 10", {{"POINT (1 2)", "a"}});
    MakeTable("city.gpkg/owners", "name TEXT 10", {{"a"}});
    MakeLayer("joined", "city.gpkg/wells");
    Run("AddJoin", {"joined", "name", "city.gpkg/owners", "name"});
    Run("RemoveSpatialIndex", {"joined"});
    EXPECT_FALSE(HasSpatialIndex("city.gpkg/wells"));
    Run("CreateSpatialIndex", {"joined"});
    EXPECT_TRUE(HasSpatialIndex("city.gpkg/wells"));
}

TEST_F(SpatialIndexes, AGdbLosesAndRegainsItsSpxFile) {
    MakeFeatures("city.gdb/wells", "depth DOUBLE", {{"POINT (1 2)", 4.5}, {"POINT (3 4)", 9.0}});
    // Counts for all tables of the folder together: 1 with wells alone, 2 once plots is there as
    // well.
    const auto spxFiles = [] {
        return std::ranges::count_if(std::filesystem::directory_iterator("city.gdb"),
                                     [](const auto& entry) { return entry.path().extension() == ".spx"; });
    };
    ASSERT_EQ(spxFiles(), 1);
    Run("RemoveSpatialIndex", {"city.gdb/wells"});
    EXPECT_EQ(spxFiles(), 0);
    Run("CreateSpatialIndex", {"city.gdb/wells"});
    EXPECT_EQ(spxFiles(), 1);
    EXPECT_EQ(ReadGrid("city.gdb/wells", "@oid, @wkt, depth"),
              (Grid{{1, "POINT (1 2)", 4.5}, {2, "POINT (3 4)", 9.0}}));

    // The lengths and areas that the format keeps of polygons come through the rewriting.
    MakeFeatures("city.gdb/plots", "owner TEXT 10", {{"POLYGON ((0 0, 4 0, 4 3, 0 0))", "Ada"}});
    // Taken before the two runs, as the fields must be the same after them. The area checked below
    // is that of a right triangle with sides 4 and 3, so 4 * 3 / 2 = 6.
    const String fields = FieldNames("city.gdb/plots");
    Run("RemoveSpatialIndex", {"city.gdb/plots"});
    Run("CreateSpatialIndex", {"city.gdb/plots"});
    EXPECT_EQ(spxFiles(), 2);
    EXPECT_EQ(FieldNames("city.gdb/plots"), fields);
    EXPECT_EQ(ReadGrid("city.gdb/plots", "owner, @area"), (Grid{{"Ada", 6.0}}));
}

TEST_F(SpatialIndexes, RefuseFilesAndGridsThatDoNotGrow) {
    MakeFeatures("wells.shp", "", {{"POINT (1 2)"}});
    MakeFeatures("city.gpkg/wells", "", {{"POINT (1 2)"}});
    // A further level must be at least three times the one before: 29 is under 3 * 10 and 89 is
    // under 3 * 30, while 10 with 30 is accepted in the tests above.
    const std::pair<StringArray, int> cases[] = {
        {{"wells.shp"}, 185},
        {{"city.gpkg/wells", "10", "29"}, 1153},
        {{"city.gpkg/wells", "10", "30", "89"}, 1153},
        {{"city.gpkg/nothing"}, 732},
    };
    for (const auto& [values, id] : cases)
        EXPECT_EQ(Try("CreateSpatialIndex", values).ErrorId(), id) << Join(values, " ");
    EXPECT_EQ(Try("RemoveSpatialIndex", {"wells.shp"}).ErrorId(), 185);
}

TEST(DefaultGridSizes, GrowByThreeAndRoundUpToNiceSizes) {
    // Sizes go up to the next of 1, 2 or 5 times a power of ten, and one that is already such a
    // size stays: 2 remains 2, but 2.01 becomes 5.
    EXPECT_EQ(NiceGridSize(0.3), 0.5);
    EXPECT_EQ(NiceGridSize(2), 2);
    EXPECT_EQ(NiceGridSize(2.01), 5);
    EXPECT_EQ(NiceGridSize(700), 1000);
    const WKSEnvelope extent{0, 0, 1000, 1000};
    // Alike shapes need one level; a few large ones a second, and a huge one a third.
    EXPECT_EQ(DefaultGridSizes(std::vector<double>(100, 3.0), extent), (std::array<double, 3>{100, 0, 0}));
    // Ninety shapes of size 150 and ten of 700: the levels expected are 150 rounded up to 200 and
    // 700 rounded up to 1000. Turning the last shape into one of 5000 adds a third level and
    // leaves the first two.
    std::vector<double> mixed(100, 150.0);
    std::fill(mixed.begin() + 90, mixed.end(), 700.0);
    EXPECT_EQ(DefaultGridSizes(mixed, extent), (std::array<double, 3>{200, 1000, 0}));
    mixed.back() = 5000;
    EXPECT_EQ(DefaultGridSizes(mixed, extent), (std::array<double, 3>{200, 1000, 5000}));
    // Shapes without size in an extent without area still get a first level above 0, because 0
    // there would mean no grid.
    EXPECT_EQ(DefaultGridSizes({0, 0}, WKSEnvelope{1, 1, 1, 1}), (std::array<double, 3>{1, 0, 0}));
}

TEST_F(SpatialIndexes, TheDefaultGridSuitsTheWholeFeatureClass) {
    Grid squares;
    for (int i = 0; i < 100; ++i)
        squares.push_back({Format("POLYGON (({0} 0, {0} 3, {1} 3, {1} 0, {0} 0))", i * 10, i * 10 + 3)});
    MakeFeatures("city.gpkg/squares", "", squares);
    MakeLayer("few", "city.gpkg/squares", "OBJECTID < 3");
    // The layer lets through ids below 3 alone, yet the sizes expected are those for all hundred
    // squares.
    const ToolResult result = Run("CalculateDefaultSpatialGridIndex", {"few"});
    EXPECT_EQ(result.Output("grid_index1"), "10");
    EXPECT_EQ(result.Output("grid_index2"), "0");
    EXPECT_THAT(result.Log(), testing::HasSubstr("Spatial grid 1: 10"));
}

}  // namespace
}  // namespace kessaline
