#include <fstream>

#include "host/data/catalog.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/layer.h"
#include "host/data/versioning/versions.h"
#include "host/geometry/wkt.h"
#include "support/another_program.h"
#include "support/postgres.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// Mains in a ring behind a bridge, valves at (0 0) and (20 10), in a feature dataset of a .gpkg or a .gdb.
class NetworkTools : public ToolTest, public testing::WithParamInterface<const char*> {
protected:
    NetworkTools() {
        if (String(GetParam()) == "brv")
            m_database.emplace(TestDatabase::OwnDatabase(Workspace()));
        Run("CreateFeatureDataset", {Workspace(), "water", "EPSG:32633"});
        MakeFeatures(In("mains"), "cost DOUBLE, size LONG",
                     {{"LINESTRING (0 0, 10 0)", 1.0, 1},
                      {"LINESTRING (10 0, 20 0)", 2.0, 2},
                      {"LINESTRING (20 0, 20 10)", 2.0, 2},
                      {"LINESTRING (10 0, 10 10)", 1.0, 1},
                      {"LINESTRING (10 10, 20 10)", 1.0, 1}});
        MakeFeatures(In("valves"), "", {{"POINT (0 0)"}, {"POINT (20 10)"}});
        MakeFeatures(In("hydrants"), "", {{"POINT (50 50)"}});
        MakeFeatures(Workspace() + "/flags", "",
                     {{"POINT (0 0)"}, {"POINT (20 10)"}, {"POINT (15 10)"}, {"POINT (90 90)"}});
    }

    String Workspace() const { return String("city.") + GetParam(); }
    String In(StringView name) const { return Workspace() + "/water/" + String(name); }
    String Network() const { return In("net"); }
    /// A class's name as the network gives it, which in a database names the owner.
    String Name(StringView name) const { return (m_database ? m_database->User() + "." : String()) + String(name); }

    void Create() {
        Run("CreateGeometricNetwork",
            {In(""), "net", "mains SIMPLE_EDGE NO;valves SIMPLE_JUNCTION YES;hydrants SIMPLE_JUNCTION NO", "0.01",
             "cost DOUBLE #;size INTEGER #", "mains cost cost;mains size size"});
    }

    /// The ids that a member of a trace's group layer selects.
    static std::vector<ObjectId> Selected(StringView group, StringView member) {
        const LayerPtr layer = LayerStore::Session().Find(String(group) + "\\" + String(member));
        if (!layer || !layer->selection)
            return {};
        return {layer->selection->begin(), layer->selection->end()};
    }

    Layer& Flags(StringView where) { return MakeLayer("flag_points", Workspace() + "/flags", where); }

    std::optional<TestDatabase> m_database;
};

INSTANTIATE_TEST_SUITE_P(Formats, NetworkTools, testing::Values("gpkg", "gdb", "brv"));

TEST_P(NetworkTools, CreateBuildsTheNetworkAndRefusesWhatCannotTakePart) {
    Create();
    EXPECT_EQ(OpenTable(In("net_Junctions"))->Count(), 3);
    EXPECT_EQ(ReadColumn(In("valves"), "SourceSink"), (Values{0, 0}));
    EXPECT_EQ(Try("CreateGeometricNetwork", {In(""), "net", "mains SIMPLE_EDGE NO"}).ErrorId(), 258);

    Run("CreateFeatureDataset", {Workspace(), "other", "EPSG:32633"});
    MakeFeatures(Workspace() + "/other/pipes", "", {{"LINESTRING (0 0, 1 1)"}, {"LINESTRING (5 5, 5 5)"}});
    MakeFeatures(Workspace() + "/other/areas", "", {{"POLYGON ((0 0, 1 0, 1 1, 0 0))"}});
    const String other = Workspace() + "/other";
    // A class that has the name of one of its tables is the user's, and stays whole.
    for (const char* own : {"n_Elements", "n_BuildErrors"}) {
        MakeFeatures(other + "/" + own, "note TEXT 8", {{"POINT (5 5)", "mine"}});
        // A database gives the name in small letters.
        const ToolResult refused = Try("CreateGeometricNetwork", {other, "n", "pipes SIMPLE_EDGE NO"});
        EXPECT_THAT(refused.ErrorText(),
                    testing::StartsWith(Format("Cannot create the geometric network {}/n.", other)));
        EXPECT_THAT(ToLower(refused.ErrorText()), testing::HasSubstr(ToLower(Format("{} already exists", own))));
        EXPECT_EQ(ReadColumn(other + "/" + own, "note"), (Values{"mine"})) << own;
        EXPECT_FALSE(DatasetExists(other + "/n")) << own;
        DeleteDataset(other + "/" + own);
    }
    EXPECT_EQ(Try("CreateGeometricNetwork", {other, "n", "areas SIMPLE_EDGE NO"}).ErrorId(), 20);
    EXPECT_EQ(Try("CreateGeometricNetwork", {other, "n", "pipes SIMPLE_EDGE NO;pipes SIMPLE_EDGE NO"}).ErrorId(), 400);
    EXPECT_EQ(Try("CreateGeometricNetwork", {other, "n", "pipes SIMPLE_JUNCTION NO"}).ErrorId(), 800);
    EXPECT_EQ(Try("CreateGeometricNetwork", {other, "n", "pipes SIMPLE_EDGE NO", "-0.5"}).ErrorId(), 963);
    // Without a name, the network is named after its dataset, whatever else is wrong.
    EXPECT_EQ(Try("CreateGeometricNetwork", {other, "", "pipes SIMPLE_EDGE NO", "-0.5"})["out_name"].value.Text(),
              "other_Net");
    // A cell outside its choices does not keep the other values from being checked.
    const ToolResult both = Try("CreateGeometricNetwork", {other, "n", "pipes SIMPLE_EDGE YES", "-0.5"});
    EXPECT_EQ(both["in_source_feature_classes"].message->id, 800);
    EXPECT_EQ(both["snap_tolerance"].message->id, 963);
    // A line of no length cannot take part: the network is built without it, and says so.
    const ToolResult built = Run("CreateGeometricNetwork", {other, "n", "pipes SIMPLE_EDGE NO"});
    EXPECT_TRUE(built.Warned(1210));
    EXPECT_EQ(ReadGrid(other + "/n_BuildErrors", "ClassName, OID"), (Grid{{Name("pipes"), 2}}));
}

