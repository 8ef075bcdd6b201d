/*
 * Checks tables that are worked out from others when they are read: points made from coordinate
 * columns, and query tables that join several tables of one database by a clause. The query table
 * tests share a fixture of lots, deeds and people, and most run the tool, read the result as a
 * grid of values and compare it with rows written out. Several then change a source table through
 * an edit session and read again, since the result has to follow its sources while its row ids
 * keep their meaning. The last tests cover the tool that finds or names a child of a folder or
 * database.
 */
#include "host/data/edit_session.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using MakeXYEventLayer = ToolTest;

TEST_F(MakeXYEventLayer, GuessesItsFieldsAndStaysLive) {
    // Four columns could pass for coordinates. The points show that lon is taken before longitude,
    // though it is a text, and that the date column x is passed over.
    MakeTable("in_memory/stops", "longitude DOUBLE, lon TEXT 9, lat DOUBLE, x DATE, height LONG",
              {{0, "1.5", 2, null, 7}, {0, "none", 2, null, 8}, {0, "3", null, null, 9}});
    EXPECT_EQ(Run("MakeXYEventLayer", {"in_memory/stops"}).Output("out_layer"), "stops_Layer");
    // Edits the source after the layer is made: the third row gets the latitude it lacked, and a
    // new field appears. The copy below must show (3, 4) and not be upset by the changed fields.
    AutoEditSession edit(OpenTable("in_memory/stops"));
    edit.SetValue(3, edit.GetTable().FieldIndex("lat"), 4);
    edit.AddField({.name = "later"});
    edit.Commit();

    Run("CopyFeatures", {"stops_Layer", "stops.shp"});
    EXPECT_EQ(OpenTable("stops.shp")->GetSpatialReference().EpsgCode(), 4326);
    const std::vector<Geometry> shapes = ReadShapes("stops.shp");
    EXPECT_EQ(shapes[0], Geometry::Point({1.5, 2}));
    // The text "none" is no number, so the row is kept with an empty shape and not dropped.
    EXPECT_TRUE(shapes[1].IsEmpty());
    EXPECT_EQ(shapes[2], Geometry::Point({3, 4}));

    // Uses lat for both coordinates and height for z; the second row has height 8.
    Run("MakeXYEventLayer", {"in_memory/stops", "lat", "lat", "high", "32633", "height"});
    EXPECT_EQ(ReadShapes("high")[1].VertexAt(0).z, 8);
}

// With the usual join, lot 30 meets two deeds and lot 20 one, so three rows result, in the order
// of the lots: 30 ann, 30 bob, 20 ann. The null pid of a lot and that of a deed match nothing, not
// even each other. The keys differ in type, whole in lots and real in deeds, and must still
// compare as equal numbers.
class MakeQueryTable : public ToolTest {
protected:
    void SetUp() override {
        // The tests make query tables of the same name again and again, which needs overwriting.
        environment.overwriteOutputs = true;
        MakeFeatures("city.gpkg/lots", "pid LONG", {{"POINT (1 1)", 30}, {"POINT (2 2)", 20}, {"POINT (3 3)", null}});
        MakeTable("city.gpkg/deeds", "pid DOUBLE, person TEXT 5",
                  {{20, "ann"}, {30, "ann"}, {30, "bob"}, {null, "bob"}});
        MakeTable("city.gpkg/people", "name TEXT 5, age LONG", {{"ann", 40}, {"bob", 50}});
    }

    // People stands between the two tables that share pid, though it is linked to deeds alone, so
    // the tables cannot simply be joined one by one in the order given.
    const String c_tables = "city.gpkg/lots;city.gpkg/people;city.gpkg/deeds";
    const String c_join = "(lots.pid = deeds.pid AND person = people.name)";
};

