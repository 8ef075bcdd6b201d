/*
 * Runs the tools that create tables and feature classes in a PostGIS database, and judges most
 * results by what the database's own catalog says of the columns. The fixture holds a TestDatabase
 * for the length of a test, which the tools reach as db.brv. The tests go from creation without
 * templates, through fields taken from templates, to refusals that must leave an existing table as
 * it was.
 */
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class CreateUnregistered : public ToolTest {
protected:
    // PostgreSQL gives its system columns negative numbers, so attnum > 0 leaves them out, and
    // ordering by attnum makes the string follow the order of creation.
    String Columns(StringView table) const {
        return database.Sql(
            Format("SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' ORDER BY attnum) "
                   "FROM pg_attribute WHERE attrelid = '{}'::regclass AND attnum > 0",
                   table));
    }

    TestDatabase database;
};

TEST_F(CreateUnregistered, WithoutTemplatesThereAreOnlyIdsAndShapes) {
    Run("CreateUnregisteredTable", {"db.brv", "t"});
    Run("CreateUnregisteredFeatureClass", {"db.brv", "f", "--has_m=ENABLED", "--spatial_reference=32633"});
    EXPECT_EQ(Columns("t"), "objectid integer");
    EXPECT_EQ(Columns("f"), "oid integer, shape geometry(MultiPolygonM,32633)");
    Run("AddIncrementingIDField", {"db.brv/t", "serial"});
}

TEST_F(CreateUnregistered, TemplatesGiveTheirVisibleFields) {
    MakeFeatures("a.shp", "name TEXT 20, secret LONG", {{"POINT Z (1 2 3)", "a", 1}});
    MakeFeatures("in_memory/b", "name DOUBLE, fid SHORT", {{"LINESTRING (0 0, 1 1)", 1, 1}});
    MakeLayer("a", "a.shp").fieldInfo.entries = {{.field = "secret", .visible = false}};
    Run("CreateUnregisteredFeatureClass", {"db.brv", "f", "#", "a;in_memory/b", "#", "SAME_AS_TEMPLATE"});
    Run("CreateUnregisteredTable", {"db.brv", "t", "a"});
    // The second template's name and fid meet names already taken, so they become name_1 and
    // fid_1.
    EXPECT_EQ(
        Columns("f"),
        "fid integer, shape geometry(PointZ), name character varying(20), name_1 double precision, fid_1 smallint");
    EXPECT_EQ(Columns("t"), "fid integer, name character varying(20)");
    Run("Append", {"a.shp", "db.brv/f", "NO_TEST"});
    EXPECT_EQ(ReadGrid("db.brv/f", "name, @wkt"), (Grid{{"a", "POINT Z (1 2 3)"}}));
}

TEST_F(CreateUnregistered, RefusesBeforeAnythingIsReplaced) {
    for (const char* tool : {"CreateUnregisteredTable", "CreateUnregisteredFeatureClass"}) {
        MakeFeatures("db.brv/old", "name TEXT", {{"POINT (1 2)", "kept"}});
        environment.overwriteOutputs = false;
        EXPECT_EQ(Try(tool, {"db.brv", "old"}).ErrorId(), 258);
        environment.overwriteOutputs = true;
        // Overwriting is on here, so a tool that dropped the old table before it had checked its
        // arguments would lose the row "kept" that is read after the loop.
        const std::pair<StringArray, int> cases[] = {{{"db.brv", "../old"}, 354},
                                                     {{"db.brv", "1st"}, 361},
                                                     {{"db.brv", "old", "--template=db.brv/old"}, 670},
                                                     {{".", "t"}, 210}};
        for (const auto& [values, id] : cases)
            EXPECT_EQ(Try(tool, values).ErrorId(), id) << tool << ' ' << values[1];
        EXPECT_EQ(ReadColumn("db.brv/old", "name"), Values{"kept"});
        EXPECT_TRUE(Run(tool, {"db.brv", "old"}).Warned(258));
        EXPECT_EQ(FieldNames("db.brv/old"), "");
    }
}

}  // namespace
}  // namespace kessaline
