#include <fstream>

#include "host/data/gpkg/sqlite.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// Parcels that overlap and leave a gap, in a feature dataset of a .gpkg, a .gdb or a database.
class TopologyTools : public ToolTest, public testing::WithParamInterface<const char*> {
protected:
    TopologyTools() {
        if (String(GetParam()) == "brv")
            m_database.emplace(TestDatabase::OwnDatabase(Workspace()));
        Run("CreateFeatureDataset", {Workspace(), "land", "EPSG:32633"});
        MakeFeatures(In("lots"), "name TEXT 8",
                     {{"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "a"},
                      {"POLYGON ((9 0, 20 0, 20 10, 9 10, 9 0))", "b"},
                      {"POLYGON ((30 0, 40 0, 40 10, 30 10, 30 0))", "c"}});
        Run("CreateTopology", {In(""), "checks", "0.001"});
        Run("AddFeatureClassToTopology", {Topology(), In("lots")});
    }

    String Workspace() const { return String("town.") + GetParam(); }
    String In(StringView name) const { return Workspace() + "/land" + (name.empty() ? "" : "/" + String(name)); }
    String Topology() const { return In("checks"); }

    /// The class name that errors give, which in a database names the owner.
    String Lots() const { return m_database ? m_database->User() + ".lots" : "lots"; }

    std::optional<TestDatabase> m_database;
};

INSTANTIATE_TEST_SUITE_P(Formats, TopologyTools, testing::Values("gpkg", "gdb", "brv"));

TEST_P(TopologyTools, ExportNamesTheFeaturesAndTheRuleOfEachError) {
    Run("AddRuleToTopology", {Topology(), "must not overlap (area)", In("lots")});
    Run("AddRuleToTopology", {Topology(), "Must Not Have Gaps (Area)", In("lots")});
    const ToolResult validated = Run("ValidateTopology", {Topology()});
    EXPECT_EQ(validated.Output("out_topology"), Topology());
    EXPECT_TRUE(Run("ValidateTopology", {Topology()}).Warned(1743));

    const ToolResult exported = Run("ExportTopologyErrors", {Topology(), In(""), "checks"});
    const String points = exported.Output("out_feature_class_points"),
                 lines = exported.Output("out_feature_class_lines"),
                 polygons = exported.Output("out_feature_class_polygons");
    EXPECT_EQ(polygons, In("checks_poly"));
    // Each output describes the class that it names, also where the other outputs were still to be committed.
    for (const char* output : {"out_feature_class_points", "out_feature_class_lines", "out_feature_class_polygons"}) {
        const auto* dataset = exported[output].value.As<DatasetValue>();
        ASSERT_NE(dataset, nullptr) << output;
        EXPECT_EQ(dataset->failure, "") << output;
        EXPECT_TRUE(dataset->element && dataset->element->Is(DatasetKind::FeatureClass)) << output;
    }
    const char* columns = "OriginObjectClassName, OriginObjectID, DestinationObjectClassName, DestinationObjectID, "
                          "RuleType, RuleDescription, isException, @area";
    EXPECT_EQ(ReadGrid(polygons, columns),
              (Grid{{Lots(), 1, Lots(), 2, "Must Not Overlap (Area)", "Must Not Overlap", 0, 10.0}}));
    EXPECT_EQ(ReadGrid(lines, "OriginObjectClassName, OriginObjectID, DestinationObjectClassName, "
                              "DestinationObjectID, RuleType, @length"),
              (Grid{{Lots(), null, "", null, "Must Not Have Gaps (Area)", 60.0},
                    {Lots(), null, "", null, "Must Not Have Gaps (Area)", 40.0}}));
    EXPECT_EQ(OpenTable(points)->Count(), 0);

    // Outputs that exist are refused unless they may be replaced.
    EXPECT_EQ(Try("ExportTopologyErrors", {Topology(), In(""), "checks"}).ErrorId(), 258);
}

TEST_P(TopologyTools, OneValidationOfTheFullExtentLeavesNoDirtyArea) {
    // Corners off the store's grid, which rounds the shapes but not every extent that it keeps.
    MakeFeatures(In("plots"), "",
                 {{"POLYGON ((0.00006 0.00006, 10.00006 0.00006, 10.00006 10.00006, 0.00006 10.00006, 0.00006 "
                   "0.00006))"}});
    Run("CreateTopology", {In(""), "fresh", "0.001"});
    Run("AddFeatureClassToTopology", {In("fresh"), In("plots")});
    Run("AddRuleToTopology", {In("fresh"), "Must Not Overlap (Area)", In("plots")});
    Run("ValidateTopology", {In("fresh")});
    EXPECT_EQ(OpenTable(In("fresh_DirtyAreas"))->Count(), 0);
}

TEST_P(TopologyTools, ARenamedTopologyValidatesIntoTablesOfItsNewName) {
    Run("AddRuleToTopology", {Topology(), "Must Not Overlap (Area)", In("lots")});
    Run("Rename", {Topology(), In("tz")});
    Run("ValidateTopology", {In("tz")});
    EXPECT_EQ(ReadGrid(In("tz_PolyErrors"), "OriginOID, DestOID, @area"), (Grid{{1, 2, 10.0}}));
    EXPECT_EQ(OpenTable(In("tz_DirtyAreas"))->Count(), 0);
    EXPECT_FALSE(DatasetExists(In("checks_DirtyAreas")));
    // A name that one of its tables would take is refused before anything is renamed.
    MakeFeatures(In("tq_DirtyAreas"), "", {{"POINT (0 0)"}});
    EXPECT_FALSE(Try("Rename", {In("tz"), In("tq")}).ok);
    EXPECT_TRUE(DatasetExists(In("tz_DirtyAreas")));
    Run("ValidateTopology", {In("tz")});
}

TEST_P(TopologyTools, ACopyUnderANumberedNameValidatesIntoTablesOfThatName) {
    Run("AddRuleToTopology", {Topology(), "Must Not Overlap (Area)", In("lots")});
    // Twice beside the original, so that the copies take "checks_1" and "checks_2".
    for (const char* name : {"copy", "again"}) {
        const String copy = Workspace() + '/' + name;
        Run("Copy", {In(""), copy});
        const String checks = copy + (String(name) == "copy" ? "/checks_1" : "/checks_2");
        Run("ValidateTopology", {checks});
        EXPECT_EQ(ReadGrid(checks + "_PolyErrors", "OriginOID, DestOID, @area"), (Grid{{1, 2, 10.0}})) << checks;
        EXPECT_EQ(OpenTable(checks + "_DirtyAreas")->Count(), 0) << checks;
    }
    // The original's tables are its own still.
    EXPECT_EQ(OpenTable(Topology() + "_PolyErrors")->Count(), 0);
    environment.overwriteOutputs = true;
    Run("Copy", {In(""), Workspace() + "/copy"});
    Run("ValidateTopology", {Workspace() + "/copy/checks_1"});
    Run("Delete", {Workspace() + "/copy"});
    EXPECT_FALSE(DatasetExists(Workspace() + "/copy/checks_1_PolyErrors"));
    // A class of a topology goes with it only, which is no want of a right.
    const ToolResult member = Try("Delete", {In("lots")});
    EXPECT_NE(member.ErrorId(), 1919) << member.Log();
    EXPECT_THAT(member.ErrorText(), testing::HasSubstr("belongs to"));
    // Nor do its rows all go at once, nor does another class take its place.
    EXPECT_EQ(Try("TruncateTable", {In("lots")}).ErrorId(), 1395);
    ASSERT_TRUE(environment.overwriteOutputs);
    MakeFeatures("in_memory/few", "name TEXT 8", {{"POLYGON ((50 0, 60 0, 60 10, 50 0))", "d"}}, "EPSG:32633");
    EXPECT_THAT(Try("CopyFeatures", {"in_memory/few", In("lots")}).ErrorText(), testing::HasSubstr("belongs to"));
    EXPECT_EQ(OpenTable(In("lots"))->Count(), 3);
}

TEST_P(TopologyTools, ACopyIntoADatabaseNamesItsClassesAsATopologyMadeThereDoes) {
    Run("AddRuleToTopology", {Topology(), "Must Not Overlap (Area)", In("lots")});
    Run("ValidateTopology", {Topology()});
    const TestDatabase other = TestDatabase::OwnDatabase("other.brv");
    Run("Copy", {In(""), "other.brv/copied"});
    const String copy = "other.brv/copied/checks", lots = other.User() + ".lots";
    const auto exported = [&](StringView name) {
        const String polygons =
            Run("ExportTopologyErrors", {copy, "other.brv/copied", String(name)}).Output("out_feature_class_polygons");
        return ReadGrid(polygons, "OriginObjectClassName, OriginObjectID, DestinationObjectClassName, "
                                  "DestinationObjectID, @area");
    };
    // Its errors as copied, and as validated there again.
    EXPECT_EQ(exported("copied"), (Grid{{lots, 1, lots, 2, 10.0}}));
    Run("ValidateTopology", {copy});
    EXPECT_EQ(ReadGrid(copy + "_PolyErrors", "OriginOID, DestOID, @area"), (Grid{{1, 2, 10.0}}));
    EXPECT_EQ(exported("validated"), (Grid{{lots, 1, lots, 2, 10.0}}));
    // Its rule and its class are removed from it by their names there.
    Run("RemoveRuleFromTopology", {copy, "Must Not Overlap (1)"});
    EXPECT_EQ(OpenTable(copy + "_PolyErrors")->Count(), 0);
    Run("RemoveFeatureClassFromTopology", {copy, lots});
}

TEST_P(TopologyTools, RulesAndClassesAreRemovedByTheirNames) {
    Run("AddRuleToTopology", {Topology(), "Must Not Overlap (Area)", In("lots")});
    EXPECT_EQ(Try("AddRuleToTopology", {Topology(), "Must Not Overlap (Area)", In("lots")}).ErrorId(), 1752);
    EXPECT_EQ(Try("AddRuleToTopology", {Topology(), "Must Not Overlap (Line)", In("lots")}).ErrorId(), 1750);
    EXPECT_EQ(Try("AddRuleToTopology", {Topology(), "Must Not Overlap (Area)", In("lots"), "big"}).ErrorId(), 1757);
    Run("ValidateTopology", {Topology()});

    // The rule is found by its text, in full and in its own case, which names its classes by their ids.
    for (const char* text : {"Must Not Overlap (2)", "must not overlap (1)", "Must Not Overlap  (1)"})
        EXPECT_EQ(Try("RemoveRuleFromTopology", {Topology(), text}).ErrorId(), 800) << text;
    // Without a rule given, the first of the topology's is chosen.
    const ToolResult removed = Run("RemoveRuleFromTopology", {Topology()});
    EXPECT_EQ(removed["in_rule"].value.Text(), "Must Not Overlap (1)");
    EXPECT_EQ(OpenTable(Topology() + "_PolyErrors")->Count(), 0);

    EXPECT_EQ(Try("SetClusterTolerance", {Topology(), "0.0000001"}).ErrorId(), 1744);
    Run("SetClusterTolerance", {Topology(), "0.01"});
    // Without a class given, the first of the topology's is chosen.
    EXPECT_THAT(Run("RemoveFeatureClassFromTopology", {Topology()})["in_featureclass"].value.Text(),
                testing::EndsWith("lots"));
    EXPECT_EQ(Try("AddFeatureClassToTopology", {Topology(), In("lots"), "0"}).ErrorId(), 1748);
}

TEST_P(TopologyTools, ARuleOfASubtypeHoldsForItsFeaturesOnly) {
    if (String(GetParam()) != "gpkg")
        GTEST_SKIP() << "Only a .gpkg and in_memory keep subtypes.";
    MakeFeatures(In("plots"), "kind LONG",
                 {{"POLYGON ((0 20, 10 20, 10 30, 0 30, 0 20))", 1},
                  {"POLYGON ((5 20, 15 20, 15 30, 5 30, 5 20))", 2},
                  {"POLYGON ((30 20, 40 20, 40 30, 30 30, 30 20))", 1}});
    Run("SetSubtypeField", {In("plots"), "kind"});
    Run("AddSubtype", {In("plots"), "1", "big"});
    Run("AddSubtype", {In("plots"), "2", "small"});
    Run("AddFeatureClassToTopology", {Topology(), In("plots")});
    EXPECT_EQ(Try("AddRuleToTopology", {Topology(), "Must Not Overlap (Area)", In("plots"), "huge"}).ErrorId(), 1757);
    // The big plots do not overlap each other; the small one that overlaps is no concern of the rule.
    Run("AddRuleToTopology", {Topology(), "Must Not Overlap (Area)", In("plots"), "BIG"});
    Run("ValidateTopology", {Topology()});
    EXPECT_EQ(OpenTable(Topology() + "_PolyErrors")->Count(), 0);
    Run("AddRuleToTopology", {Topology(), "Must Not Overlap (Area)", In("plots")});
    Run("ValidateTopology", {Topology()});
    EXPECT_EQ(ReadGrid(Topology() + "_PolyErrors", "OriginOID, DestOID, @area"), (Grid{{1, 2, 50.0}}));

    // Subtypes that another program damaged are not said to lack the one named.
    gpkg::Database(Workspace(), Workspace())
        .Execute("UPDATE gpkgext_kessaline_datasets SET notes = json_set(notes, '$.subtypes.subtypes[0].code', 'x') "
                 "WHERE name = 'plots'");
    EXPECT_THAT(Try("AddRuleToTopology", {Topology(), "Must Not Have Gaps (Area)", In("plots"), "big"}).ErrorText(),
                testing::HasSubstr("The definition of the subtypes of the table plots cannot be read"));
}

TEST_P(TopologyTools, CreateTopologyRefusesAnExistingOneUnlessItMayBeReplaced) {
    EXPECT_EQ(Try("CreateTopology", {In(""), "checks"}).ErrorId(), 258);
    EXPECT_EQ(Try("CreateTopology", {In(""), "two words"}).ErrorId(), 173);
    environment.overwriteOutputs = true;
    Run("CreateTopology", {In(""), "checks"});
    // The new one is empty, and its members are free to join another.
    Run("CreateTopology", {In(""), "other"});
    Run("AddFeatureClassToTopology", {In("other"), In("lots")});
    // A class that has the name of one of its tables, as a document of a workspace written with them brings, is the
    // user's, and stays whole.
    MakeFeatures(In("more_PolyErrors"), "note TEXT 8", {{"POLYGON ((0 0, 1 0, 1 1, 0 0))", "mine"}});
    const ToolResult refused = Try("CreateTopology", {In(""), "more"});
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("more_PolyErrors already exists")) << refused.Log();
    EXPECT_EQ(ReadColumn(In("more_PolyErrors"), "note"), (Values{"mine"}));
    EXPECT_FALSE(DatasetExists(In("more")));
    EXPECT_FALSE(DatasetExists(In("more_DirtyAreas")));
}

