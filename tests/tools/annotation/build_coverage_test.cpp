#include <filesystem>

#include "host/data/catalog.h"
#include "platform/class_registry.h"
#include "support/tool_test.h"
#include "tools/annotation/build_coverage_feature_class_name.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class BuildCoverage : public ToolTest {
protected:
    BuildCoverage() {
        // Two squares side by side, and one apart.
        MakeFeatures("in.gpkg/parcels", "name TEXT 12, rank LONG",
                     {{"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", "west", 7},
                      {"POLYGON ((1 0, 2 0, 2 1, 1 1, 1 0))", "east", 9},
                      {"POLYGON ((3 0, 4 0, 4 1, 3 1, 3 0))", "far", 3}});
        MakeFeatures("in.gpkg/roads", "kind TEXT 8", {{"LINESTRING (0 0, 2 2)", "a"}, {"LINESTRING (0 2, 2 0)", "b"}});
        MakeFeatures("in.gpkg/wells", "depth DOUBLE", {{"POINT (5 5)", 12.5}, {"POINT (6 5)", 3.0}});
    }
};

TEST_F(BuildCoverage, PolygonsBecomePolygonsWithLabelsAndArcsThatKnowTheirSides) {
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON", "parcels"});
    EXPECT_EQ(GPCatalogPath(sandbox / "parcels").Format(), DataFormat::Coverage);
    EXPECT_EQ(ReadGrid("parcels/PAL", "NAME, RANK, AREA, PARCELS-ID"),
              (Grid{{"west", 7, 1.0, 1}, {"east", 9, 1.0, 2}, {"far", 3, 1.0, 3}}));
    EXPECT_EQ(ReadGrid("parcels/PAL", "@area"), (Grid{{1.0}, {1.0}, {1.0}}));
    // The border between the two squares has one on each side; the others have the universe (1) on their left.
    Grid arcs = ReadGrid("parcels/ARC", "LPOLY_, RPOLY_, @length");
    std::ranges::sort(arcs);
    EXPECT_EQ(arcs, (Grid{{1, 2, 3.0}, {1, 3, 3.0}, {1, 4, 4.0}, {3, 2, 1.0}}));
    EXPECT_EQ(ReadGrid("parcels/LAB", "NAME, @wkt"),
              (Grid{{"west", "POINT (0.5 0.5)"}, {"east", "POINT (1.5 0.5)"}, {"far", "POINT (3.5 0.5)"}}));
    EXPECT_EQ(OpenTable("parcels/PAL")->GetSpatialReference().EpsgCode(), 32633);
}

TEST_F(BuildCoverage, LinesThatBoundNoPolygonStayArcsWithTheirAttributes) {
    MakeFeatures("in.gpkg/paths", "kind TEXT 8",
                 {{"LINESTRING (0.2 0.2, 0.6 0.6)", "inside"},
                  {"LINESTRING (5 5, 6 6)", "outside"},
                  {"LINESTRING (1.5 -0.5, 1.5 1.5)", "across"}});
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/paths ARC", "paths"});
    // The line across the east square splits it; its ends outside stay, and meet the border at its nodes.
    EXPECT_EQ(ReadGrid("paths/PAL", "NAME"), (Grid{{"west"}, {"east"}, {"east"}, {"far"}}));
    Grid within = ReadGrid("paths/ARC", "KIND, LPOLY_, RPOLY_, @wkt");
    std::erase_if(within, [](const Values& arc) { return arc[0] == ""; });
    EXPECT_EQ(within, (Grid{{"inside", 2, 2, "LINESTRING (0.2 0.2, 0.6 0.6)"},
                            {"outside", 1, 1, "LINESTRING (5 5, 6 6)"},
                            {"across", 1, 1, "LINESTRING (1.5 -0.5, 1.5 0)"},
                            {"across", 1, 1, "LINESTRING (1.5 1, 1.5 1.5)"}}));
}