TEST_F(MakeQueryTable, JoinsByTheClauseAndKeepsTheShapes) {
    // The field list renames people.name to owner and names age without its table, which works
    // because one table alone has it. The copy writes age as people_age.
    Run("MakeQueryTable",
        {c_tables, "owned", "ADD_VIRTUAL_KEY_FIELD", "#", "lots.Shape;people.name owner;age", c_join});
    Run("SelectLayerByAttribute", {"owned", "#", "owner = 'ann'"});
    Run("CopyFeatures", {"owned", "in_memory/copy"});
    EXPECT_EQ(ReadGrid("in_memory/copy", "@wkt, owner, people_age"),
              (Grid{{"POINT (1 1)", "ann", 40}, {"POINT (2 2)", "ann", 40}}));

    AutoEditSession edit(OpenTable("city.gpkg/deeds"));
    // Removes the deed that ties ann to lot 30. The selection on the query table stays in force,
    // so bob's row for the same lot does not appear and the point of lot 20 remains.
    edit.Delete(2);
    edit.Commit();
    EXPECT_EQ(ReadColumn("owned", "@wkt"), Values{"POINT (2 2)"});
}

TEST_F(MakeQueryTable, TakesAnyClause) {
    // No clause gives the full product, 3 lots by 4 deeds by 2 people = 24. In the third clause
    // AND binds before OR: 3 matches with ann, and 3 by 4 = 12 combinations with age 50, make 15.
    // The AND inside BETWEEN must not split the second clause. The last has 3 matches on pid, each
    // with both people, which makes 6.
    const std::pair<String, size_t> cases[] = {{"", 24},
                                               {c_join + " AND age BETWEEN 45 AND 55", 1},
                                               {"lots.pid = deeds.pid AND age = 40 OR age = 50", 15},
                                               {"(lots.pid > deeds.pid) AND (NOT age = 40)", 1},
                                               {c_join + " AND lots.pid > 25 AND deeds.pid < 40", 2},
                                               {"lots.pid = deeds.pid AND lots.pid < people.age", 6}};
    for (const auto& [clause, count] : cases) {
        Run("MakeQueryTable", {c_tables, "all", "NO_KEY_FIELD", "#", "#", clause});
        EXPECT_EQ(ReadColumn("all", "people.age").size(), count) << clause;
        // Rows without a key come as they are found, each time the same, and as those that are numbered.
        Run("MakeQueryTable", {c_tables, "numbered", "ADD_VIRTUAL_KEY_FIELD", "#", "#", clause});
        const String columns = "lots.pid, @wkt, people.name, deeds.person, deeds.pid";
        EXPECT_EQ(ReadGrid("all", columns), ReadGrid("numbered", columns)) << clause;
        EXPECT_EQ(ReadGrid("all", columns), ReadGrid("all", columns)) << clause;
        EXPECT_EQ(Run("GetCount", {"all"}).Output("row_count"), std::to_string(count)) << clause;
    }
    // A selection is kept by row id, so a table made without a key cannot take one.
    EXPECT_EQ(Try("SelectLayerByAttribute", {"all"}).ErrorId(), 339);
}

TEST_F(MakeQueryTable, UsesAKeyAsIdOnlyIfItTellsTheRowsApart) {
    // Limited to ann, each lot appears once and its pid can serve as the id; the rows then come in
    // the order of the key, 20 before 30.
    Run("MakeQueryTable", {c_tables, "keyed", "USE_KEY_FIELDS", "lots.pid", "#", c_join + " AND age = 40"});
    EXPECT_EQ(ReadColumn("keyed", "@oid"), (Values{20, 30}));
    Run("CopyFeatures", {"keyed", "in_memory/copy"});
    EXPECT_EQ(ReadColumn("in_memory/copy", "lots_pid"), (Values{20, 30}));
    // Bob's deed brings lot 30 in twice, so pid no longer tells the rows apart and they are
    // numbered from 1 in the order they are found.
    Run("MakeQueryTable", {c_tables, "keyed", "USE_KEY_FIELDS", "lots.pid", "#", c_join});
    EXPECT_EQ(ReadGrid("keyed", "@oid, lots.pid"), (Grid{{1, 30}, {2, 30}, {3, 20}}));

    // The first table's own ids, which it gives in their order, repeat where one of its rows is joined twice.
    const String id = "lots." + *OpenTable("city.gpkg/lots")->GetFields().NameOf(FieldType::Oid);
    Run("MakeQueryTable", {c_tables, "keyed", "USE_KEY_FIELDS", id, "#", c_join});
    EXPECT_EQ(ReadGrid("keyed", "@oid, lots.pid"), (Grid{{1, 30}, {2, 30}, {3, 20}}));
    Run("MakeQueryTable", {c_tables, "keyed", "USE_KEY_FIELDS", id, "#", c_join + " AND age = 40"});
    EXPECT_EQ(ReadGrid("keyed", "@oid, lots.pid"), (Grid{{1, 30}, {2, 20}}));
    AutoEditSession edit(OpenTable("city.gpkg/deeds"));
    // Giving bob's deed to ann joins the first lot twice under a definition that was accepted with
    // the lot's id as key. Reading must now fail, for two rows would carry the same id.
    edit.SetValue(3, edit.GetTable().FieldIndex("person"), "ann");
    edit.Commit();
    EXPECT_THAT(Try("CopyRows", {"keyed", "in_memory/copy"}).ErrorText(), testing::HasSubstr("no longer tells"));
}