TEST_P(NetworkTools, CreateChecksWeightsAgainstTheClassesAndTheirFields) {
    const String sources = "mains SIMPLE_EDGE NO;valves SIMPLE_JUNCTION NO";
    const struct {
        StringView weights, associations;
        int error;
        StringView text;
    } cases[] = {
        {"cost DOUBLE #", "hydrants cost cost", 20, ""},
        {"cost DOUBLE #", "mains cost cost;MAINS COST cost", 400, ""},
        {"w INTEGER #", "mains cost w", 1187, ""},
        {"w BITGATE #", "mains cost w", 1187, ""},
        {"w SINGLE #", "mains cost w", 1187, ""},
        {"w DOUBLE #", "mains label w", 1188, ""},
        // What is wrong with the weights is told with their types; a row without field or weight with its choices.
        {"w DOUBLE #;W INTEGER #", "", 5846, "Valid options for type are: BITGATE | INTEGER | SINGLE | DOUBLE."},
        {"w # #", "", 5846, ""},
        {"w DOUBLE #", "mains # w", 5847, "Valid options for field are: cost | size"},
        {"w DOUBLE #;v INTEGER #", "mains size #", 5848, "Valid options for weight name are: w | v"},
    };
    for (const auto& [weights, associations, error, text] : cases) {
        const ToolResult result =
            Try("CreateGeometricNetwork", {In(""), "net", sources, "#", String(weights), String(associations)});
        EXPECT_EQ(result.ErrorId(), error) << weights << " / " << associations;
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr(String(text))) << weights << " / " << associations;
        EXPECT_FALSE(DatasetExists(Network()));
    }
    // A single weight may be kept in a field of whole numbers, a double one in any; a bitgate weight gets a size.
    const ToolResult built = Run("CreateGeometricNetwork",
                                 {In(""), "net", "mains", "#", "s SINGLE #;d DOUBLE #;g BITGATE #", "mains size s"});
    EXPECT_EQ(built["weights"].value.Text(), "s SINGLE;d DOUBLE;g BITGATE 1");
    EXPECT_EQ(built["in_source_feature_classes"].value.Text(), "mains SIMPLE_EDGE NO");

    // Each row offers what its own class can take, a row of no such class anything; the classes of the network that
    // is replaced are free, its own tables never.
    environment.overwriteOutputs = true;
    const ToolResult offered = Try("CreateGeometricNetwork",
                                   {In(""), "net", "valves;mains;nothing", "#", "w DOUBLE #", "valves # w;mains # w"});
    const Domain& classes = offered["in_source_feature_classes"].domain;
    EXPECT_EQ(classes.Column(0).Names(), (StringArray{Name("hydrants"), Name("mains"), Name("valves")}));
    EXPECT_EQ(classes.Column(1).Row(0).Names(), StringArray{"SIMPLE_JUNCTION"});
    EXPECT_EQ(classes.Column(1).Row(1).Names(), (StringArray{"SIMPLE_EDGE", "COMPLEX_EDGE"}));
    EXPECT_EQ(classes.Column(2).Row(0).Names(), (StringArray{"YES", "NO"}));
    EXPECT_EQ(classes.Column(2).Row(1).Names(), StringArray{"NO"});
    EXPECT_TRUE(classes.Column(1).Row(2).Names().empty());
    const Domain& fields = offered["weight_associations"].domain;
    EXPECT_TRUE(fields.Column(1).Row(0).Names().empty());
    EXPECT_EQ(fields.Column(1).Row(1).Names(), (StringArray{"cost", "size"}));
    EXPECT_EQ(offered.ErrorId(), 20);
}

