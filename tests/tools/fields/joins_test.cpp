/*
 * Tests JoinField, which copies fields of matching rows into a table for good, and AddJoin and
 * RemoveJoin, which attach a table to a layer and detach it. Results of JoinField are mostly read
 * from the changed table by its path, those of AddJoin through the layer's name. The shared tables
 * hold the awkward keys: numbers against texts, a key that occurs twice on both sides, and nulls
 * on both sides. Larger tests add tables of thousands of rows and values at the limits of their
 * types.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::ElementsAre;

class Joins : public ToolTest {
protected:
    void SetUp() override {
        // The first lot's name is the text "name", the same as the field, so that a query whose
        // field names are rewritten can show that it leaves texts alone.
        MakeFeatures(lots, "code LONG, name TEXT 20",
                     {{"POINT (0 0)", 10, "name"},
                      {"POINT (1 0)", 9, "b"},
                      {"POINT (2 0)", null, "c"},
                      {"POINT (3 0)", 10, "d"}});
        MakeTable(owners, "code TEXT 4, name TEXT 20, age LONG",
                  {{"9", "Ada", 36}, {"10", "Bo", 50}, {"10", "Cy", 7}, {null, "Di", 1}});
        MakeTable("ages.dbf", "age LONG, label TEXT 9", {{36, "young"}});
    }

    const String lots = "city.gpkg/lots", owners = "in_memory/owners";
};

TEST_F(Joins, JoinFieldMatchesNumbersWithTextsAndTakesTheFirstRow) {
    Run("JoinField", {lots, "code", owners, "code"});
    // Names that the table has already get _1 added, the key's included; age is free and stays as
    // it is.
    EXPECT_EQ(FieldNames(lots), "code,name,code_1,name_1,age");
    // Code 10 occurs twice among the owners, and the first, Bo, is taken for both lots that have
    // it. A null key matches nothing, not even the owner whose code is null, so c does not get Di.
    EXPECT_EQ(ReadGrid(lots, "name, name_1, age"),
              (Grid{{"name", "Bo", 50}, {"b", "Ada", 36}, {"c", null, null}, {"d", "Bo", 50}}));
}

TEST_F(Joins, JoinFieldFindsEveryKeyOfAJoinTableOfThousandsOfRows) {
    // Keys as texts, each twice with the first to count, and nulls among them, so that the index grows several times.
    constexpr int c_keys = 5000;
    Grid parts, orders;
    // The keys run downwards here and upwards in the orders, so matching rows by their position
    // would give wrong values.
    for (int key = c_keys - 1; key >= 0; --key) {
        parts.push_back({Format("p{}", key), key});
        // The second row of a key has the stock negated, so taking the last match in place of the
        // first would show as a negative number.
        parts.push_back({Format("p{}", key), -key});
        parts.push_back({null, 1});
    }
    // The last 100 orders, p5000 to p5099, have no part and must stay null.
    for (int key = 0; key < c_keys + 100; ++key)
        orders.push_back({Format("p{}", key)});
    MakeTable("in_memory/parts", "part TEXT 8, stock LONG", parts);
    MakeTable("in_memory/orders", "part TEXT 8", orders);

    Run("JoinField", {"in_memory/orders", "part", "in_memory/parts", "part", "stock"});
    Values expected;
    for (int key = 0; key < c_keys + 100; ++key)
        expected.push_back(key < c_keys ? Variant(key) : null);
    EXPECT_EQ(ReadColumn("in_memory/orders", "stock"), expected);
}

TEST_F(Joins, JoinFieldMatchesWholeNumbersByValueWhetherTheyFillTheirRangeOrNot) {
    // Keys 1 to 3,000 fill their range, and keys a thousand apart do not: both match alike, the first row of a key
    // counting, and a key beyond them all, between them, or with a fraction matches nothing, in a table that is
    // changed row by row and in one that is changed by one statement.
    for (const StringView place : {"in_memory", "asks.gpkg"}) {
        for (const int step : {1, 1000}) {
            const String codes = Format("in_memory/codes{}", step), asks = Format("{}/asks{}", place, step);
            // The codes are inserted in front of these two rows, so the table ends with them: c5
            // comes before "second" and is the row that counts for key 5.
            Grid rows{{5 * step, "second"}, {null, "none"}};
            for (int code = 1; code <= 3000; ++code)
                rows.insert(rows.begin(), {code * step, Format("c{}", code)});
            MakeTable(codes, "code LONG, label TEXT 9", rows);
            MakeTable(asks, "code DOUBLE",
                      {{5.0 * step}, {3000.0 * step}, {3001.0 * step}, {0}, {step + 0.5}, {null}, {17.0 * step}});
            Run("JoinField", {asks, "code", codes, "code", "label"});
            EXPECT_EQ(ReadColumn(asks, "label"), (Values{"c5", "c3000", null, null, null, null, "c17"})) << asks;
        }
    }
}

TEST_F(Joins, JoinedValuesComeBackAsTheyWereWhateverTheirKindAndSize) {
    // The rows of a join table are kept packed: numbers of either sign and of every size, reals, dates, nulls, and
    // texts empty, short and longer than a byte can count come back as they were, the key among them, whether the key
    // is kept as the value itself or in another form (a whole real as a whole number, a number as a text).
    const String longKey(300, 'k'), accented = Join(StringArray(70, "é"), "");
    // The two ends of the signed 64-bit range, which would not survive a passage through a double.
    const Variant day = *DateTime::Parse("2024-03-01 12:30"), most = std::numeric_limits<int64_t>::max(),
                  least = std::numeric_limits<int64_t>::min();
    // The numbers lie at or beside the limits of small sizes: -64 and 63 end the range of 7 signed
    // bits, 128 and -129 are just outside that of 8. The text accented has 70 characters but 140
    // bytes in UTF-8.
    MakeTable("city.gpkg/kinds", "key TEXT 400, big BIGINTEGER, n LONG, r DOUBLE, day DATE, note TEXT 400",
              {{"a", most, 0, -0.5, day, ""},
               {"", least, -1, 1e300, null, accented},
               {longKey, -64, 63, 5.0, null, null},
               {"ü", 128, -129, 3.0, day, "z"}});
    MakeTable("city.gpkg/asks", "key TEXT 400", {{"ü"}, {longKey}, {""}, {"a"}, {"b"}});
    // The key is also asked for as a value, and arrives as key_1. The empty text matches the empty
    // key, so it is not treated as a null; "b" has no match and gets nulls throughout.
    Run("JoinField", {"city.gpkg/asks", "key", "city.gpkg/kinds", "key", "key;big;n;r;day;note"});
    EXPECT_EQ(ReadGrid("city.gpkg/asks", "key_1, big, n, r, day, note"), (Grid{{"ü", 128, -129, 3.0, day, "z"},
                                                                               {longKey, -64, 63, 5.0, null, null},
                                                                               {"", least, -1, 1e300, null, accented},
                                                                               {"a", most, 0, -0.5, day, ""},
                                                                               {null, null, null, null, null, null}}));

    MakeTable("in_memory/reals", "r DOUBLE", {{5.0}, {3.0}, {-0.5}, {5.5}});
    Run("JoinField", {"in_memory/reals", "r", "city.gpkg/kinds", "r", "r;n"});
    EXPECT_EQ(ReadGrid("in_memory/reals", "r_1, n"), (Grid{{5.0, 63}, {3.0, -129}, {-0.5, 0}, {null, null}}));

    MakeTable("in_memory/texts", "n TEXT 8", {{"63"}, {"-1"}, {"-129"}, {"7"}});
    // The texts match numbers, "63" the LONG 63, and the values returned are the numbers.
    Run("JoinField", {"in_memory/texts", "n", "city.gpkg/kinds", "n", "n;big"});
    EXPECT_EQ(ReadGrid("in_memory/texts", "n_1, big"), (Grid{{63, -64}, {-1, least}, {-129, 128}, {null, null}}));
    Run("MakeTableView", {"in_memory/texts", "numbers"});
    Run("AddJoin", {"numbers", "n", "city.gpkg/kinds", "n"});
    // The kind is checked apart from the value: a number that was matched as a text must not come
    // back as one.
    for (const Values& row : ReadGrid("numbers", "kinds.n, kinds.r"))
        EXPECT_TRUE(row[0].IsNull() || row[0].GetKind() == Variant::Kind::Integer) << row[0].ToText();
    Run("MakeTableView", {"in_memory/reals", "reals"});
    Run("AddJoin", {"reals", "r", "city.gpkg/kinds", "r"});
    // Likewise a whole real such as 5.0 must come back as a real and not as an integer.
    for (const Values& row : ReadGrid("reals", "kinds.r"))
        EXPECT_TRUE(row[0].IsNull() || row[0].GetKind() == Variant::Kind::Real) << row[0].ToText();

    // A join copied from one .gpkg into another takes its values from the same rows.
    Run("MakeTableView", {"city.gpkg/asks", "view"});
    Run("AddJoin", {"view", "key", "city.gpkg/kinds", "key"});
    Run("CopyRows", {"view", "copy.gpkg/joined"});
    EXPECT_EQ(ReadGrid("copy.gpkg/joined", "kinds_key, kinds_big, kinds_n, kinds_day, kinds_note"),
              (Grid{{"ü", 128, -129, day, "z"},
                    {longKey, -64, 63, null, null},
                    {"", least, -1, null, accented},
                    {"a", most, 0, day, ""},
                    {null, null, null, null, null}}));
}

TEST_F(Joins, JoinFieldGivesRowsWithoutAMatchTheDefaultsOfTheNewFields) {
    // Also rows whose keys lie beyond every key of the join table, which are changed all the same.
    MakeTable("city.gpkg/codes", "code LONG, label TEXT 9", {{1, "one"}, {2, "two"}});
    // The default is set on the join table's field, and goes with the field when it is added to
    // the other table.
    Run("AssignDefaultToField", {"city.gpkg/codes", "label", "none"});
    MakeTable("city.gpkg/asks", "code LONG", {{2}, {7}, {null}, {-1}});
    Run("JoinField", {"city.gpkg/asks", "code", "city.gpkg/codes", "code", "label"});
    EXPECT_EQ(ReadColumn("city.gpkg/asks", "label"), (Values{"two", "none", "none", "none"}));
}

TEST_F(Joins, JoinFieldHonoursBothViewsAndWarnsOfMissingFields) {
    MakeLayer("some", lots, "name <> 'd'");
    MakeLayer("children", owners, "age < 18");
    // The unknown field brings the warning but does not stop the run. Of the rest, age is added
    // once though listed twice, and OBJECTID is not added.
    EXPECT_TRUE(Run("JoinField", {"some", "code", "children", "code", "nothing;age;OBJECTID;age"}).Warned(728));
    EXPECT_EQ(FieldNames(lots), "code,name,age");
    // The view of the owners leaves out Bo and Ada, so code 10 finds Cy with 7 and code 9 finds
    // nobody. Lot d also has code 10, but lies outside the layer's query and is not filled.
    EXPECT_EQ(ReadColumn(lots, "age"), (Values{7, null, null, null}));
}

TEST_F(Joins, JoinFieldFillsTheSelectedRowsOfALayerAlone) {
    MakeTable("city.gpkg/owners", "code LONG, name TEXT 20", {{9, "Ada"}, {10, "Bo"}});
    // The first lot has code 10 like the fourth, so its null at the end shows that a row outside
    // the layer is not filled even when its key matches.
    Layer& layer = MakeLayer("chosen", lots, "name <> 'name'");
    const Values ids = ReadColumn(lots, "@oid");
    layer.selection = IdSet({ids[1].Integer(), ids[2].Integer(), ids[3].Integer()});
    MakeLayer("bo", "city.gpkg/owners", "name = 'Bo'");
    Run("JoinField", {"chosen", "code", "bo", "code", "name"});
    // The query and the selection choose rows 2 to 4; row 4 alone has a key that the join's view holds.
    EXPECT_EQ(ReadColumn(lots, "name_1"), (Values{null, null, null, "Bo"}));
}

TEST_F(Joins, JoinFieldJoinsAFileToItselfUnderShortNames) {
    MakeTable("staff.dbf", "id LONG, boss LONG, first_name TEXT 9", {{1, 2, "Ada"}, {2, 3, "Bo"}});
    Run("JoinField", {"staff.dbf", "boss", "staff.dbf", "id", "first_name"});
    // A .dbf field name has at most 10 characters, which first_name fills, so it is cut to
    // first_na to make room for _1. Bo's boss 3 is not in the table, and the unmatched text reads
    // back as empty.
    EXPECT_EQ(ReadGrid("staff.dbf", "first_name, first_na_1"), (Grid{{"Ada", "Bo"}, {"Bo", ""}}));
}

TEST_F(Joins, AddJoinQualifiesNamesButNotTexts) {
    Layer& layer = MakeLayer("view", lots, "name IN ('name', 'b')");
    layer.fieldInfo.entries = {{"name", "title"}};
    layer.renderer = {"class breaks", {"code"}, "gone"};
    MakeLayer("adults", owners, "[age] > 40").fieldInfo.entries = {{.field = "age", .visible = false}};

    EXPECT_TRUE(Run("AddJoin", {"view", "code", "adults", "code"}).Warned(970));
    // Field names are qualified in either way of writing them, bare or in brackets, while the text
    // 'name' is kept. Each query has its own parentheses, so an OR inside one cannot reach into
    // the other.
    EXPECT_EQ(layer.definitionQuery, "( \"lots.name\" IN ('name', 'b') )\r\n AND \r\n( \"owners.age\" > 40 )");
    // Lot b passes its own query, but its owner Ada is 36 and fails the other, so one row is left.
    // The title given to the field still works behind the table's name.
    EXPECT_EQ(ReadGrid("view", "lots.title, owners.name"), (Grid{{"name", "Bo"}}));
    EXPECT_FALSE(layer.fieldInfo.Of("owners.age").visible);
    EXPECT_THAT(layer.renderer.fields, ElementsAre("lots.code"));
    // The renderer's normalization field names no field of the table, so it is cleared, while code
    // is carried over as lots.code.
    EXPECT_EQ(layer.renderer.normalizationField, "");

    // Removing the join restores the short names in the query, the title and the renderer. Lot b
    // is back, as the owners' query has gone with the join.
    Run("RemoveJoin", {"view"});
    EXPECT_EQ(ReadColumn("view", "title"), (Values{"name", "b"}));
    EXPECT_THAT(layer.renderer.fields, ElementsAre("code"));
}

TEST_F(Joins, TheSameJoinIsNotAddedTwice) {
    const Layer& layer = MakeLayer("view", lots);
    Run("AddJoin", {"view", "code", owners, "code"});
    const TablePtr joined = layer.table;
    // The key is now written with its table's name, and the join is still recognized as the one
    // present. The comparison below is of pointers: the layer keeps the same table object.
    EXPECT_TRUE(Run("AddJoin", {"view", "lots.code", owners, "code"}).Warned(990));
    EXPECT_EQ(layer.table, joined);
}

TEST_F(Joins, RemovingAJoinRemovesThoseOutsideIt) {
    // With "#" a feature layer loses only its last join, leaving two sources, whereas a table view
    // loses both and is a plain table with none. A name may differ in case. Removing owners also
    // takes away ages, which is joined through owners.age.
    const struct {
        LayerKind kind;
        String name;
        size_t sourcesLeft;
    } cases[] = {{LayerKind::FeatureLayer, "#", 2},
                 {LayerKind::TableView, "#", 0},
                 {LayerKind::TableView, "AGES.dbf", 2},
                 {LayerKind::FeatureLayer, "owners", 0}};
    for (const auto& [kind, name, sourcesLeft] : cases) {
        Layer& layer = MakeLayer("view", lots);
        layer.kind = kind;
        Run("AddJoin", {"view", "code", owners, "code"});
        Run("AddJoin", {"view", "owners.age", "ages.dbf", "age", "KEEP_COMMON"});
        // KEEP_COMMON leaves the one lot whose owner's age, 36, is in ages.dbf.
        EXPECT_EQ(ReadGrid("view", "lots.name, ages.label"), (Grid{{"b", "young"}}));
        // An unknown name is refused, and the joins must still be there for the removal that
        // follows.
        EXPECT_FALSE(Try("RemoveJoin", {"view", "nothing"}).ok);
        Run("RemoveJoin", {"view", name});
        EXPECT_EQ(layer.table->Sources().size(), sourcesLeft) << name;
        // The lots that KEEP_COMMON hid are back whichever join was named, since the outer join is
        // gone in each case.
        EXPECT_EQ(ReadColumn("view", "@oid").size(), 4) << name;
    }
}

TEST_F(Joins, NoSuccessWithoutAJoinMadeOrRemoved) {
    MakeLayer("view", lots);
    // A path to a table is not a layer, so there is nothing to hold the join, and the run fails
    // instead of passing without effect.
    EXPECT_EQ(Try("AddJoin", {lots, "code", owners, "code"}).ErrorId(), 229);
    EXPECT_EQ(Try("RemoveJoin", {"view"}).ErrorId(), 229);
}

}  // namespace
}  // namespace kessaline