TEST_F(MakeQueryTable, GivesEachRowTheSameIdOnEveryReadWhereTheKeysComeInAnyOrder) {
    // More rows than are read again at once, with codes in no order, each code once.
    constexpr int c_rows = 20011;
    Grid rows;
    // 7919 and 20011 have no common factor, so the remainders take each value from 0 to 20010 once
    // and the codes run through 1 to 20011 in mixed order: 1, 7920, 15839, 3747 and so on.
    for (int i = 0; i < c_rows; ++i)
        rows.push_back({static_cast<int64_t>(i) * 7919 % c_rows + 1, i % 3});
    MakeTable("big.gpkg/t", "code LONG, kind LONG", rows);
    MakeTable("big.gpkg/l", "kind LONG, label TEXT 5", {{0, "a"}, {1, "b"}});
    const String id = "t." + *OpenTable("big.gpkg/t")->GetFields().NameOf(FieldType::Oid);
    Grid joined;
    // Works out the expected join without the tool. Kind 2 has no label, so a third of the rows
    // drop out.
    for (int i = 0; i < c_rows; ++i) {
        if (i % 3 < 2)
            joined.push_back({i + 1, rows[i][0], i % 3 == 0 ? "a" : "b"});
    }
    const auto byCode = [](Grid grid) {
        std::ranges::sort(grid, {}, [](const Values& row) { return row[1].ToInteger(); });
        return grid;
    };
    // Each row's id: that of one of its columns, or its number.
    const auto withIds = [](Grid grid, std::optional<size_t> column) {
        // Puts the id in front of each row, which moves the code from place 1 to place 2, where
        // the check of the selection looks for it. With no column given, the rows are numbered
        // from 1 in their present order.
        for (int64_t number = 0; Values & row : grid)
            row.insert(row.begin(), column ? row[*column] : Variant(++number));
        return grid;
    };
    const String columns = "@oid, " + id + ", t.code, l.label";
    // Only the key on t.code changes the order of the rows, to that of the codes. The other three
    // come in the order of the first table's ids.
    const std::tuple<String, String, Grid> cases[] = {
        {"USE_KEY_FIELDS", "t.code", withIds(byCode(joined), 1)},
        {"USE_KEY_FIELDS", id, withIds(joined, 0)},
        {"ADD_VIRTUAL_KEY_FIELD", "#", withIds(joined, std::nullopt)},
        {"NO_KEY_FIELD", "#", withIds(joined, std::nullopt)},
    };
    for (const auto& [option, key, expected] : cases) {
        Run("MakeQueryTable", {"big.gpkg/t;big.gpkg/l", "q", option, key, "#", "t.kind = l.kind"});
        const Grid read = ReadGrid("q", columns);
        EXPECT_EQ(read, expected) << option << ' ' << key;
        EXPECT_EQ(ReadGrid("q", columns), read) << option << ' ' << key;
        EXPECT_EQ(Run("GetCount", {"q"}).Output("row_count"), std::to_string(expected.size())) << option << ' ' << key;
        // The table without a key cannot be selected from, so its checks end here.
        if (option == "NO_KEY_FIELD")
            continue;
        Run("SelectLayerByAttribute", {"q", "#", "t.code <= 5000"});
        Grid selected = expected;
        // Filters the expected rows without touching their ids, so a selected row must keep the id
        // it had in the full table.
        std::erase_if(selected, [](const Values& row) { return row[2].ToInteger() > 5000; });
        EXPECT_EQ(Run("GetCount", {"q"}).Output("row_count"), std::to_string(selected.size())) << option << ' ' << key;
        EXPECT_EQ(ReadGrid("q", columns), selected) << option << ' ' << key;
    }
}