TEST_P(NetworkTools, TracingSelectsWhatItFindsInAGroupLayerOfTheClasses) {
    Create();
    Flags("OBJECTID < 3");
    const ToolResult path =
        Run("TraceGeometricNetwork", {Network(), "trace", "flag_points", "FIND_PATH", "#", "#", "cost"});
    EXPECT_THAT(LayerStore::Session().Group("trace"),
                testing::Optional(
                    testing::ElementsAre("trace\\valves", "trace\\hydrants", "trace\\net_Junctions", "trace\\mains")));
    EXPECT_EQ(Selected("trace", "mains"), (std::vector<ObjectId>{1, 4, 5}));
    EXPECT_EQ(Selected("trace", "valves"), (std::vector<ObjectId>{1, 2}));
    EXPECT_EQ(path.Output("out_accumulation_cost"), "-1");
    // Unnamed, the group takes the network's name, and a number while a layer or a group has that name.
    const auto unnamed = [&] {
        return Run("TraceGeometricNetwork", {Network(), "#", "flag_points", "FIND_CONNECTED"})
            .Output("out_network_layer");
    };
    const String first = unnamed();
    EXPECT_EQ(unnamed(), first + "_1");
    LayerStore::Session().Add({.name = first + "_2"});
    EXPECT_EQ(unnamed(), first + "_3");
    // The members are layers like any other.
    Run("CopyFeatures", {"trace\\mains", Workspace() + "/on_path"});
    EXPECT_EQ(OpenTable(Workspace() + "/on_path")->Count(), 3);

    // A flag on main 5 and a barrier at the valve that it leads to.
    Flags("OBJECTID = 3");
    MakeLayer("barrier_points", Workspace() + "/flags", "OBJECTID = 2");
    environment.overwriteOutputs = true;
    Run("TraceGeometricNetwork", {Network(), "trace", "flag_points", "FIND_CONNECTED", "barrier_points"});
    EXPECT_EQ(Selected("trace", "mains"), (std::vector<ObjectId>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Selected("trace", "valves"), (std::vector<ObjectId>{1}));
    // Disabling the mains leaves nothing to reach but the flag's own edge.
    Run("TraceGeometricNetwork",
        {Network(), "trace", "flag_points", "FIND_CONNECTED", "--in_disable_from_trace=" + Name("valves")});
    EXPECT_EQ(Selected("trace", "valves"), std::vector<ObjectId>{});

    Flags("OBJECTID = 1");
    EXPECT_EQ(Try("TraceGeometricNetwork", {Network(), "trace", "flag_points", "FIND_PATH"}).ErrorId(), 1191);
    Flags("OBJECTID = 4");
    EXPECT_EQ(Try("TraceGeometricNetwork", {Network(), "trace", "flag_points", "FIND_CONNECTED"}).ErrorId(), 1191);
}

TEST_P(NetworkTools, CreateSaysWhyAClassOrANameCannotBeTaken) {
    Create();
    MakeFeatures(In("pipes"), "ref BIGINTEGER", {{"LINESTRING (0 0, 0 -10)", 7}});
    const ToolResult taken = Try("CreateGeometricNetwork", {In(""), "net2", "mains SIMPLE_EDGE NO"});
    EXPECT_EQ(taken.ErrorId(), 1747);
    EXPECT_THAT(taken.ErrorText(), testing::HasSubstr(In("net")));
    const ToolResult misspelt = Try("CreateGeometricNetwork", {In(""), "net2", "pipez SIMPLE_EDGE NO"});
    EXPECT_EQ(misspelt.ErrorId(), 20);
    EXPECT_THAT(misspelt.ErrorText(), testing::HasSubstr("Did you mean " + Name("pipes") + "?"));
    // A name that the store takes, but not with the suffix of the network's own tables, is refused before the run.
    if (m_database) {
        const ToolResult tooLong = Try("CreateGeometricNetwork", {In(""), String(60, 'n'), "pipes SIMPLE_EDGE NO"});
        EXPECT_EQ(tooLong.ErrorId(), 1185);
        EXPECT_TRUE(tooLong["out_name"].message);
        EXPECT_THAT(tooLong.ErrorText(),
                    testing::HasSubstr("takes names of 63 bytes at most, and the network's table " + String(60, 'n') +
                                       "_Junctions would have 70: give a "
                                       "name of 51 at most."));
    }
    // A field of 64-bit integers holds a weight.
    Run("CreateGeometricNetwork", {In(""), "net2", "pipes SIMPLE_EDGE NO", "#", "w INTEGER #", "pipes ref w"});
}

TEST_P(NetworkTools, CreateSaysWhereAJunctionLiesOnAnotherAndTracesWhyNoPathJoinsTheFlags) {
    MakeFeatures(In("taps"), "", {{"POINT (0 0)"}, {"POINT (50 50)"}});
    Run("CreateGeometricNetwork", {In(""), "net",
                                   "mains SIMPLE_EDGE NO;valves SIMPLE_JUNCTION NO;hydrants SIMPLE_JUNCTION NO;taps "
                                   "SIMPLE_JUNCTION NO"});
    // The tap at (0 0) lies on valve 1, which the main there joins; the one at (50 50) on the hydrant.
    EXPECT_EQ(ReadGrid(In("net_BuildErrors"), "ClassName, OID"), (Grid{{Name("taps"), 1}, {Name("taps"), 2}}));
    EXPECT_THAT(ReadColumn(In("net_BuildErrors"), "Problem"), testing::Each(testing::Truly([](const Variant& problem) {
                    return problem.ToText().find("lies where junction") != String::npos;
                })));
    MakeFeatures(Workspace() + "/apart", "", {{"POINT (0 0)"}, {"POINT (50 50)"}});
    MakeLayer("flag_points", Workspace() + "/apart");
    const ToolResult path = Run("TraceGeometricNetwork", {Network(), "trace", "flag_points", "FIND_PATH"});
    EXPECT_THAT(path.Log(), testing::HasSubstr("No path joins the flags"));
    EXPECT_THAT(Try("TraceGeometricNetwork", {In("absent"), "trace", "flag_points", "FIND_PATH"}).ErrorText(),
                testing::HasSubstr("does not exist"));
}

TEST_P(NetworkTools, ARenamedNetworkTracesThroughTablesOfItsNewName) {
    Create();
    Run("Rename", {Network(), In("net9")});
    EXPECT_TRUE(DatasetExists(In("net9_Elements")));
    EXPECT_FALSE(DatasetExists(In("net_Elements")));
    Flags("OBJECTID = 1");
    Run("TraceGeometricNetwork", {In("net9"), "trace", "flag_points", "FIND_CONNECTED"});
    EXPECT_EQ(Selected("trace", "mains"), (std::vector<ObjectId>{1, 2, 3, 4, 5}));
}

/// A class of a network keeps its rows in step with the network's elements: none of the tools that would take all of
/// them at once without it takes them, and the network traces on in a feature dataset of a new name.
TEST_P(NetworkTools, AMemberIsNeitherTruncatedNorReplacedAndTheNetworkFollowsItsFeatureDataset) {
    Create();
    const ToolResult truncated = Try("TruncateTable", {In("mains")});
    EXPECT_EQ(truncated.ErrorId(), 1395) << truncated.Log();
    EXPECT_EQ(Try("TruncateTable", {In("net_Elements")}).ErrorId(), 1395);
    MakeFeatures("in_memory/few", "cost DOUBLE, size LONG", {{"LINESTRING (0 1, 10 1)", 1.0, 1}}, "EPSG:32633");
    environment.overwriteOutputs = true;
    const ToolResult replaced = Try("CopyFeatures", {"in_memory/few", In("mains")});
    EXPECT_EQ(replaced.ErrorId(), 210);
    EXPECT_THAT(replaced.ErrorText(), testing::HasSubstr("belongs to"));
    EXPECT_EQ(OpenTable(In("mains"))->Count(), 5);
    // Nor do the fields go, or take other names, that its builds and traces read.
    for (const auto& [member, field] : {std::pair{"mains", "Enabled"}, {"mains", "cost"}, {"valves", "SourceSink"}}) {
        EXPECT_THAT(Try("DeleteField", {In(member), field}).ErrorText(), testing::HasSubstr("is read by")) << field;
        EXPECT_THAT(Try("AlterField", {In(member), field, String(field) + "2"}).ErrorText(),
                    testing::HasSubstr("is read by"))
            << field;
    }
    Run("AddField", {In("mains"), "note", "TEXT"});
    Run("DeleteField", {In("mains"), "note"});

    Run("Rename", {In(""), Workspace() + "/pipes"});
    const String network = Workspace() + "/pipes/net";
    EXPECT_EQ(Run("VerifyAndRepairGeometricNetworkConnectivity", {network, "verify.log", "VERIFY_ONLY"})
                  .Output("out_issues_found"),
              "NO_ISSUES_FOUND");
    Flags("OBJECTID = 1");
    Run("TraceGeometricNetwork", {network, "trace", "flag_points", "FIND_CONNECTED"});
    EXPECT_EQ(Selected("trace", "mains"), (std::vector<ObjectId>{1, 2, 3, 4, 5}));
    // Another program reads the new name in the network's definition.
    if (Workspace().ends_with(".gpkg")) {
        gpkg::Database file(Workspace(), Workspace());
        EXPECT_THAT(file.Value("SELECT notes FROM gpkgext_kessaline_datasets WHERE name = 'net'").ToText(),
                    testing::HasSubstr("\"group\":\"pipes\""));
    }
}

TEST_P(NetworkTools, ACopyUnderANumberedNameTracesThroughJunctionsOfThatName) {
    Create();
    Run("Copy", {In(""), Workspace() + "/copy"});
    Flags("OBJECTID < 3");
    Run("TraceGeometricNetwork", {Workspace() + "/copy/net_1", "trace", "flag_points", "FIND_CONNECTED"});
    EXPECT_THAT(LayerStore::Session().Group("trace"),
                testing::Optional(testing::ElementsAre("trace\\valves_1", "trace\\hydrants_1", "trace\\net_1_Junctions",
                                                       "trace\\mains_1")));
    EXPECT_EQ(Selected("trace", "valves_1"), (std::vector<ObjectId>{1, 2}));
    // Its weights are those of its own mains: a filter that admits only the cheap ones keeps it off mains 2 and 3.
    Flags("OBJECTID = 1");
    Run("TraceGeometricNetwork", {Workspace() + "/copy/net_1", "cheap", "flag_points", "FIND_CONNECTED",
                                  "--in_edge_along_digitized_weight_filter=cost", "--in_edge_weight_range=0-1"});
    EXPECT_EQ(Selected("cheap", "mains_1"), (std::vector<ObjectId>{1, 4, 5}));
    // And so are they once it is renamed.
    Run("Rename", {Workspace() + "/copy/net_1", Workspace() + "/copy/pipes"});
    Run("TraceGeometricNetwork", {Workspace() + "/copy/pipes", "renamed", "flag_points", "FIND_CONNECTED",
                                  "--in_edge_along_digitized_weight_filter=cost", "--in_edge_weight_range=0-1"});
    EXPECT_EQ(Selected("renamed", "mains_1"), (std::vector<ObjectId>{1, 4, 5}));
}

TEST_P(NetworkTools, TheBuildErrorsOfACopyIntoADatabaseNameItsClassesAsABuildThereDoes) {
    AutoEditSession edit(OpenTable(In("mains")));
    edit.SetShape(5, FromWkt("LINESTRING (10 10, 10 10)"));
    edit.Commit();
    Create();
    const TestDatabase other = TestDatabase::OwnDatabase("other.brv");
    Run("Copy", {In(""), "other.brv/copied"});
    EXPECT_EQ(ReadGrid("other.brv/copied/net_BuildErrors", "ClassName, OID"), (Grid{{other.User() + ".mains", 5}}));
    // A rebuild there names them so too.
    Run("RebuildGeometricNetwork", {"other.brv/copied/net", "rebuild.log"});
    EXPECT_EQ(ReadGrid("other.brv/copied/net_BuildErrors", "ClassName, OID"), (Grid{{other.User() + ".mains", 5}}));
}

TEST_P(NetworkTools, TheBuildErrorsOfACopyUnderANumberedNameNameItsClassesAndClearWhenAFeatureIsMended) {
    const auto setShape = [](const String& path, StringView wkt) {
        AutoEditSession edit(OpenTable(path));
        edit.SetShape(5, FromWkt(wkt));
        edit.Commit();
    };
    setShape(In("mains"), "LINESTRING (10 10, 10 10)");
    Create();
    Run("Copy", {In(""), Workspace() + "/copy"});
    const String errors = Workspace() + "/copy/net_1_BuildErrors";
    EXPECT_EQ(ReadGrid(errors, "ClassName, OID"), (Grid{{Name("mains_1"), 5}}));
    // The copy's own line is mended, and with it the copy's error; the original keeps its own.
    setShape(Workspace() + "/copy/mains_1", "LINESTRING (10 10, 20 10)");
    EXPECT_EQ(ReadGrid(errors, "ClassName, OID"), Grid{});
    EXPECT_EQ(ReadGrid(In("net_BuildErrors"), "ClassName, OID"), (Grid{{Name("mains"), 5}}));
}

TEST_P(NetworkTools, FlowFromSourcesLetsTracesRunUpAndDownstream) {
    Create();
    {
        AutoEditSession edit(OpenTable(In("valves")));
        edit.SetValue(1, edit.GetTable().FieldIndex("SourceSink"), 1);
        edit.SetValue(2, edit.GetTable().FieldIndex("SourceSink"), 2);
        edit.Commit();
    }
    // In a database that keeps versions, flow is set only in a network registered as versioned.
    if (m_database) {
        // A plain database keeps no versions, and its networks take their flow at once.
        Run("SetFlowDirection", {Network(), "with_sources_sinks"});
        TestDatabase::AdminSql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brv') THEN "
                               "CREATE ROLE brv LOGIN; END IF; END $$");
        ReplaceFile("admin.brv", Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(),
                                        m_database->Database()));
        Run("EnableEnterpriseGeodatabase", {"admin.brv"});
        EXPECT_EQ(Try("SetFlowDirection", {Network(), "with_sources_sinks"}).ErrorId(), 131);
        // A class of the dataset is registered only with the others; should one be versioned alone, the network is
        // not yet.
        EXPECT_EQ(Try("RegisterAsVersioned", {In("mains")}).ErrorId(), 1332);
        const WorkspacePtr database = OpenWorkspace(Workspace());
        Versions& versions = *database->Offers<Versions>();
        versions.RegisterAsVersioned("mains", false);
        EXPECT_EQ(Try("SetFlowDirection", {Network(), "with_sources_sinks"}).ErrorId(), 131);
        EXPECT_EQ(Try("UnregisterAsVersioned", {In("mains")}).ErrorId(), 1333);
        versions.UnregisterAsVersioned("mains", false);
        // The dataset's tables are registered together, the network among its members being made of them.
        Run("RegisterAsVersioned", {In("")});
        EXPECT_EQ(Try("RegisterAsVersioned", {In("valves")}).ErrorId(), 1332);
    }
    Run("SetFlowDirection", {Network(), "with_sources_sinks"});
    Flags("OBJECTID = 2");
    const ToolResult upstream =
        Run("TraceGeometricNetwork", {Network(), "up", "flag_points", "FIND_UPSTREAM_ACCUMULATION", "#", "#", "cost"});
    EXPECT_EQ(upstream.Output("out_accumulation_cost"), "7");
    Run("TraceGeometricNetwork", {Network(), "down", "flag_points", "TRACE_DOWNSTREAM"});
    EXPECT_EQ(Selected("down", "mains"), std::vector<ObjectId>{});
    // Against the digitized direction, everything flows away from the sink.
    Run("SetFlowDirection", {Network(), "AGAINST_DIGITIZED_DIRECTION"});
    Run("TraceGeometricNetwork", {Network(), "down2", "flag_points", "TRACE_DOWNSTREAM"});
    EXPECT_EQ(Selected("down2", "mains"), (std::vector<ObjectId>{1, 2, 3, 4, 5}));
    Run("SetFlowDirection", {Network(), "WITH_DIGITIZED_DIRECTION"});
    Run("TraceGeometricNetwork", {Network(), "up2", "flag_points", "TRACE_UPSTREAM"});
    EXPECT_EQ(Selected("up2", "mains"), (std::vector<ObjectId>{1, 2, 3, 4, 5}));
    Run("SetFlowDirection", {Network(), "RESET_FLOW_DIRECTION"});
    Run("TraceGeometricNetwork", {Network(), "down3", "flag_points", "TRACE_DOWNSTREAM",
                                  "--in_trace_indeterminate_flow=TRACE_INDETERMINATE_FLOW"});
    EXPECT_EQ(Selected("down3", "mains"), (std::vector<ObjectId>{1, 2, 3, 4, 5}));
}