/// Shapes that topologies cannot take, or take only as rewritten, in a .gpkg.
class TopologyShapes : public ToolTest {
protected:
    void MakeTopologyOf(const Grid& shapes) {
        Run("CreateFeatureDataset", {"t.gpkg", "fd", "EPSG:32633"});
        MakeFeatures("t.gpkg/fd/p", "n LONG", shapes);
        Run("CreateTopology", {"t.gpkg/fd", "topo", "0.001"});
    }
};

TEST_F(TopologyShapes, AVertexAtAnUnusablePositionIsRefusedNamingTheFeature) {
    for (const char* position : {"45, Infinity", "45, NaN", "-Infinity, 5"}) {
        std::filesystem::remove_all(sandbox / "t.gpkg");
        std::filesystem::remove(sandbox / "p.gpkg");
        // Only another program writes such a shape.
        std::ofstream(sandbox / "p.geojson")
            << R"({"type": "FeatureCollection", "features": [)"
            << R"({"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": )"
            << R"([[[0, 0], [0, 10], [10, 10], [10, 0], [0, 0]]]}},)"
            << R"({"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": )"
            << R"([[[20, 0], [20, 10], [30, 10], [30, 0], [20, 0]]]}},)"
            << R"({"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": )"
            << Format("[[[40, 0], [{}], [50, 0], [40, 10], [40, 0]]]}}}}]}}", position);
        TranslateWithGdal("p.geojson", "p.gpkg", "GPKG");
        Run("CreateFeatureDataset", {"t.gpkg", "fd", "EPSG:4326"});
        Run("CopyFeatures", {"p.gpkg/p", "t.gpkg/fd/p"});
        Run("CreateTopology", {"t.gpkg/fd", "topo", "0.001"});
        const ToolResult refused = Try("AddFeatureClassToTopology", {"t.gpkg/fd/topo", "t.gpkg/fd/p"});
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("The shape of feature 3 of t.gpkg/fd/p has a vertex at ("))
            << position;
        EXPECT_EQ(Try("AddRuleToTopology", {"t.gpkg/fd/topo", "Must Not Overlap (Area)", "t.gpkg/fd/p"}).ErrorId(),
                  1749)
            << "the class is no member";
    }
}