TEST_F(MakeQueryTable, KeepsTheNumbersOfRowsAsTheirTablesChange) {
    Run("MakeQueryTable", {c_tables, "numbered", "ADD_VIRTUAL_KEY_FIELD", "#", "#", c_join});
    const String columns = "@oid, lots.pid, deeds.person";
    EXPECT_EQ(ReadGrid("numbered", columns), (Grid{{1, 30, "ann"}, {2, 30, "bob"}, {3, 20, "ann"}}));
    // Each change is committed in a session of its own, so the query table is read between two
    // finished states of deeds.
    const auto edit = [&](const std::function<void(AutoEditSession&)>& change) {
        AutoEditSession session(OpenTable("city.gpkg/deeds"));
        change(session);
        session.Commit();
    };
    // Ann's first deed now joins the first lot: a new combination, numbered after the others, though it may be found
    // before them.
    edit([](AutoEditSession& deeds) {
        deeds.Delete(2);
        deeds.SetValue(1, deeds.GetTable().FieldIndex("pid"), 30);
    });
    // Number 1 went with the deleted deed and number 3 with the pid that changed. Neither is given
    // to the new combination, which becomes 4.
    EXPECT_EQ(ReadGrid("numbered", columns), (Grid{{2, 30, "bob"}, {4, 30, "ann"}}));
    EXPECT_EQ(Run("GetCount", {"numbered"}).Output("row_count"), "2");
    // As it was, it has its number again.
    edit([](AutoEditSession& deeds) { deeds.SetValue(1, deeds.GetTable().FieldIndex("pid"), 20); });
    EXPECT_EQ(ReadGrid("numbered", columns), (Grid{{2, 30, "bob"}, {3, 20, "ann"}}));
}

TEST_F(MakeQueryTable, TellsTheTablesOfADatabaseApartByTheirOwners) {
    // Two users of the database each own a table called lots, so the bare name does not settle
    // which is meant.
    const TestDatabase archive("archive.brv"), database;
    const String old = archive.User() + ".lots";
    // The query runs on the other user's connection, which can read this table only after both
    // grants, on the schema and on the table.
    archive.Sql(Format("CREATE TABLE lots (pid int, was text); INSERT INTO lots VALUES (1, 'farm'), (2, 'wood');"
                       "GRANT USAGE ON SCHEMA {} TO PUBLIC; GRANT SELECT ON lots TO PUBLIC",
                       archive.User()));
    database.Sql("CREATE TABLE lots (pid int, use text); INSERT INTO lots VALUES (2, 'shop')");
    // Of the two old lots only number 2 has a partner. The field use exists in one of the two
    // tables, so lots.use can be found without its owner, while pid is in both and needs it.
    Run("MakeQueryTable", {"db.brv/lots;db.brv/" + old, "changes", "USE_KEY_FIELDS", old + ".pid", "was;lots.use",
                           Format("{}.pid = {}.lots.pid AND lots.use <> was", old, database.User())});
    Run("CopyRows", {"changes", "in_memory/copy"});
    EXPECT_EQ(ReadGrid("in_memory/copy", Format("{}_lots_was, {}_lots_use", archive.User(), database.User())),
              (Grid{{"wood", "shop"}}));
    // In a database the part before the dot is kept as an owner and not cut off like a file
    // extension.
    EXPECT_THAT(Run("SelectData", {"db.brv", "past.roads"}).Output("out_dataelement_derived"),
                testing::EndsWith("past.roads"));
}