TEST_P(NetworkTools, TraceValidationReadsWeightRangesAndRefusesDisablingEverything) {
    Create();
    Flags("");
    environment.overwriteOutputs = true;
    // A range, the weight it is read for, and the message the trace gives, if any.
    const struct {
        const char* range;
        const char* weight;
        const char* problem;
    } cases[] = {
        {"1-2, 5, 7-9", "size", nullptr},
        {"1.5-2", "size", "Integer weights can not use decimal ranges."},
        {"1.5-2.5", "cost", nullptr},
        {"1.2.3", "cost", "two decimal points"},
        {"2-1", "size", "for eample '1-2', not '2-1'"},
        {"1-2 3", "size", "A list seperator is missing."},
        {"1 2", "size", "missing a range seperator"},
        {"1,", "size", "A number was expected"},
        {"-1-5", "size", nullptr},
        {"1-2, abc 4", "size", nullptr},
    };
    for (const auto& [range, weight, problem] : cases) {
        const ToolResult result =
            Try("TraceGeometricNetwork", {Network(), "t", "flag_points", "FIND_CONNECTED",
                                          "--in_edge_along_digitized_weight_filter=" + String(weight),
                                          "--in_edge_weight_range=" + String(range)});
        if (!problem) {
            EXPECT_TRUE(result.ok) << range << ": " << result.Log();
            continue;
        }
        EXPECT_EQ(result.ErrorId(), 1189) << range;
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr(problem)) << range;
    }
    // The edge ranges are read with the to-from weight when there is one.
    EXPECT_EQ(Try("TraceGeometricNetwork",
                  {Network(), "t", "flag_points", "FIND_CONNECTED", "--in_edge_along_digitized_weight_filter=cost",
                   "--in_edge_against_digitized_weight_filter=size", "--in_edge_weight_range=1.5-2"})
                  .ErrorId(),
              1189);
    EXPECT_EQ(Try("TraceGeometricNetwork", {Network(), "t", "flag_points", "FIND_CONNECTED",
                                            "--in_disable_from_trace=" + Name("mains") + ";" + Name("valves") + ";" +
                                                Name("hydrants") + ";net_Junctions"})
                  .ErrorId(),
              1190);
    // A filter that admits only the cheap mains keeps the trace off mains 2 and 3.
    Flags("OBJECTID = 1");
    Run("TraceGeometricNetwork", {Network(), "cheap", "flag_points", "FIND_CONNECTED",
                                  "--in_edge_along_digitized_weight_filter=cost", "--in_edge_weight_range=0-1"});
    EXPECT_EQ(Selected("cheap", "mains"), (std::vector<ObjectId>{1, 4, 5}));
}

