/*
 * Numbers the rows of a PostgreSQL table through a layer and then by path, and checks with plain
 * SQL that rows inserted afterwards are numbered too.
 */
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class AddIncrementingIDField : public ToolTest {
protected:
    AddIncrementingIDField() { database.Sql("CREATE TABLE plain (name text); INSERT INTO plain VALUES ('a'), ('b')"); }

    TestDatabase database;
};

TEST_F(AddIncrementingIDField, NumbersPresentAndLaterRowsAndMakesTheTableEditable) {
    MakeLayer("view", "db.brv/plain");
    EXPECT_EQ(Run("AddIncrementingIDField", {"view"}).Output("out_table"), "view");
    database.Sql("INSERT INTO plain (name) VALUES ('c')");
    Run("CalculateField", {"view", "name", "[name] & [OBJECTID]"});
    EXPECT_EQ(database.Sql("SELECT objectid, name FROM plain ORDER BY 1"), "1|a1\n2|b2\n3|c3");

    // A second numbering may stand beside objectid, with a warning. The space, quote, semicolon,
    // space and two dashes of the given name become one underscore each.
    EXPECT_TRUE(Run("AddIncrementingIDField", {"db.brv/plain", "my id\"; --"}).Warned(304));
    EXPECT_EQ(ReadColumn("db.brv/plain", "my_id_____"), (Values{1, 2, 3}));
}

TEST_F(AddIncrementingIDField, Refuses) {
    MakeTable("local.gpkg/t", "name TEXT", {});
    MakeTable("db.brv/registered", "name TEXT", {});
    const std::pair<StringArray, int> cases[] = {
        {{"local.gpkg/t", "id"}, 186},  {{"db.brv/registered", "id"}, 152},        {{"db.brv/plain", "1ID"}, 310},
        {{"db.brv/plain", "NAME"}, 13}, {{"db.brv/plain", String(256, 'x')}, 313},
    };
    for (const auto& [values, id] : cases)
        EXPECT_EQ(Try("AddIncrementingIDField", values).ErrorId(), id) << values[0] << ' ' << values[1];
    // The column list is as it was after the refusals, so no refused run left a column behind.
    // NAME is refused though it differs from name in case alone.
    EXPECT_EQ(FieldNames("db.brv/plain"), "name");
}

}  // namespace
}  // namespace kessaline
