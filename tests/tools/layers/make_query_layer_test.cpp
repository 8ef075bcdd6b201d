/*
 * Runs MakeQueryLayer on SQL queries over one small table and checks the layer q that it leaves in
 * the session. The fixture fills the table anew for each test, and Made fetches the layer for a
 * look at its properties. The rows are read back through ReadGrid and ReadColumn, either from the
 * layer itself or from a copy of it.
 */
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

class MakeQueryLayer : public ToolTest {
protected:
    // The ids are inserted as 30, 10, 20, so neither the order of the rows nor that of the names
    // is the order of the ids. The line from (0, 0) to (3, 4) is 5 long.
    MakeQueryLayer() {
        database.Sql("CREATE TABLE things (size float8, id int PRIMARY KEY, name text, g geometry);"
                     "INSERT INTO things VALUES (1.5, 30, 'c', 'SRID=32633;POINT (3 3)'), "
                     "(2.5, 10, 'b', 'SRID=32633;LINESTRING (0 0, 3 4)'), (3.5, 20, 'a', 'SRID=32633;POINT (2 2)')");
    }

    // A run must have made q before this is called, as the result of Find is dereferenced
    // unchecked.
    static const Layer& Made() { return *LayerStore::Session().Find("q"); }

    TestDatabase database;
};

TEST_F(MakeQueryLayer, DerivesWhatIsNotGivenAndStaysLive) {
    // The line break ends the SQL comment. Were it lost, the WHERE would belong to the comment and
    // row 10, the line, would come too.
    const ToolResult result = Run("MakeQueryLayer", {"db.brv", "q", "SELECT * FROM things -- all\r\nWHERE id > 10;"});
    EXPECT_THAT(result["oid_fields"].domain.Names(),
                testing::ElementsAre("id (Long Integer, Not nullable)", "name (Text, Nullable)"));
    EXPECT_EQ(result.Output("shape_type"), "POINT");
    EXPECT_EQ(result.Output("srid"), "32633");
    EXPECT_EQ(result.Output("out_layer"), "q");
    EXPECT_EQ(Made().table->GetSpatialReference().EpsgCode(), 32633);
    database.Sql("UPDATE things SET name = 'new' WHERE id = 30");
    EXPECT_EQ(ReadGrid("q", "@oid, name, @wkt"), (Grid{{20, "a", "POINT (2 2)"}, {30, "new", "POINT (3 3)"}}));

    Run("CopyFeatures", {"q", "db.brv/copied"});
    // Row 20 comes before row 30, though 30 was inserted first.
    EXPECT_EQ(ReadColumn("db.brv/copied", "size"), (Values{3.5, 1.5}));
    environment.overwriteOutputs = true;
    // Even with overwriting allowed, the table that the layer reads cannot be the output.
    EXPECT_EQ(Try("CopyFeatures", {"q", "db.brv/things"}).ErrorId(), 670);
}

TEST_F(MakeQueryLayer, ACopyKeepsTheFieldThatIdentifiesTheRows) {
    // The sums exceed 32 bits, so the copy must hold them as 64-bit integers.
    Run("MakeQueryLayer", {"db.brv", "q", "SELECT id + 5000000000 AS code FROM things WHERE id < 30"});
    Run("CopyRows", {"q", "out.gpkg/t"});
    EXPECT_EQ(ReadColumn("out.gpkg/t", "code"), (Values{int64_t{5000000010}, int64_t{5000000020}}));
}

TEST_F(MakeQueryLayer, TheUsersChoicesHold) {
    Run("MakeQueryLayer", {"db.brv", "q", "SELECT * FROM things", "NAME;id", "polyline", "25833"});
    // The chosen type keeps only the line. Its object id is 2, not 1, so the numbering counts the
    // points left out.
    EXPECT_EQ(ReadGrid("q", "@oid, id, @length"), (Grid{{2, 10, 5}}));
    EXPECT_EQ(Made().table->GetSpatialReference().EpsgCode(), 25833);
}

TEST_F(MakeQueryLayer, AQueryWithoutShapesGivesATableView) {
    const ToolResult result =
        Run("MakeQueryLayer",
            {"db.brv", "q", "SELECT a.name, b.id, b.name FROM things a LEFT JOIN things b ON b.id = a.id + 20"});
    EXPECT_EQ(Made().kind, LayerKind::TableView);
    EXPECT_FALSE(result["shape_type"].enabled);
    Run("CopyRows", {"q", "out.gpkg/t"});
    // Only 10 + 20 meets an id, that of row c; the others join to nulls. The second column called
    // name becomes name_1.
    EXPECT_EQ(ReadGrid("out.gpkg/t", "name, id, name_1"), (Grid{{"a", null, null}, {"b", 30, "c"}, {"c", null, null}}));
}

TEST_F(MakeQueryLayer, ShapesOfNoKnownTypeAreTakenForPoints) {
    const ToolResult result = Run("MakeQueryLayer", {"db.brv", "q", "SELECT * FROM things WHERE false"});
    EXPECT_EQ(result.Output("srid"), "");
    EXPECT_EQ(Made().table->ShapeType(), GeometryType::Point);
    // Without a row there is no SRID to derive: the parameter stays empty and the layer takes
    // 4269.
    EXPECT_EQ(Made().table->GetSpatialReference().EpsgCode(), 4269);
}

TEST_F(MakeQueryLayer, RefusesAndLeavesTheOldLayer) {
    Run("MakeQueryLayer", {"db.brv", "q", "SELECT 1 AS one"});
    EXPECT_EQ(Try("MakeQueryLayer", {"db.brv", "q", "SELECT 2 AS two"}).ErrorId(), 1005);
    environment.overwriteOutputs = true;
    const std::tuple<StringArray, int, StringView> cases[] = {
        {{".", "q", "SELECT 1"}, 368, ".brv"},
        {{"db.brv", "q", "SELECT * FROM nothing"}, 358, "\"nothing\" does not exist"},
        {{"db.brv", "q", "DELETE FROM things RETURNING id"}, 358, "SQL expression is invalid."},
        {{"db.brv", "q", "SELECT size FROM things"}, 358, "No fields can be mapped to unique identifier."},
        {{"db.brv", "q", "SELECT * FROM things", "size"}, 800, "size"},
        {{"db.brv", "q", "SELECT * FROM things", "#", "#", "1; DROP TABLE things"}, 0, "SRID"},
    };
    for (const auto& [values, id, text] : cases) {
        const ToolResult result = Try("MakeQueryLayer", values);
        EXPECT_EQ(result.ErrorId(), id) << result.Log();
        EXPECT_THAT(result.ErrorText(), HasSubstr(text));
        // The first query gave the object id 1, so reading it shows that the old layer outlived
        // the refusal.
        EXPECT_EQ(ReadColumn("q", "@oid"), Values{1});
    }
    EXPECT_TRUE(Run("MakeQueryLayer", {"db.brv", "q", "SELECT 2 AS two"}).Warned(1005));
    EXPECT_EQ(ReadColumn("q", "@oid"), Values{2});
}

}  // namespace
}  // namespace kessaline