TEST_P(NetworkTools, ConnectivityRulesAreAddedAndRemovedByTheirTexts) {
    Create();
    const String mains = Name("mains"), valves = Name("valves"), hydrants = Name("hydrants");
    Run("AddEdgeEdgeConnectivityRuleToGeometricNetwork",
        {Network(), mains, mains, mains, mains, valves + " : " + valves + ";" + hydrants + " : " + hydrants,
         valves + " : " + valves});
    Run("AddEdgeJunctionConnectivityRuleToGeometricNetwork",
        {Network(), mains, mains, valves, valves, "DEFAULT", "1", "2", "0", "2"});
    EXPECT_EQ(Try("AddEdgeJunctionConnectivityRuleToGeometricNetwork",
                  {Network(), mains, mains, valves, valves, "DEFAULT", "1", "2", "0", "2"})
                  .ErrorId(),
              1765);
    if (String(GetParam()) == "gpkg") {
        // A class whose definition another program damaged cannot say its subtypes.
        gpkg::Database(Workspace(), Workspace())
            .Execute("UPDATE gpkgext_kessaline_datasets SET notes = json_set(notes, '$.subtypes', json('[1]')) "
                     "WHERE name = 'hydrants'");
        for (const char* tool :
             {"AddEdgeJunctionConnectivityRuleToGeometricNetwork", "AddEdgeEdgeConnectivityRuleToGeometricNetwork"}) {
            const StringArray values = String(tool).find("Junction") != String::npos
                                           ? StringArray{Network(), mains, mains, hydrants, hydrants}
                                           : StringArray{Network(), mains, mains, mains, mains, "hydrants : hydrants"};
            EXPECT_THAT(Try(tool, values).ErrorText(),
                        testing::HasSubstr("The definition of the subtypes of the table hydrants cannot be read"))
                << tool;
        }
        gpkg::Database(Workspace(), Workspace())
            .Execute("UPDATE gpkgext_kessaline_datasets SET notes = json_remove(notes, '$.subtypes') "
                     "WHERE name = 'hydrants'");
    }
    EXPECT_EQ(Try("AddEdgeJunctionConnectivityRuleToGeometricNetwork",
                  {Network(), mains, mains, hydrants, hydrants, "#", "3", "2"})
                  .ErrorId(),
              371);
    EXPECT_EQ(Try("AddEdgeJunctionConnectivityRuleToGeometricNetwork",
                  {Network(), mains, mains, hydrants, hydrants, "#", "#", "#", "2", "1"})
                  .ErrorText(),
              "The minimum 2 is greater than the maximum 1.");
    EXPECT_EQ(Try("AddEdgeJunctionConnectivityRuleToGeometricNetwork",
                  {Network(), mains, mains, hydrants, hydrants, "#", "#", "2"})
                  .ErrorId(),
              530);
    EXPECT_EQ(Try("AddEdgeJunctionConnectivityRuleToGeometricNetwork",
                  {Network(), mains, mains, hydrants, hydrants, "#", "#", "#", "0", "3"})
                  .ErrorId(),
              854);
    // Edge-edge rules are offered first; a text typed in another case, with blanks, finds its rule.
    const ToolResult offered = Try("RemoveConnectivityRuleFromGeometricNetwork", {Network(), "nothing-like-this-rule"});
    EXPECT_EQ(offered.ErrorId(), 800);
    EXPECT_THAT(offered.ErrorText(), testing::HasSubstr(Format("{0}-{0}-{0}-{0}, {0}-{0}-{1}-{1}", mains, valves)));
    Run("RemoveConnectivityRuleFromGeometricNetwork",
        {Network(), Format("{} - {}-{} - {}", ToUpper(mains), mains, valves, ToUpper(valves))});
    Run("RemoveConnectivityRuleFromGeometricNetwork", {Network(), Format("{0}-{0}-{0}-{0}", mains)});
    EXPECT_EQ(
        Try("RemoveConnectivityRuleFromGeometricNetwork", {Network(), Format("{0}-{0}-{0}-{0}", mains)}).ErrorId(),
        800);
}