TEST_F(TopologyShapes, ATopologyWhoseExtentHoldsNoNumberIsUsableAgain) {
    MakeTopologyOf({{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))", 1}, {"POLYGON ((5 0, 5 10, 15 10, 15 0, 5 0))", 2}});
    Run("AddFeatureClassToTopology", {"t.gpkg/fd/topo", "t.gpkg/fd/p"});
    // As a shape at an infinite position once left it.
    gpkg::Database("t.gpkg", "t.gpkg")
        .Execute("UPDATE gpkgext_kessaline_datasets SET notes = json_set(notes, '$.members[0].extent', "
                 "json('[0.0, 0.0, 50.0, null]')) WHERE name = 'topo'");
    Run("AddRuleToTopology", {"t.gpkg/fd/topo", "Must Not Overlap (Area)", "t.gpkg/fd/p"});
    Run("CalculateField", {"t.gpkg/fd/p", "n", "7", "PYTHON_9.3"});
    Run("ValidateTopology", {"t.gpkg/fd/topo"});
    EXPECT_EQ(ReadGrid("t.gpkg/fd/topo_PolyErrors", "OriginOID, DestOID, @area"), (Grid{{1, 2, 50.0}}));
    Run("RemoveFeatureClassFromTopology", {"t.gpkg/fd/topo", "p"});
}

TEST_F(TopologyShapes, ValidationNamesFeaturesByTheirIdsAndSaysWhatItRewrote) {
    MakeTopologyOf({{"POLYGON ((100 0, 100 10, 110 10, 110 0, 100 0))", 1},
                    {"POLYGON ((0 40, 0 0, 40 40, 40 0, 0 40))", 2},
                    {"POLYGON ((50 0, 50 10, 60 10, 60 0, 50 0))", 3},
                    {"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))", 4}});
    Run("AddFeatureClassToTopology", {"t.gpkg/fd/topo", "t.gpkg/fd/p"});
    Run("AddRuleToTopology", {"t.gpkg/fd/topo", "Must Not Overlap (Area)", "t.gpkg/fd/p"});
    // The bow tie becomes what its ring surrounds an odd number of times: two triangles.
    const ToolResult validated = Run("ValidateTopology", {"t.gpkg/fd/topo"});
    EXPECT_THAT(validated.Log(), testing::HasSubstr("Validation rewrote the shapes of 1 feature(s) of p whose rings "
                                                    "crossed or touched"));
    EXPECT_THAT(validated.Log(), testing::HasSubstr("object ids 2."));
    EXPECT_EQ(ReadShapes("t.gpkg/fd/p")[1].PathCount(), 2u);
    // A vertex too far for any tolerance, put there after the class joined, is named by its id.
    Run("DeleteFeatures", {"t.gpkg/fd/p"});
    MakeFeatures("t.gpkg/more", "n LONG",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))", 1}, {"POLYGON ((40 0, 45 1e300, 50 0, 40 0))", 2}});
    Run("Append", {"t.gpkg/more", "t.gpkg/fd/p", "NO_TEST"});
    EXPECT_THAT(Try("ValidateTopology", {"t.gpkg/fd/topo"}).ErrorText(),
                testing::HasSubstr("The shape of feature 6 of p has a vertex at (45, 1e+300)"));
}

}  // namespace
}  // namespace kessaline
