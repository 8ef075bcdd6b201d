/*
 * Runs the tools that delete and alter fields and that add and remove attribute indexes, then
 * reads the tables again to see what changed. SetUp gives each test two rows in a GeoPackage
 * feature class and in a shapefile, and a table without rows, since what may change depends on the
 * store and on whether rows exist. Steps within a test often build on the ones before, so their
 * order matters.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::ElementsAre;

class SchemaChanges : public ToolTest {
protected:
    void SetUp() override {
        for (const String& path : {roads, String("roads.shp")})
            MakeFeatures(path, "name TEXT 10, lanes LONG, width DOUBLE",
                         {{"POINT (0 0)", "a", 2, 7.5}, {"POINT (1 0)", "b", 2, 6}});
        MakeTable(empty, "name TEXT 10", {});
    }

    // Opens the table anew and returns a copy, so each call sees the schema as the last tool left
    // it. The name must exist, as its index is used unchecked.
    static Field FieldOf(StringView path, StringView name) {
        const TablePtr table = OpenTable(path);
        return table->GetFields()[table->FieldIndex(name)];
    }

    // Gives each index as name(fields), such as by_both(lanes,name), so that the order of the
    // fields is checked too.
    static StringArray AttributeIndexes(StringView path) {
        StringArray indexes;
        for (const TableIndex& index : OpenTable(path)->Indexes()) {
            if (!index.spatial)
                indexes.push_back(Format("{}({})", index.name, Join(index.fields, ",")));
        }
        return indexes;
    }

    const String roads = "city.gpkg/roads", empty = "city.gpkg/empty";
};

TEST_F(SchemaChanges, DeleteFieldSkipsMissingFieldsAndRefusesRequiredOnes) {
    for (const String& path : {roads, String("roads.shp")}) {
        EXPECT_EQ(Try("DeleteField", {path, "nothing;name;Shape"}).ErrorId(), 1334);
        // NAME repeats name in other letters, which must not make the call fail.
        const ToolResult deleted = Run("DeleteField", {path, "name;nothing;width;NAME"});
        EXPECT_TRUE(deleted.Warned(728));
        // As its parameters are checked and as it runs, it names the table as it was given.
        EXPECT_THAT(deleted.Log(), testing::AllOf(testing::HasSubstr(Format("There is no field nothing in {}.", path)),
                                                  testing::Not(testing::HasSubstr("nothing in /"))));
        EXPECT_EQ(ReadGrid(path, FieldNames(path)), (Grid{{2}, {2}}));
    }
}

TEST_F(SchemaChanges, AlterFieldRenamesAndKeepsTheValues) {
    // The space in the new name becomes an underscore, with a warning.
    EXPECT_TRUE(Run("AlterField", {roads, "name", "road name", "Name of the road"}).Warned(304));
    EXPECT_EQ(ReadColumn(roads, "road_name"), (Values{"a", "b"}));
    EXPECT_EQ(FieldOf(roads, "road_name").alias, "Name of the road");
    Run("AlterField", {roads, "road_name", "--clear_field_alias=true"});
    EXPECT_EQ(FieldOf(roads, "road_name").alias, "");
    Run("AlterField", {roads, "OBJECTID", "#", "Number"});
}

TEST_F(SchemaChanges, LayersFollowARenamedField) {
    // Both the query and the field list of the layer use name. Had the query kept the old name,
    // the single row a could not be read below.
    MakeLayer("first", roads, "name = 'a'").fieldInfo.entries = {{"name", "label"}};
    Run("AlterField", {roads, "name", "title"});
    EXPECT_EQ(FieldNames("first"), "label,lanes,width");
    EXPECT_EQ(ReadColumn("first", "label"), Values{"a"});
}

TEST_F(SchemaChanges, AlterFieldChangesTheDefinitionOnlyOfAnEmptyTable) {
    Run("AlterField", {empty, "name", "--field_length=30", "--field_is_nullable=NON_NULLABLE"});
    EXPECT_EQ(FieldOf(empty, "name"),
              (Field{.name = "name", .type = FieldType::Text, .length = 30, .nullable = false}));
    Run("AlterField", {empty, "name", "--field_type=DOUBLE"});
    EXPECT_EQ(FieldOf(empty, "name").type, FieldType::Double);
    // With rows present a new length is dropped with a warning, while a new type or nullability is
    // refused, as the next test shows.
    EXPECT_TRUE(Run("AlterField", {roads, "name", "--field_length=30"}).Warned(1624));
    EXPECT_EQ(FieldOf(roads, "name").length, 10);
}

TEST_F(SchemaChanges, AlterFieldRefusals) {
    const std::pair<StringArray, int> cases[] = {
        {{"roads.shp", "name", "title"}, 664},
        {{roads, "name", "1st"}, 310},
        {{roads, "name", String(32, 'n')}, 313},
        {{roads, "name", "--new_field_alias=A", "--clear_field_alias=true"}, 1656},
        {{roads, "name", "--field_type=LONG"}, 1658},
        {{roads, "name", "--field_is_nullable=NON_NULLABLE"}, 1625},
        {{roads, "name", "lanes", "Alias"}, 1600},
        {{roads, "Shape", "outline"}, 1600},
        {{empty, "OBJECTID", "--field_type=TEXT"}, 1623},
    };
    const Fields before = OpenTable(roads)->GetFields();
    for (const auto& [values, error] : cases)
        EXPECT_EQ(Try("AlterField", values).ErrorId(), error) << Join(values, " ");
    EXPECT_EQ(OpenTable(roads)->GetFields(), before);
}

TEST_F(SchemaChanges, IndexesOfADatabaseHaveNames) {
    EXPECT_EQ(Try("AddAttributeIndex", {roads, "name"}).ErrorId(), 530);
    // Both rows have 2 lanes, so a unique index fails; the pairs (2, a) and (2, b) differ, so the
    // next one succeeds.
    EXPECT_FALSE(Try("AddAttributeIndex", {roads, "lanes", "by_lanes", "UNIQUE"}).ok);
    Run("AddAttributeIndex", {roads, "lanes;name", "by_both", "UNIQUE"});
    EXPECT_EQ(Try("AddAttributeIndex", {roads, "width", "BY_BOTH"}).ErrorId(), 800);
    EXPECT_THAT(AttributeIndexes(roads), ElementsAre("by_both(lanes,name)"));

    // One unknown name refuses the whole call, so by_both is still there to be removed next.
    EXPECT_EQ(Try("RemoveAttributeIndex", {roads, "by_both;other"}).ErrorId(), 800);
    Run("RemoveAttributeIndex", {roads, "BY_BOTH"});
    EXPECT_THAT(AttributeIndexes(roads), testing::IsEmpty());
}

TEST_F(SchemaChanges, FilesGetAnIndexForEachFieldOrNone) {
    Run("AddAttributeIndex", {"roads.shp", "name;lanes"});
    // As name already has an index, the call is refused and width gets none either: only that of
    // lanes is left at the end.
    EXPECT_FALSE(Try("AddAttributeIndex", {"roads.shp", "name;width"}).ok);
    Run("RemoveAttributeIndex", {"roads.shp", "name"});
    EXPECT_THAT(AttributeIndexes("roads.shp"), ElementsAre("lanes(lanes)"));
}

}  // namespace
}  // namespace kessaline
