/*
 * Gives a second account narrow rights on a table and runs tools through its connection file,
 * while the owner's connection shows what really happened. In one test the account has SELECT
 * alone, and each edit must fail with a message and leave no trace. In the other it has full
 * rights on the rows that a policy admits, and Append must keep to that policy.
 */
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// An account that may only look at the roads of another, in the same database.
class ViewerAccess : public ToolTest {
protected:
    ViewerAccess() {
        MakeFeatures("db.brv/roads", "name TEXT 20, lanes LONG",
                     {{"LINESTRING (0 0, 100 0)", "high", 2}, {"LINESTRING (0 10, 100 10)", "low", 1}});
        // PostgreSQL asks for both rights: without USAGE on the schema, SELECT on the table is of
        // no use.
        owner.Sql(
            Format("GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT ON {0}.roads TO {1}", owner.User(), viewer.User()));
        roads = Format("viewer.brv/{}.roads", owner.User());
    }

    TestDatabase owner{"db.brv"}, viewer{"viewer.brv"};
    String roads;
};

TEST_F(ViewerAccess, CanReadButNoToolChangesWhatItMayOnlyView) {
    // Reading has to work first, or the failures below could come from a bad path or connection.
    EXPECT_EQ(Run("GetCount", {roads}).Output("row_count"), "2");
    const Grid before = ReadGrid("db.brv/roads", "@wkt, name, lanes");
    const String fields = FieldNames("db.brv/roads");

    MakeFeatures("in_memory/more", "name TEXT 20, lanes LONG", {{"LINESTRING (0 20, 100 20)", "new", 3}});
    const StringArray calls[] = {
        {"CalculateField", roads, "lanes", "7"},
        {"AddField", roads, "width", "DOUBLE"},
        {"DeleteField", roads, "lanes"},
        {"DeleteFeatures", roads},
        {"DeleteRows", roads},
        {"TruncateTable", roads},
        {"Append", "in_memory/more", roads, "NO_TEST"},
        {"Densify", roads, "DISTANCE", "10"},
    };
    // The table is compared after each call, not once at the end, so that a change is tied to the
    // tool that made it.
    for (const StringArray& call : calls) {
        const StringArray values(call.begin() + 1, call.end());
        const ToolResult result = Try(call.front(), values);
        EXPECT_FALSE(result.ok) << call.front();
        EXPECT_FALSE(result.ErrorText().empty()) << call.front();
        EXPECT_EQ(ReadGrid("db.brv/roads", "@wkt, name, lanes"), before) << call.front();
        EXPECT_EQ(FieldNames("db.brv/roads"), fields) << call.front();
    }
}

TEST_F(ViewerAccess, AppendsIntoATableWhosePoliciesHoldForItWhatTheyAdmit) {
    // The policy has no WITH CHECK, so PostgreSQL applies its USING test to inserted rows too. The
    // table's owner is exempt from it and can thus count all rows and insert one of its own. USAGE
    // on the sequence allows nextval but not setval.
    owner.Sql(Format("CREATE TABLE {0}.own (id serial PRIMARY KEY, owner_name text, g geometry(Point, 4326)); "
                     "ALTER TABLE {0}.own ENABLE ROW LEVEL SECURITY; "
                     "CREATE POLICY mine ON {0}.own FOR ALL USING (owner_name = current_user); "
                     "GRANT SELECT, INSERT, UPDATE, DELETE ON {0}.own TO {1}; "
                     "GRANT USAGE ON SEQUENCE {0}.own_id_seq TO {1}",
                     owner.User(), viewer.User()));
    const String own = Format("viewer.brv/{}.own", owner.User());
    MakeFeatures("in_memory/mine", "owner_name TEXT 40",
                 {{"POINT (1 1)", viewer.User()}, {"POINT (1 2)", viewer.User()}, {"POINT (1 3)", viewer.User()}},
                 "EPSG:4326");
    Run("Append", {"in_memory/mine", own, "NO_TEST"});
    EXPECT_EQ(owner.Sql(Format("SELECT id, owner_name, ST_AsText(g) FROM {}.own ORDER BY id", owner.User())),
              Format("1|{0}|POINT(1 1)\n2|{0}|POINT(1 2)\n3|{0}|POINT(1 3)", viewer.User()));
    // The role may take ids but not set the sequence: it is left after the ids that the rows took.
    EXPECT_EQ(owner.Sql(Format("INSERT INTO {}.own (owner_name) VALUES ('owner') RETURNING id", owner.User())), "4");

    // A row that the policy does not admit fails the run, and none of its rows go in.
    MakeFeatures("in_memory/theirs", "owner_name TEXT 40", {{"POINT (2 2)", viewer.User()}, {"POINT (3 3)", "other"}},
                 "EPSG:4326");
    // The policy admits the first row but not the second, whose owner_name is other. The count
    // stays at 4: three appended rows and the one that the owner inserted.
    EXPECT_FALSE(Try("Append", {"in_memory/theirs", own, "NO_TEST"}).ok);
    EXPECT_EQ(owner.Sql(Format("SELECT count(*) FROM {}.own", owner.User())), "4");
}

}  // namespace
}  // namespace kessaline
