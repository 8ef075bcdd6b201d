/*
 * Runs a Topology through its whole life in three kinds of workspace: creation in a feature
 * dataset, adding classes and rules, validation, edits, copying and deletion. Validate works on
 * the dirty areas within an extent and returns whether there was anything to do, and the tests
 * read its effect from the member classes, the error tables and the remaining dirty areas. Several
 * checks open the topology again by its path, so they see what was stored and not what the object
 * in memory holds. Edits go through ordinary edit sessions on the member tables, and the topology
 * has to notice them by itself.
 */
#include "engines/topology/topology.h"

#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/geometry/wkt.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline::topology {
namespace {

/// A feature dataset "fd" in a .gpkg, a .gdb or a database, with classes made from well-known text.
class TopologyTest : public ToolTest, public testing::WithParamInterface<const char*> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam can be used here
    // already.
    TopologyTest() {
        // The database has to exist before the feature dataset is built in it. The other two
        // formats leave m_database empty.
        if (String(GetParam()) == "brv")
            m_database.emplace(TestDatabase::OwnDatabase(Workspace()));
        BuildFeatureDataset(Group(), SpatialReference::Parse("EPSG:32633"), {}, {});
    }

    String Workspace() const { return String("data.") + GetParam(); }
    String Group() const { return Workspace() + "/fd"; }
    String In(StringView name) const { return Group() + '/' + String(name); }

    /// A class of the shapes, with ids from 1 in their order.
    void MakeClass(StringView name, const StringArray& shapes) {
        Grid rows;
        for (const String& shape : shapes)
            rows.push_back({shape});
        MakeFeatures(In(name), "", rows);
    }

    Topology MakeTopology(double tolerance = 0.01) { return Topology::Create(Group(), "t", tolerance); }

    // One error as text: rule, origin class and id, destination class and id, then the shape. For
    // example, "3 1:1 1:2 POLYGON ..." is rule 3 between features 1 and 2 of class 1.
    static String Describe(const TopologyError& error) {
        return Format("{} {}:{} {}:{} {}", error.ruleType, error.originClass, error.originOid, error.destinationClass,
                      error.destinationOid, ToWkt(error.shape, 6));
    }

    // A member of the derived fixture, so it is destroyed before the ToolTest base.
    std::optional<TestDatabase> m_database;

    // Errors are kept apart by the kind of their shape, so the three kinds are read in turn and
    // merged. The final sort is by text and makes the result independent of the order in the
    // tables.
    static StringArray AllErrors(const Topology& topology) {
        StringArray all;
        for (GeometryType type : {GeometryType::Point, GeometryType::Polyline, GeometryType::Polygon}) {
            for (const TopologyError& error : topology.Errors(type))
                all.push_back(Describe(error));
        }
        std::ranges::sort(all);
        return all;
    }
};

// Runs each TEST_P of this fixture once for every format, so what is expected below must hold in
// all three.
INSTANTIATE_TEST_SUITE_P(Formats, TopologyTest, testing::Values("gpkg", "gdb", "brv"));

