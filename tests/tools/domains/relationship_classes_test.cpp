#include "host/data/catalog.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using RelationshipClassTools = ToolTest;

RelationshipClass ClassOf(StringView workspace, StringView name) {
    return *OpenWorkspace(workspace)->Offers<RelationshipClasses>()->FindClass(name);
}

class RelationshipClassesIn : public ToolTest, public testing::WithParamInterface<const char*> {};

TEST_P(RelationshipClassesIn, ACompositeClassTakesTheRowsOfItsOriginsWithThem) {
    const String workspace = GetParam();
    MakeTable(workspace + "/parcels", "parcel LONG, use TEXT", {{101, "housing"}, {102, "shop"}});
    MakeTable(workspace + "/owners", "parcel LONG, owner TEXT", {{101, "Ada"}, {101, "Jon"}, {102, "Eva"}});
    const ToolResult created =
        Run("CreateRelationshipClass", {workspace + "/parcels", workspace + "/owners", "#", "composite", "#", "#", "#",
                                        "ONE_TO_MANY", "#", "parcel", "parcel"});
    EXPECT_EQ(GPCatalogPath(created.Output("out_relationship_class")).GetFile(), "parcels_owners");
    const RelationshipClass relation = ClassOf(workspace, "parcels_owners");
    EXPECT_EQ(relation.forwardLabel, "owners");
    EXPECT_EQ(relation.backwardLabel, "parcels");
    EXPECT_TRUE(relation.composite);
    EXPECT_EQ(relation.cardinality, Cardinality::OneToMany);
    EXPECT_FALSE(created["destination_primary_key"].enabled);

    Run("MakeTableView", {workspace + "/parcels", "shops", "parcel = 102"});
    Run("DeleteRows", {"shops"});
    EXPECT_EQ(ReadGrid(workspace + "/owners", "owner"), (Grid{{"Ada"}, {"Jon"}}));

    Run("CreateRelationshipClass",
        {workspace + "/parcels", workspace + "/owners", workspace + "/holdings", "SIMPLE", "held", "holder", "BOTH",
         "MANY_TO_MANY", "ATTRIBUTED", "parcel", "parcel_id", "owner", "owner_name"});
    EXPECT_EQ(ReadGrid(workspace + "/holdings", "parcel_id, owner_name"), Grid{});
    EXPECT_EQ(ClassOf(workspace, "holdings").notification, Notification::Both);
    Run("Delete", {workspace + "/parcels"});
    EXPECT_TRUE(OpenWorkspace(workspace)->Offers<RelationshipClasses>()->Classes().empty());
    EXPECT_FALSE(DatasetExists(workspace + "/holdings"));
}

TEST_P(RelationshipClassesIn, ATableOfPairsBecomesTheTableOfAClass) {
    const String workspace = GetParam();
    MakeTable(workspace + "/parcels", "parcel LONG", {{101}, {102}});
    MakeTable(workspace + "/owners", "name TEXT", {{"Ada"}, {"Jon"}});
    MakeTable(workspace + "/shares", "parcel LONG, owner TEXT, share DOUBLE, note TEXT",
              {{101, "Ada", 0.5, "x"}, {101, "Jon", 0.5, "y"}, {102, "Jon", 1.0, "z"}});
    Run("MakeTableView", {workspace + "/shares", "some", "share = 1"});
    const StringArray call = {workspace + "/parcels",
                              workspace + "/owners",
                              workspace + "/holdings",
                              "SIMPLE",
                              "#",
                              "#",
                              "#",
                              "MANY_TO_MANY",
                              "some",
                              "share",
                              "parcel",
                              "parcel",
                              "name",
                              "owner"};
    Run("TableToRelationshipClass", call);
    EXPECT_EQ(ReadGrid(workspace + "/holdings", "parcel, owner, share"),
              (Grid{{101, "Ada", 0.5}, {101, "Jon", 0.5}, {102, "Jon", 1.0}}))
        << "every row, with both keys";
    EXPECT_TRUE(ClassOf(workspace, "holdings").attributed);

    StringArray missing = call;
    missing[2] = workspace + "/other";
    missing[9] = "share;size";
    EXPECT_EQ(Try("TableToRelationshipClass", missing).ErrorId(), 728);
    missing[9] = "share";
    missing[13] = "holder";
    EXPECT_NE(Try("TableToRelationshipClass", missing).ErrorId(), 0);
    EXPECT_FALSE(DatasetExists(workspace + "/other")) << "all or none";
}

INSTANTIATE_TEST_SUITE_P(, RelationshipClassesIn, testing::Values("city.gpkg", "city.gdb", "in_memory"));

TEST_F(RelationshipClassTools, BadInputIsRefusedAndChangesNothing) {
    MakeTable("city.gpkg/parcels", "parcel LONG, use TEXT", {{101, "housing"}});
    MakeTable("city.gpkg/owners", "parcel LONG, owner TEXT", {{101, "Ada"}});
    MakeTable("other.gpkg/owners", "parcel LONG", {{101}});
    MakeTable("loose.dbf", "parcel LONG", {{101}});
    const std::pair<StringArray, int> cases[] = {
        {{"city.gpkg/parcels", "other.gpkg/owners", "#", "SIMPLE", "#", "#", "#", "#", "#", "parcel", "parcel"}, 139},
        {{"city.gpkg/parcels", "city.gpkg/owners", "other.gpkg/x", "SIMPLE", "#", "#", "#", "#", "#", "parcel",
          "parcel"},
         177},
        {{"city.gpkg/parcels", "city.gpkg/owners", "#", "SIMPLE", "#", "#", "#", "ONE_TO_ONE", "#", "parcel", "owner"},
         0},
        {{"loose.dbf", "loose.dbf", "#", "SIMPLE", "#", "#", "#", "#", "#", "parcel", "parcel"}, 0},
    };
    for (const auto& [values, id] : cases) {
        const ToolResult result = Try("CreateRelationshipClass", values);
        EXPECT_FALSE(result.ok) << Join(values, " ");
        if (id != 0) {
            EXPECT_EQ(result.ErrorId(), id) << Join(values, " ") << ": " << result.ErrorText();
        }
    }
    EXPECT_TRUE(OpenWorkspace("city.gpkg")->Offers<RelationshipClasses>()->Classes().empty());
}

}  // namespace
}  // namespace kessaline
