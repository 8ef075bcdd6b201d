#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class DatabaseFeatureDatasets : public ToolTest {
protected:
    String Catalogue() const {
        return database.Sql("SELECT string_agg(kind || ' ' || name || ' ' || (definition->>'srid') || ' ' || "
                            "(definition->'members')::text, '; ' ORDER BY name) FROM kessaline.catalogue");
    }

    const TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(DatabaseFeatureDatasets, AreRowsOfTheCatalogueThatGroupPlainTables) {
    Run("CreateFeatureDataset", {"db.brv", "Transport", "EPSG:25832"});
    MakeFeatures("db.brv/transport/roads", "name TEXT", {{"LINESTRING (0 0, 1 1)", "a"}}, "EPSG:25832");
    MakeFeatures("db.brv/parks", "", {{"POINT (1 1)"}});
    const String user = database.User();
    EXPECT_EQ(Catalogue(), Format("FeatureDataset transport 25832 [\"{}.roads\"]", user));
    EXPECT_TRUE(Describe("db.brv/transport")->Is(DatasetKind::FeatureDataset));
    EXPECT_EQ(Describe("db.brv/transport")->schema.geometry.spatialReference.EpsgCode(), 25832);
    EXPECT_EQ(ListChildren("db.brv/transport").size(), 1);
    EXPECT_EQ(ReadColumn("db.brv/transport/roads", "name"), Values{"a"});
    EXPECT_EQ(ReadColumn("db.brv/roads", "name"), Values{"a"});
    EXPECT_EQ(database.Sql("SELECT name FROM roads"), "a");

    Run("Rename", {"db.brv/transport", "traffic"});
    Run("Rename", {"db.brv/traffic/roads", "streets"});
    EXPECT_EQ(Catalogue(), Format("FeatureDataset traffic 25832 [\"{}.streets\"]", user));
    EXPECT_EQ(ReadColumn("db.brv/traffic/streets", "name"), Values{"a"});

    Run("Delete", {"db.brv/traffic"});
    EXPECT_EQ(database.Sql("SELECT count(*) FROM kessaline.catalogue"), "0");
    EXPECT_EQ(database.Sql("SELECT string_agg(relname, ',') FROM pg_class WHERE relname IN ('streets', 'parks')"),
              "parks");
}

TEST_F(DatabaseFeatureDatasets, EveryUserMakesThemAndChangesOnlyItsOwn) {
    Run("CreateFeatureDataset", {"db.brv", "transport", "EPSG:25832"});
    const OtherLogin other(database, "other", "other.brv");
    Run("CreateFeatureDataset", {"other.brv", "survey", "EPSG:25832"});
    Run("Rename", {"other.brv/survey", "surveys"});
    for (const StringArray& call :
         {StringArray{"Rename", "other.brv/transport", "traffic"}, StringArray{"Delete", "other.brv/transport"}}) {
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(refused.ok) << call[0];
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr(Format("The feature dataset transport was made by {}, and only {} may change "
                                              "it: the user {} of this connection may not.",
                                              database.User(), database.User(), other.User())))
            << call[0];
    }
    EXPECT_EQ(database.Sql("SELECT string_agg(name || ' ' || owner, ', ' ORDER BY name) FROM kessaline.catalogue"),
              Format("surveys {}, transport {}", other.User(), database.User()));
    Run("Delete", {"db.brv/transport"});
}

TEST_F(DatabaseFeatureDatasets, ADeletedMemberLeavesItsGroup) {
    Run("CreateFeatureDataset", {"db.brv", "transport", "EPSG:25832"});
    MakeFeatures("db.brv/transport/roads", "", {{"LINESTRING (0 0, 1 1)"}}, "EPSG:25832");
    MakeFeatures("db.brv/transport/rails", "", {{"LINESTRING (0 0, 1 1)"}}, "EPSG:25832");
    Run("Delete", {"db.brv/transport/roads"});
    EXPECT_EQ(Catalogue(), Format("FeatureDataset transport 25832 [\"{}.rails\"]", database.User()));
    EXPECT_EQ(Try("CreateFeatureDataset", {"db.brv", "transport"}).ErrorId(), 258);
}

}  // namespace
}  // namespace kessaline