TEST_P(NetworkTools, OnlyAnEmptyClassLeavesTheNetwork) {
    Create();
    EXPECT_EQ(Try("RemoveEmptyFeatureClassFromGeometricNetwork", {Network(), "net_Junctions"}).ErrorId(), 800);
    EXPECT_EQ(Try("RemoveEmptyFeatureClassFromGeometricNetwork", {Network(), Name("hydrants")}).ErrorId(), 1760);
    Run("DeleteFeatures", {In("hydrants")});
    Run("RemoveEmptyFeatureClassFromGeometricNetwork", {Network(), ToUpper(Name("hydrants"))});
    Run("Delete", {In("hydrants")});
}

TEST_P(NetworkTools, FindDisconnectedSelectsWhatNothingReaches) {
    Create();
    EXPECT_EQ(Run("FindDisconnectedFeaturesInGeometricNetwork", {In("hydrants")}).Output("out_layer"),
              "hydrants_Disconnected");
    EXPECT_EQ(*LayerStore::Session().Find("hydrants_Disconnected")->selection, IdSet({1}));
    const ToolResult valves = Run("FindDisconnectedFeaturesInGeometricNetwork", {In("valves"), "lonely"});
    EXPECT_TRUE(valves.Warned(1591));
    EXPECT_TRUE(LayerStore::Session().Find("lonely")->selection->empty());
    MakeFeatures(Workspace() + "/loose", "", {{"POINT (1 1)"}});
    EXPECT_EQ(Try("FindDisconnectedFeaturesInGeometricNetwork", {Workspace() + "/loose"}).ErrorId(), 1590);
}

TEST_P(NetworkTools, FindDisconnectedSelectsAClosedLineThatMeetsNothing) {
    Run("CreateFeatureDataset", {Workspace(), "lakes", "EPSG:32633"});
    const String shores = Workspace() + "/lakes/shores";
    MakeFeatures(shores, "",
                 {{"LINESTRING (0 0, 10 0, 10 10, 0 0)"},
                  {"LINESTRING (20 0, 30 0)"},
                  {"LINESTRING (40 0, 50 0, 50 10, 40 0)"},
                  {"LINESTRING (40 0, 40 -10)"},
                  {"LINESTRING (60 0, 70 0, 70 10, 65 0)"}});
    Run("CreateGeometricNetwork", {Workspace() + "/lakes", "n", "shores SIMPLE_EDGE NO"});
    Run("FindDisconnectedFeaturesInGeometricNetwork", {shores, "alone"});
    // The ring alone, the lone line, and the line whose end lies on its own middle: the ring that a line leaves from
    // is joined.
    EXPECT_EQ(*LayerStore::Session().Find("alone")->selection, IdSet({1, 2, 5}));
}