TEST_F(MakeQueryTable, ComparesAndJoinsTheIdsOfItsTablesAsTheirNumbers) {
    const String id = "lots." + *OpenTable("city.gpkg/lots")->GetFields().NameOf(FieldType::Oid);
    // The ids are 1, 2 and 3, so the three conditions let through one, two and three lots.
    const std::pair<String, size_t> cases[] = {{id + " = 1", 1}, {id + " <= 2", 2}, {id + " > 0", 3}};
    for (const auto& [clause, count] : cases) {
        Run("MakeQueryTable", {"city.gpkg/lots", "by_id", "ADD_VIRTUAL_KEY_FIELD", "#", "#", clause});
        EXPECT_EQ(Run("GetCount", {"by_id"}).Output("row_count"), std::to_string(count)) << clause;
    }

    // A database table's primary key is its id.
    const TestDatabase database;
    // Boroughs have the codes 1 to 5 and notes 2 to 6, so four match. In notes the code is the
    // primary key, so a plain number is joined to a row id.
    database.Sql("CREATE TABLE boroughs (gid serial PRIMARY KEY, code int); INSERT INTO boroughs (code) "
                 "SELECT i FROM generate_series(1, 5) i; CREATE TABLE notes (code int PRIMARY KEY, note text); "
                 "INSERT INTO notes SELECT i, 'n' || i FROM generate_series(2, 6) i");
    Run("MakeQueryTable",
        {"db.brv/boroughs;db.brv/notes", "noted", "ADD_VIRTUAL_KEY_FIELD", "#", "#", "boroughs.code = notes.code"});
    EXPECT_EQ(ReadColumn("noted", "notes.note"), (Values{"n2", "n3", "n4", "n5"}));
}

TEST_F(MakeQueryTable, RefusesWhatItCannotJoin) {
    MakeFeatures("city.gpkg/wells", "", {{"POINT (0 0)"}});
    MakeTable("loose.dbf", "pid LONG", {{1}});
    // Each call differs in what makes it impossible: tables from different places, a table outside
    // a database, two tables with shapes, an output name that matches an existing table but for
    // case, a field that is no field name, and a pid that is in both lots and deeds.
    EXPECT_EQ(Try("MakeQueryTable", {"city.gpkg/deeds;loose.dbf"}).ErrorId(), 152);
    EXPECT_EQ(Try("MakeQueryTable", {"city.gpkg/lots;loose.dbf"}).ErrorId(), 501);
    EXPECT_EQ(Try("MakeQueryTable", {"loose.dbf"}).ErrorId(), 55);
    EXPECT_EQ(Try("MakeQueryTable", {"city.gpkg/lots;city.gpkg/wells"}).ErrorId(), 311);
    EXPECT_EQ(Try("MakeQueryTable", {c_tables, "WELLS"}).ErrorId(), 498);
    EXPECT_EQ(Try("MakeQueryTable", {c_tables, "--in_field='age FROM people --'"}).ErrorId(), 728);
    EXPECT_EQ(Try("MakeQueryTable", {c_tables, "--where_clause=pid = 1"}).ErrorId(), 358);
    // A refused call must not leave a half-made layer in the session.
    EXPECT_TRUE(LayerStore::Session().All().empty());
}

using SelectData = ToolTest;

TEST_F(SelectData, FindsAChildOrNamesANewOne) {
    CreateWorkspace("city.gpkg")
        ->Offers<FeatureDatasets>()
        ->CreateFeatureDataset("transport", SpatialReference::FromEpsg(32633));
    MakeFeatures("city.gpkg/transport/roads", "", {{"POINT (0 0)"}});
    // With no child given, the feature dataset is found. An existing child is matched without
    // regard to case and returned in its stored spelling. A new name is fitted to its container: a
    // GeoPackage drops .shp, while a folder adds it unless another extension such as .dbf is
    // given.
    const String cases[][3] = {{"city.gpkg", "#", "city.gpkg/transport"},
                               {"city.gpkg", "Transport/ROADS", "city.gpkg/transport/roads"},
                               {"city.gpkg", "parcels.shp", "city.gpkg/parcels"},
                               {".", "city.gpkg/transport/roads", "city.gpkg/transport/roads"},
                               {".", "parcels", "/parcels.shp"},
                               {".", "parcels.dbf", "/parcels.dbf"}};
    for (const auto& [container, child, ending] : cases)
        EXPECT_THAT(Run("SelectData", {container, child}).Output("out_dataelement_derived"), testing::EndsWith(ending));
    // A child must lie inside its container, so a path that climbs out of it is refused.
    EXPECT_FALSE(Try("SelectData", {".", "../parcels"}).ok);
}

}  // namespace
}  // namespace kessaline