TEST_F(BuildCoverage, LinesBecomeArcsBetweenNodes) {
    for (const char* precision : {"DOUBLE", "SINGLE"}) {
        const String cover = Format("roads_{}", ToLower(precision));
        Run("BuildCoverage", {"in.gpkg/roads ARC", cover, "#", precision});
        Grid arcs = ReadGrid(cover + "/ARC", "KIND, FNODE_, TNODE_, @wkt");
        EXPECT_EQ(arcs, (Grid{{"a", 1, 2, "LINESTRING (0 0, 1 1)"},
                              {"a", 2, 3, "LINESTRING (1 1, 2 2)"},
                              {"b", 4, 2, "LINESTRING (0 2, 1 1)"},
                              {"b", 2, 5, "LINESTRING (1 1, 2 0)"}}))
            << precision;
    }
}

TEST_F(BuildCoverage, PointsBecomePointsWithTheirAttributes) {
    Run("BuildCoverage", {"in.gpkg/wells", "wells"});
    EXPECT_EQ(ReadGrid("wells/LAB", "DEPTH, WELLS-ID, @wkt"),
              (Grid{{12.5, 1, "POINT (5 5)"}, {3.0, 2, "POINT (6 5)"}}));
}

TEST_F(BuildCoverage, ValidationFillsKeywordsByShapeAndRefusesWhatCannotBe) {
    const ToolResult defaulted = Try("BuildCoverage", {"in.gpkg/roads;in.gpkg/wells", "x"});
    EXPECT_EQ(defaulted["in_features"].value.Text(), "in.gpkg/roads ROUTE;in.gpkg/wells POINT");

    struct Case {
        const char* rows;
        int error;
    };
    for (const Case& c : {
             Case{"in.gpkg/roads POLYGON", 320},
             Case{"in.gpkg/roads route", 994},  // lower case passes validation; routes are not built yet
             Case{"in.gpkg/roads ARC;in.gpkg/roads ARC", 66},
             Case{"in.gpkg/parcels POLYGON;in.gpkg/parcels POLYGON;in.gpkg/roads ARC;in.gpkg/roads ARC", 69},
             Case{"in.gpkg/wells POINT;in.gpkg/parcels REGION", 64},
             Case{"in.gpkg/wells LABEL;in.gpkg/wells LABEL", 681},
         })
        EXPECT_EQ(Try("BuildCoverage", {c.rows, "checked"}).ErrorId(), c.error) << c.rows;
    EXPECT_FALSE(fs::exists("checked"));
}

TEST_F(BuildCoverage, OverlappingPolygonsBecomeRegionsOfThePolygonsTheyCover) {
    MakeFeatures("in.gpkg/zones", "zone TEXT 4",
                 {{"POLYGON ((0 0, 1.5 0, 1.5 1, 0 1, 0 0))", "A"}, {"POLYGON ((1 0, 4 0, 4 1, 1 1, 1 0))", "B"}});
    Run("BuildCoverage", {"in.gpkg/zones", "zoned"});  // REGION by default
    // The overlap is a polygon of its own, in both regions.
    EXPECT_EQ(ReadGrid("zoned/PAL", "AREA"), (Grid{{1.0}, {0.5}, {2.5}}));
    EXPECT_EQ(ReadGrid("zoned/zones", "ZONE, AREA, PERIMETER, ZONES-ID, @area"),
              (Grid{{"A", 1.5, 5.0, 1, 1.5}, {"B", 3.0, 8.0, 2, 3.0}}));
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/zones REGION;in.gpkg/zones REGION", "both"});
    EXPECT_EQ(ReadGrid("both/zones1", "ZONE"), (Grid{{"A"}, {"B"}}));
    EXPECT_EQ(ReadGrid("both/PAL", "NAME"), (Grid{{"west"}, {"east"}, {"east"}, {""}, {"far"}}));
}