TEST_P(NetworkTools, VerifyLogsWhatLeftItsJunctionsAndRebuildJoinsIt) {
    Create();
    const ToolResult clean = Run("VerifyAndRepairGeometricNetworkConnectivity", {Network(), "clean.log"});
    EXPECT_EQ(clean.Output("out_issues_found"), "NO_ISSUES_FOUND");
    const auto loseTheEdgeOfMain5 = [&] {
        // The network follows edits of its members, so its own table of elements loses the edge of main 5.
        const TablePtr elements = OpenTable(In("net_Elements"));
        const int oid = elements->FieldIndex("OID"), type = elements->FieldIndex("ElementType");
        std::vector<ObjectId> doomed;
        CursorPtr rows = elements->Search();
        for (Row row; rows->Next(row);) {
            if (row[oid].ToInteger() == 5 && row[type].ToInteger() == 2)
                doomed.push_back(row.oid);
        }
        rows.reset();
        AutoEditSession edit(elements);
        for (const ObjectId id : doomed)
            edit.Delete(id);
        edit.Commit();
    };
    loseTheEdgeOfMain5();
    const ToolResult found = Run("VerifyAndRepairGeometricNetworkConnectivity", {Network(), "issues.log"});
    EXPECT_EQ(found.Output("out_issues_found"), "CONNECTIVITY_ISSUES_FOUND");
    // Issues that a check short of exhaustive found are a warning of the run, which succeeds.
    EXPECT_EQ(found.ErrorId(), -1);
    EXPECT_TRUE(found.Warned(1603));
    std::ifstream log("issues.log");
    String line;
    std::getline(log, line);
    EXPECT_EQ(line, Name("mains") + " 5: The feature has no element in the network.");
    // A log that exists is written anew, without leave to replace outputs.
    ASSERT_FALSE(environment.overwriteOutputs);
    EXPECT_EQ(Run("VerifyAndRepairGeometricNetworkConnectivity", {Network(), "issues.log"}).Output("out_issues_found"),
              "CONNECTIVITY_ISSUES_FOUND");
    Run("RebuildGeometricNetwork", {Network(), "issues.log"});
    EXPECT_EQ(ReadFile("issues.log"), "Every feature takes part in the network.\n");

    EXPECT_EQ(
        Try("VerifyAndRepairGeometricNetworkConnectivity", {Network(), "x.log", "#", "EXHAUSTIVE_CHECK"}).ErrorId(),
        735);
    // A folder is no log, whether or not outputs may be replaced.
    std::filesystem::create_directory("folder.log");
    EXPECT_EQ(Try("RebuildGeometricNetwork", {Network(), "folder.log"}).ErrorId(), 241);
    EXPECT_EQ(Try("VerifyAndRepairGeometricNetworkConnectivity", {Network(), "folder.log"}).ErrorId(), 241);
    environment.overwriteOutputs = true;
    EXPECT_EQ(Try("RebuildGeometricNetwork", {Network(), "folder.log"}).ErrorId(), 241);
    {
        // A network cannot be rebuilt while one of its classes is being edited.
        AutoEditSession editing(OpenTable(In("valves")));
        EXPECT_EQ(Try("RebuildGeometricNetwork", {Network(), "locked.log"}).ErrorId(), 511);
    }
    {
        // Nor while another program edits one; a trace in a database waits for that too.
        const AnotherProgramEditing editing(In("valves"));
        EXPECT_EQ(Try("RebuildGeometricNetwork", {Network(), "locked.log"}).ErrorId(), 511);
        Flags("OBJECTID < 3");
        const ToolResult traced = Try("TraceGeometricNetwork", {Network(), "trace", "flag_points", "FIND_CONNECTED"});
        EXPECT_EQ(traced.ok ? 0 : traced.ErrorId(), m_database ? 1258 : 0);
    }
    // A repair says what it repaired, and asks nobody to repair it.
    loseTheEdgeOfMain5();
    const ToolResult repaired =
        Run("VerifyAndRepairGeometricNetworkConnectivity", {Network(), "repair.log", "VERIFY_AND_REPAIR"});
    EXPECT_EQ(repaired.Output("out_issues_found"), "CONNECTIVITY_ISSUES_FOUND");
    EXPECT_FALSE(repaired.Warned(1603)) << repaired.Log();
    EXPECT_THAT(repaired.Log(), testing::HasSubstr("repaired 1 connectivity issue"));
    EXPECT_EQ(
        Run("VerifyAndRepairGeometricNetworkConnectivity", {Network(), "repaired.log"}).Output("out_issues_found"),
        "NO_ISSUES_FOUND");
    const ToolResult rebuilt = Run("RebuildGeometricNetwork", {Network(), "rebuild.log"});
    EXPECT_TRUE(rebuilt.Warned(1604));
    EXPECT_EQ(Run("VerifyAndRepairGeometricNetworkConnectivity", {Network(), "after.log"}).Output("out_issues_found"),
              "NO_ISSUES_FOUND");

    // A log that its disk has no room for says so, in our words, and leaves nothing there.
    const SmallDisk disk("small", 1);
    if (!disk.Mounted())
        GTEST_SKIP() << "A file system of the test's own cannot be mounted here.";
    disk.FillLeaving(0);
    loseTheEdgeOfMain5();
    for (const char* tool : {"VerifyAndRepairGeometricNetworkConnectivity", "RebuildGeometricNetwork"}) {
        const ToolResult full = Try(tool, {Network(), "small/full.log"});
        EXPECT_THAT(full.ErrorText(), testing::HasSubstr("small/full.log cannot grow: its disk is full")) << tool;
        EXPECT_THAT(full.ErrorText(), testing::Not(testing::HasSubstr("No space left"))) << tool;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("small"), {}), 1);
}

TEST_P(NetworkTools, EnabledValuesAreKeptUnlessAskedOtherwise) {
    MakeFeatures(In("pumps"), "Enabled SHORT", {{"POINT (0 0)", 0}, {"POINT (20 10)", 1}});
    MakeFeatures(In("taps"), "Enabled SHORT", {{"POINT (0 0)", 0}, {"POINT (20 10)", 1}});
    MakeFeatures(In("pipes"), "", {{"LINESTRING (0 0, 20 10)"}});
    Run("CreateGeometricNetwork", {In(""), "net", "mains SIMPLE_EDGE NO;pumps SIMPLE_JUNCTION NO", "0.01"});
    EXPECT_EQ(ReadColumn(In("pumps"), "Enabled"), (Values{0, 1})) << "PRESERVE_ENABLED by default";
    Run("CreateGeometricNetwork",
        {In(""), "net2", "pipes SIMPLE_EDGE NO;taps SIMPLE_JUNCTION NO", "0.01", "#", "#", "#", "NO_PRESERVE_ENABLED"});
    EXPECT_EQ(ReadColumn(In("taps"), "Enabled"), (Values{1, 1}));
}