TEST_P(TopologyTest, IsStoredInItsFeatureDatasetAndGoesWithIt) {
    MakeClass("parcels", {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"});
    Topology topology = MakeTopology();
    topology.AddClass(In("parcels"), 1, 1);
    topology.AddRule({.type = 3, .originClass = 1});

    EXPECT_TRUE(Topology::IsTopology(In("t")));
    const StringArray children = ListChildren(Group());
    EXPECT_TRUE(FindNoCase(children, CanonicalPath(In("t"))));
    EXPECT_TRUE(FindNoCase(children, CanonicalPath(In("t_PolyErrors"))));
    // No call to save comes before this, so AddClass and AddRule must have stored their changes
    // themselves.
    const Topology reopened = Topology::Open(In("t"));
    EXPECT_EQ(reopened.ClusterTolerance(), 0.01);
    ASSERT_EQ(reopened.Members().size(), 1u);
    EXPECT_THAT(reopened.Members()[0].name, testing::EndsWith("parcels"));
    EXPECT_EQ(reopened.Rules(), topology.Rules());

    // Its members and tables go only with it.
    EXPECT_THAT(FailureOf([&] { DeleteDataset(In("parcels")); }).text, testing::HasSubstr("belongs to"));
    // The topology's own tables cannot be renamed one by one either, just as a member cannot be
    // deleted while it belongs to it.
    EXPECT_THROW(RenameDataset(In("t_DirtyAreas"), In("other")), Error);

    // A copy in the same workspace names its own, renamed members.
    CopyDataset(Group(), Workspace() + "/copy");
    const Topology copy = Topology::Open(Workspace() + "/copy/t_1");
    EXPECT_THAT(copy.Members()[0].name, testing::EndsWith("parcels_1"));
    EXPECT_EQ(copy.Rules(), topology.Rules());
    // Opening the member by its path shows that the new name leads to a real table with its one
    // row, and is not merely text in the definition.
    EXPECT_EQ(OpenTable(copy.MemberPath(copy.Members()[0]))->Count(), 1);

    // Deleting the topology takes its own tables along but leaves the member class, which now
    // stands alone.
    DeleteDataset(In("t"));
    EXPECT_FALSE(DatasetExists(In("t")));
    EXPECT_FALSE(DatasetExists(In("t_DirtyAreas")));
    EXPECT_TRUE(DatasetExists(In("parcels")));
    DeleteDataset(Workspace() + "/copy");
    EXPECT_FALSE(DatasetExists(Workspace() + "/copy/t_1"));
}

TEST_P(TopologyTest, RefusesUnsoundDefinitionsBeforeWriting) {
    MakeClass("parcels", {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"});
    MakeClass("roads", {"LINESTRING (0 0, 10 10)"});
    MakeFeatures(Workspace() + "/outside", "", {{"POINT (1 1)"}});
    // The refused Create uses the name t, which MakeTopology takes straight afterwards.
    EXPECT_EQ(FailureOf([&] { Topology::Create(Group(), "t", 0.0000001); }).id, 1744);

    Topology topology = MakeTopology();
    EXPECT_EQ(FailureOf([&] { topology.SetClusterTolerance(-1); }).id, 1744);
    EXPECT_EQ(FailureOf([&] { topology.AddClass(Workspace() + "/outside", 1, 1); }).id, 1745);
    // The second argument is the rank, and 0 is refused. Class ids are not passed in but follow
    // the order of adding: parcels becomes 1 and roads 2.
    EXPECT_EQ(FailureOf([&] { topology.AddClass(In("parcels"), 0, 1); }).id, 1748);
    topology.AddClass(In("parcels"), 1, 1);
    topology.AddClass(In("roads"), 2, 1);
    EXPECT_EQ(FailureOf([&] { topology.AddClass(In("parcels"), 1, 1); }).id, 1747);
    // A class can belong to one topology at a time; adding it to a second gives the same error as
    // adding it twice to the first.
    EXPECT_EQ(FailureOf([&] { Topology::Create(Group(), "u", 0.01).AddClass(In("parcels"), 1, 1); }).id, 1747);

    // Four different reasons: no class has id 9, class 2 holds lines where rule 3 wants polygons,
    // rule 10 lacks its destination class, and type 2 is not accepted.
    EXPECT_EQ(FailureOf([&] { topology.AddRule({.type = 3, .originClass = 9}); }).id, 1749);
    EXPECT_EQ(FailureOf([&] { topology.AddRule({.type = 3, .originClass = 2}); }).id, 1750);
    EXPECT_EQ(FailureOf([&] { topology.AddRule({.type = 10, .originClass = 2}); }).id, 1751);
    EXPECT_EQ(FailureOf([&] { topology.AddRule({.type = 2, .originClass = 1}); }).id, 1756);
    topology.AddRule({.type = 10, .originClass = 2, .destinationClass = 1});
    EXPECT_EQ(FailureOf([&] { topology.AddRule({.type = 10, .originClass = 2, .destinationClass = 1}); }).id, 1752);
    EXPECT_EQ(FailureOf([&] { topology.RemoveRule({.type = 3, .originClass = 1}); }).id, 1754);
    // After all the refusals only the one good rule is stored.
    EXPECT_EQ(Topology::Open(In("t")).Rules().size(), 1u);

    // A class goes with its rules.
    topology.RemoveClass("parcels");
    EXPECT_EQ(Topology::Open(In("t")).Rules().size(), 0u);
    EXPECT_EQ(Topology::Open(In("t")).Members().size(), 1u);
}

TEST_P(TopologyTest, ValidationIntegratesByRankAndKeepsCollapsingFeatures) {
    // The corner of the second square lies within the tolerance of the first, which has the better rank.
    MakeClass("a", {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"});
    MakeClass("b",
              {"POLYGON ((10.005 0, 20 0, 20 10, 10.005 10, 10.005 0))", "POLYGON ((30 0, 30.001 0, 30 0.001, 30 0))"});
    Topology topology = MakeTopology();
    // Added first, b becomes class 1 although its rank is 2. Rank and id differ here on purpose of
    // the data: the error expected below names class 1, feature 2, which is the sliver in b.
    topology.AddClass(In("b"), 2, 1);
    topology.AddClass(In("a"), 1, 1);
    EXPECT_TRUE(topology.Validate(topology.FullExtent(), {}));

    // The better-ranked square keeps its coordinates; only its ring is now written clockwise.
    EXPECT_EQ(ReadGrid(In("a"), "@wkt"), (Grid{{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"}}));
    // The gap of 0.005 is less than the tolerance of 0.01, so the edge at 10.005 moves to 10 and
    // the squares share it.
    EXPECT_EQ(ReadGrid(In("b"), "@wkt")[0], (Values{"POLYGON ((10 0, 10 10, 20 10, 20 0, 10 0))"}));
    // The sliver stays, and is an error of rule 0.
    EXPECT_EQ(OpenTable(In("b"))->Count(), 2);
    EXPECT_THAT(AllErrors(topology), testing::ElementsAre(testing::StartsWith("0 1:2 0:0 POLYGON")));
}

TEST_P(TopologyTest, OnlyWhatIsDirtyIsValidatedAndExceptionsStay) {
    MakeClass("parcels",
              {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "POLYGON ((8 0, 18 0, 18 10, 8 10, 8 0))",
               "POLYGON ((100 0, 110 0, 110 10, 100 10, 100 0))", "POLYGON ((108 0, 118 0, 118 10, 108 10, 108 0))"});
    Topology topology = MakeTopology();
    topology.AddClass(In("parcels"), 1, 1);
    topology.AddRule({.type = 3, .originClass = 1});
    const WKSEnvelope all = topology.FullExtent();
    EXPECT_TRUE(topology.Validate(all, {}));
    EXPECT_TRUE(topology.DirtyAreas().empty());
    EXPECT_EQ(AllErrors(topology).size(), 2u);
    // The first run cleared the dirty areas, so the second finds nothing to do and says so.
    EXPECT_FALSE(topology.Validate(all, {}));

    // One error becomes an exception; then another program edits the other pair.
    {
        const TablePtr table = OpenTable(topology.ErrorTablePath(GeometryType::Polygon));
        const ObjectId first = *table->SelectIds().begin();
        AutoEditSession errors(table);
        errors.SetValue(first, table->FieldIndex("IsException"), 1);
        errors.Commit();
        AutoEditSession edit(OpenTable(In("parcels")));
        // The left edge moves from 108 to 109, so the overlap with feature 3 shrinks from 108..110
        // to 109..110. The old error has to be replaced, not joined by a second one.
        edit.SetShape(4, FromWkt("POLYGON ((109 0, 118 0, 118 10, 109 10, 109 0))"));
        edit.Commit();
    }
    EXPECT_TRUE(topology.Validate(all, {}));
    EXPECT_THAT(AllErrors(topology),
                testing::ElementsAre("3 1:1 1:2 POLYGON ((8 10, 10 10, 10 0, 8 0, 8 10))",
                                     "3 1:3 1:4 POLYGON ((109 10, 110 10, 110 0, 109 0, 109 10))"));
    // The pair of features 1 and 2 was not dirty, so its error row was left alone and kept its
    // mark.
    EXPECT_EQ(topology.Errors(GeometryType::Polygon)[0].isException, true);

    // A new rule dirties its class again, and removing it drops its errors.
    topology.AddRule({.type = 1, .originClass = 1});
    EXPECT_FALSE(topology.DirtyAreas().empty());
    EXPECT_TRUE(topology.Validate(all, {}));
    // One outline around each overlapping pair, x 0 to 18 and x 100 to 118.
    EXPECT_EQ(topology.Errors(GeometryType::Polyline).size(), 2u);
    topology.RemoveRule({.type = 1, .originClass = 1});
    // The errors go with the rule at once, without another validation.
    EXPECT_EQ(topology.Errors(GeometryType::Polyline).size(), 0u);
}

TEST_P(TopologyTest, AnEditDirtiesWhereItsShapesWereAndAre) {
    MakeClass("parcels",
              {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "POLYGON ((10 0, 20 0, 20 10, 10 10, 10 0))",
               "POLYGON ((100 0, 110 0, 110 10, 100 10, 100 0))", "POLYGON ((110 0, 120 0, 120 10, 110 10, 110 0))"});
    Topology topology = MakeTopology();
    topology.AddClass(In("parcels"), 1, 1);
    topology.AddRule({.type = 3, .originClass = 1});
    // Fixed and wide, so that it also covers the places that shapes are moved to later in the
    // test.
    const WKSEnvelope all{-100, -100, 200, 100};
    ASSERT_TRUE(topology.Validate(all, {}));
    ASSERT_TRUE(AllErrors(topology).empty());

    // Opens the topology afresh on each call, so it sees the dirty areas that the edits stored,
    // and joins them into one envelope.
    const auto dirtyEnvelope = [&] {
        WKSEnvelope dirty;
        for (const Geometry& area : Topology::Open(topology.Path()).DirtyAreas())
            dirty.Include(area.Envelope());
        return dirty;
    };
    {
        AutoEditSession edit(OpenTable(In("parcels")));
        edit.SetShape(4, FromWkt("POLYGON ((108 0, 118 0, 118 20, 108 20, 108 0))"));
        edit.Commit();
    }
    const WKSEnvelope moved = dirtyEnvelope();
    // The square was at x 110 to 120 and is now at 108 to 118 and twice as high. The dirty
    // envelope covers both places, 108 to 120, widened by the tolerance of 0.01.
    EXPECT_NEAR(moved.xMin, 108 - 0.01, 1e-9);
    EXPECT_NEAR(moved.xMax, 120 + 0.01, 1e-9);
    EXPECT_NEAR(moved.yMax, 20 + 0.01, 1e-9);
    // Nothing near the first pair is dirty, and the edit is found where it is.
    EXPECT_FALSE(topology.Validate({0, 0, 20, 10}, {}));
    // The call before covered only the first pair, so the dirty area at 108 must still be there
    // for this one.
    EXPECT_TRUE(topology.Validate(all, {}));
    EXPECT_THAT(AllErrors(topology),
                testing::ElementsAre("3 1:3 1:4 POLYGON ((108 10, 110 10, 110 0, 108 0, 108 10))"));
    EXPECT_TRUE(topology.DirtyAreas().empty());

    // Deleting and inserting dirty the old and the new place alike; an edit rolled back dirties nothing.
    {
        AutoEditSession edit(OpenTable(In("parcels")));
        edit.Delete(1);
        edit.Insert({.values = {}, .shape = FromWkt("POLYGON ((50 0, 60 0, 60 10, 50 10, 50 0))")});
        edit.Commit();
        AutoEditSession abandoned(OpenTable(In("parcels")));
        // Left without a commit at the end of the block. Had it counted, the dirty envelope would
        // reach y 55 and not stop at 10.01.
        abandoned.SetShape(2, FromWkt("POLYGON ((0 50, 5 50, 5 55, 0 50))"));
    }
    const WKSEnvelope both = dirtyEnvelope();
    EXPECT_NEAR(both.xMin, -0.01, 1e-9);
    EXPECT_NEAR(both.xMax, 60.01, 1e-9);
    EXPECT_NEAR(both.yMax, 10.01, 1e-9);
    EXPECT_TRUE(topology.Validate(all, {}));
    EXPECT_FALSE(topology.Validate(all, {}));

    // An edit that the topology did not follow, as another program's, dirties the whole member.
    {
        // Has to be a named object declared before the session, so that it is still alive when the
        // commit runs.
        const OwnEdits unfollowed;
        AutoEditSession edit(OpenTable(In("parcels")));
        edit.SetShape(2, FromWkt("POLYGON ((10 0, 19 0, 19 10, 10 10, 10 0))"));
        edit.Commit();
    }
    // The edit was at x 10 to 20, yet this distant extent has work to do as well, since the whole
    // member is dirty. The rest stays dirty for the next call.
    EXPECT_TRUE(topology.Validate({100, 0, 120, 20}, {}));
    EXPECT_TRUE(topology.Validate({0, 0, 20, 10}, {}));
}

}  // namespace
}  // namespace kessaline::topology