TEST_F(BuildCoverage, LabelsWithPolygonsPlaceThePolygonsLabels) {
    MakeFeatures("in.gpkg/marks", "tag TEXT 4", {{"POINT (0.2 0.8)", "m"}});
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/marks LABEL", "marked"});
    EXPECT_EQ(ReadGrid("marked/LAB", "NAME, @wkt")[0], (Values{"west", "POINT (0.2 0.8)"}));
}

TEST_F(BuildCoverage, RefusesWideTablesAndWarnsOfWideTexts) {
    String fields;
    for (int i = 0; i < 101; ++i)
        fields += Format("{}f{} LONG", i ? ", " : "", i);
    MakeFeatures("in.gpkg/wide", fields, {{"POINT (0 0)"}});
    EXPECT_EQ(Try("BuildCoverage", {"in.gpkg/wide POINT", "wide"}).ErrorId(), 1125);

    MakeFeatures("in.gpkg/notes", "memo TEXT 321, short TEXT 320", {{"POINT (0 0)", String(321, 'x'), "y"}});
    const ToolResult result = Run("BuildCoverage", {"in.gpkg/notes POINT", "notes"});
    EXPECT_TRUE(result.Warned(536)) << result.Log();
    EXPECT_EQ(std::ranges::count_if(result.messages, [](const GPMessage& m) { return m.id == 536; }), 1);
    EXPECT_EQ(ReadColumn("notes/LAB", "MEMO")[0].Text().size(), 320);
}

TEST_F(BuildCoverage, ReplacesAWholeCoverageOnlyWhenAllowed) {
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON", "cover"});
    EXPECT_EQ(Try("BuildCoverage", {"in.gpkg/wells POINT", "cover"}).ErrorId(), 258);
    environment.overwriteOutputs = true;
    Run("BuildCoverage", {"in.gpkg/wells POINT", "cover"});
    EXPECT_FALSE(fs::exists("cover/pal.adf"));
    EXPECT_EQ(ReadGrid("cover/LAB", "DEPTH"), (Grid{{12.5}, {3.0}}));
    // The other coverage's tables stay in the shared info folder.
    Run("BuildCoverage", {"in.gpkg/roads ARC", "other"});
    EXPECT_EQ(ReadGrid("cover/LAB", "DEPTH"), (Grid{{12.5}, {3.0}}));
    EXPECT_EQ(Try("BuildCoverage", {"in.gpkg/roads ARC", "2roads"}).ErrorId(), 997);
}

TEST_F(BuildCoverage, NothingToBuildWarnsOfAnEmptyCoverage) {
    MakeLayer("none", "in.gpkg/roads", "kind = 'z'");
    const ToolResult result = Run("BuildCoverage", {"none ARC", "empty"});
    EXPECT_TRUE(result.Warned(117)) << result.Log();
    EXPECT_TRUE(fs::exists("empty/tol.adf"));
}

TEST(BuildCoverageFeatureClassName, StartsEmptyAndKeepsWhatItIsGiven) {
    const ClassDescription* described = ClassRegistry::Process().Find("GPBuildCoverageFeatureClassName");
    ASSERT_NE(described, nullptr);
    const auto name = AfCreateInstance<IBuildCoverageFeatureClassName2>(described->classId);
    int32_t type = -1;
    String text = "x";
    TablePtr table;
    Value value;
    LayerPtr layer;
    EXPECT_EQ(name->get_FeatureClassType(&type), S_OK);
    EXPECT_EQ(name->get_Name(&text), S_OK);
    EXPECT_EQ(name->get_FeatureClass(&table), S_OK);
    EXPECT_EQ(name->get_InputLayer(&layer), S_OK);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(layer, nullptr);
    EXPECT_EQ(name->get_Name(nullptr), E_POINTER);
    name->put_FeatureClassType(51);
    name->put_Name("parcels_north");
    name->get_FeatureClassType(&type);
    name->get_Name(&text);
    EXPECT_EQ(type, 51);
    EXPECT_EQ(text, "parcels_north");
}

}  // namespace
}  // namespace kessaline