TEST_P(NetworkTools, ABranchSnappedToAComplexEdgeVerifiesAsJoined) {
    // The branch ends 5 mm beside the main, within the snap tolerance: it joins the main there, unmoved.
    MakeFeatures(In("pipes"), "", {{"LINESTRING (0 0, 20 0)"}, {"LINESTRING (10 0.005, 10 10)"}});
    Run("CreateGeometricNetwork", {In(""), "pipes_net", "pipes COMPLEX_EDGE NO", "0.01"});
    EXPECT_EQ(
        Run("VerifyAndRepairGeometricNetworkConnectivity", {In("pipes_net"), "pipes.log"}).Output("out_issues_found"),
        "NO_ISSUES_FOUND");
    MakeFeatures(Workspace() + "/start", "", {{"POINT (0 0)"}});
    MakeLayer("start_flag", Workspace() + "/start", "");
    Run("TraceGeometricNetwork", {In("pipes_net"), "reach", "start_flag", "FIND_CONNECTED"});
    EXPECT_EQ(Selected("reach", "pipes"), (std::vector<ObjectId>{1, 2}));
}

TEST_P(NetworkTools, EveryBuildKeepsALineShorterThanTheSnapToleranceAndRebuildsKeepTheFlow) {
    // The middle pipe is 4 mm long, within the 1 cm snap tolerance from end to end: snapping would close it.
    MakeFeatures(In("pipes"), "",
                 {{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (10 0, 10.004 0)"}, {"LINESTRING (10.004 0, 20 0)"}});
    MakeFeatures(Workspace() + "/start", "", {{"POINT (0 0)"}});
    MakeLayer("start_flag", Workspace() + "/start", "");
    const String net = In("pipes_net");
    // The features that have edges.
    const auto edges = [&] {
        std::vector<int64_t> oids;
        for (const auto& row : ReadGrid(In("pipes_net_Elements"), "OID, ElementType")) {
            if (row[1] == Variant(2))
                oids.push_back(row[0].ToInteger().value_or(0));
        }
        std::ranges::sort(oids);
        return oids;
    };
    const auto downstream = [&](const String& group) {
        Run("TraceGeometricNetwork", {net, group, "start_flag", "TRACE_DOWNSTREAM"});
        return Selected(group, "pipes");
    };
    const std::vector<ObjectId> all{1, 2, 3};
    Run("CreateGeometricNetwork", {In(""), "pipes_net", "pipes SIMPLE_EDGE NO", "0.01"});
    EXPECT_EQ(edges(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(ReadShapes(In("pipes"))[1].XY()[1].x, 10.004) << "a shape that snapping would close stays unmoved";
    Run("SetFlowDirection", {net, "WITH_DIGITIZED_DIRECTION"});
    EXPECT_EQ(downstream("created"), all);

    const ToolResult rebuilt = Run("RebuildGeometricNetwork", {net, "rebuild.log"});
    EXPECT_FALSE(rebuilt.Warned(1210)) << rebuilt.Log();
    EXPECT_EQ(edges(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(downstream("rebuilt"), all);

    // A repair rejoins the edge whose element was lost, and the others keep their flow.
    const auto elementRows = [&](int type, const std::function<bool(const Row&)>& which) {
        const TablePtr elements = OpenTable(In("pipes_net_Elements"));
        const int typeField = elements->FieldIndex("ElementType");
        std::vector<ObjectId> found;
        CursorPtr rows = elements->Search();
        for (Row row; rows->Next(row);) {
            if (row[typeField].ToInteger() == type && which(row))
                found.push_back(row.oid);
        }
        EXPECT_EQ(found.size(), 1u);
        return std::pair{elements, found.empty() ? ObjectId{0} : found.front()};
    };
    {
        const int oid = OpenTable(In("pipes_net_Elements"))->FieldIndex("OID");
        const auto [elements, pipe3] = elementRows(2, [&](const Row& row) { return row[oid].ToInteger() == 3; });
        AutoEditSession edit(elements);
        edit.Delete(pipe3);
        edit.Commit();
    }
    const ToolResult repaired =
        Run("VerifyAndRepairGeometricNetworkConnectivity", {net, "repair.log", "VERIFY_AND_REPAIR"});
    EXPECT_THAT(repaired.Log(), testing::HasSubstr("repaired 1 connectivity issue"));
    EXPECT_EQ(edges(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(downstream("repaired"), (std::vector<ObjectId>{1, 2}));

    // Where a junction is no longer where the network had it, its edge loses its flow, and the rebuild says so.
    Run("SetFlowDirection", {net, "WITH_DIGITIZED_DIRECTION"});
    {
        const auto [elements, end] =
            elementRows(1, [](const Row& row) { return !row.shape.IsEmpty() && row.shape.XY()[0].x == 20; });
        AutoEditSession edit(elements);
        edit.SetShape(end, Geometry::Point({21, 0}));
        edit.Commit();
    }
    const ToolResult lost = Run("RebuildGeometricNetwork", {net, "lost.log"});
    EXPECT_THAT(lost.Log(), testing::HasSubstr("1 edge of the network"));
    EXPECT_THAT(lost.Log(), testing::HasSubstr("Set the flow again"));
    EXPECT_EQ(downstream("lost"), (std::vector<ObjectId>{1, 2}));

    // Replacing the network warns that it is replaced, and builds it as before, keeping the flow that was set.
    Run("SetFlowDirection", {net, "WITH_DIGITIZED_DIRECTION"});
    EXPECT_EQ(downstream("before replacing"), all);
    environment.overwriteOutputs = true;
    const ToolResult replaced = Run("CreateGeometricNetwork", {In(""), "pipes_net", "pipes SIMPLE_EDGE NO", "0.01"});
    EXPECT_THAT(replaced.Log(), testing::HasSubstr("exists and will be replaced"));
    EXPECT_THAT(replaced.Log(), testing::Not(testing::HasSubstr("allow overwriting")));
    EXPECT_THAT(replaced.Log(), testing::Not(testing::HasSubstr("Set the flow again")));
    EXPECT_EQ(edges(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(downstream("replaced"), all);
}

}  // namespace
}  // namespace kessaline
