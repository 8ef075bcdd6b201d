/*
 * Checks the cache that holds features as shared vertices and segments, together with its spatial
 * grid and its attribute tables. Features are added through a source class and FinishLoading
 * closes the loading; after that the tests query relations, edit vertices and search by area.
 * Points with equal coordinates share one vertex, so an edit through one feature shows in its
 * neighbours, and several tests check that relations, parts and index still agree afterwards. The
 * larger tests compare the cache or grid with a simple model, a map or a scan over all boxes,
 * filled from seeded random numbers.
 */
#include "engines/generalization/geometry_cache.h"

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "host/geometry/wkt.h"

namespace kessaline {
namespace {

Geometry Wkt(StringView text) {
    return FromWkt(text);
}

struct Loaded {
    GeometryCache cache;
    // Members are initialised in the order they are declared, so cache has to stay above the two
    // classes that are added to it. The flag tells input apart from barriers, whose own vertices
    // end up fixed.
    int input = cache.AddSourceClass("input", true);
    int barrier = cache.AddSourceClass("barrier", false);

    // Scans all ids up to Count and skips removed vertices, which keep their coordinates' slot in
    // the numbering. The lowest live id wins where two vertices share a point, as they do after
    // SeparateVertex.
    ElementId Vertex(WKSPoint point) const {
        for (size_t v = 0; v < cache.Count(ElementKind::Vertex); ++v) {
            if (cache.IsLive(ElementKind::Vertex, static_cast<ElementId>(v)) &&
                cache.Point(static_cast<ElementId>(v)) == point)
                return static_cast<ElementId>(v);
        }
        ADD_FAILURE() << point.x << " " << point.y;
        return -1;
    }
    uint32_t Flags(WKSPoint point) const { return cache.Vertices().Flags(Vertex(point)); }
};

TEST(GeometryCache, SharesVerticesAndSegmentsByExactCoordinates) {
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    const auto a = cache.AddFeature(loaded.input, 1, Wkt("LINESTRING (0 0, 1 0, 2 0)"));
    const auto b = cache.AddFeature(loaded.input, 2, Wkt("LINESTRING (2 0, 1 0, 1 1)"));
    const auto ring = cache.AddFeature(loaded.input, 3, Wkt("POLYGON ((5 5, 5 6, 6 6, 5 5))"));
    // Without its repeated point this line has a single vertex left, so it is refused. It leaves
    // neither a vertex at (3, 3) nor an entry under object id 4, as the counts and the lookup
    // below confirm.
    EXPECT_FALSE(cache.AddFeature(loaded.input, 4, Wkt("LINESTRING (3 3, 3 3)")));
    cache.FinishLoading();

    // Four vertices from the two lines and three from the triangle. The lines have four segments
    // between them but share the one from (1, 0) to (2, 0), which leaves three, and the ring adds
    // three more.
    EXPECT_EQ(cache.Count(ElementKind::Vertex), 7u);
    EXPECT_EQ(cache.Count(ElementKind::Segment), 6u);
    const ElementId shared = *cache.SegmentBetween(loaded.Vertex({1, 0}), loaded.Vertex({2, 0}));
    IdList owners;
    cache.GetRelated(ElementKind::Segment, shared, ElementKind::Feature, owners);
    EXPECT_EQ(owners, (IdList{*a, *b}));
    IdList part;
    cache.GetPartIds(*ring, 0, ElementKind::Vertex, part);
    ASSERT_EQ(part.size(), 4u);
    EXPECT_EQ(part.front(), part.back());
    EXPECT_EQ(cache.GetFeatureElement(loaded.input, 2), b);
    EXPECT_FALSE(cache.GetFeatureElement(loaded.input, 4));
    // The first line made the shared segment from (1, 0) to (2, 0); the second runs along it the
    // other way.
    EXPECT_FALSE(cache.GetSegmentOrientation(*b, shared));
}

TEST(GeometryCache, GivesAFeaturesVerticesAndSegmentsOnceInTheOrderMet) {
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    // Two rings that touch at a corner, and a line that comes back to its start through a vertex made long before.
    const auto rings =
        cache.AddFeature(loaded.input, 1, Wkt("POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0), (1 1, 1 2, 2 2, 2 1, 1 1))"));
    String far = "LINESTRING (10 0";
    for (int i = 1; i < 100; ++i)
        far += Format(", {} 0", 10 + i);
    cache.AddFeature(loaded.input, 2, Wkt(far + ")"));
    const auto back = cache.AddFeature(loaded.input, 3, Wkt("LINESTRING (0 0, 5 5, 0 1, 5 5)"));
    cache.FinishLoading();

    const auto points = [&](ElementId feature, ElementKind kind) {
        IdList ids{-7};  // what the list held before stays
        cache.GetRelated(ElementKind::Feature, feature, kind, ids);
        std::vector<WKSPoint> result;
        for (const ElementId id : std::span(ids).subspan(1)) {
            const auto ends = cache.SegmentPoints(id);
            // A segment is represented by its midpoint, which is the same whichever way the
            // segment runs.
            result.push_back(kind == ElementKind::Vertex ? cache.Point(id) : (ends[0] + ends[1]) * 0.5);
        }
        EXPECT_EQ(ids.front(), -7);
        return result;
    };
    EXPECT_EQ(points(*rings, ElementKind::Vertex),
              (std::vector<WKSPoint>{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 1}, {2, 2}, {1, 2}}));
    // The corner (1, 1) is listed once among seven vertices, but touching at a point shares no
    // segment, so both rings keep their four.
    EXPECT_EQ(points(*rings, ElementKind::Segment).size(), 8u);
    EXPECT_EQ(points(*back, ElementKind::Vertex), (std::vector<WKSPoint>{{0, 0}, {5, 5}, {0, 1}}));
    // The line goes from (5, 5) to (0, 1) and back, which is one segment walked twice and
    // therefore listed once.
    EXPECT_EQ(points(*back, ElementKind::Segment), (std::vector<WKSPoint>{{2.5, 2.5}, {2.5, 3}}));
}

TEST(GeometryCache, NumbersTheVerticesOfALongPartAsItsPointsCome) {
    // A part long enough to be looked up in one sweep, which meets an earlier feature, comes back to points of its
    // own and is met by a later one; the vertices are those of one point after another.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> coordinate(0, 1 << 20);
    std::vector<WKSPoint> walk;
    for (int i = 0; i < 9000; ++i)
        walk.push_back({static_cast<double>(coordinate(random)), static_cast<double>(coordinate(random))});
    // These last points mix returns to the walk's own vertices, a vertex of the first feature and
    // a new point. A lookup done in one sweep must still give each the id that point-by-point
    // adding would.
    walk.push_back(walk[100]);
    walk.push_back({1, 0});
    walk.push_back(walk[4000]);
    walk.push_back({-5, -5});
    walk.push_back(walk[100]);
    // Coordinates are whole numbers up to 2^20, so they come back from the text unchanged and
    // match the map's keys exactly.
    const auto line = [](std::span<const WKSPoint> points) {
        String wkt = "LINESTRING (";
        for (const WKSPoint point : points)
            wkt += Format("{}{} {}", wkt.back() == '(' ? "" : ", ", point.x, point.y);
        return Wkt(wkt + ")");
    };
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    const std::vector<std::vector<WKSPoint>> features{{{0, 0}, {1, 0}}, walk, {walk[2500], {5, 5}, walk[9000 - 1]}};
    std::map<std::pair<double, double>, ElementId> expected;
    for (size_t f = 0; f < features.size(); ++f) {
        const auto feature = cache.AddFeature(loaded.input, static_cast<ObjectId>(f + 1), line(features[f]));
        ASSERT_TRUE(feature);
        IdList ids;
        cache.GetPartIds(*feature, 0, ElementKind::Vertex, ids);
        ASSERT_EQ(ids.size(), features[f].size());
        for (size_t i = 0; i < ids.size(); ++i) {
            const WKSPoint point = features[f][i];
            // The arguments are evaluated before the insertion, so a new point gets the map's old
            // size, the next free id. The first feature thus takes 0 and 1, and the walk's later
            // visit to (1, 0) has to return 1.
            const auto [at, added] = expected.try_emplace({point.x, point.y}, static_cast<ElementId>(expected.size()));
            ASSERT_EQ(ids[i], at->second) << f << " " << i;
            EXPECT_EQ(cache.Point(ids[i]), point);
        }
    }
    EXPECT_EQ(cache.Count(ElementKind::Vertex), expected.size());
}

TEST(GeometryCache, NumbersTheVerticesOfFeaturesAddedTogetherAsTheirPointsCome) {
    // Many short lines that share points, enough to be looked up in one sweep; a line whose points all repeat the one
    // before adds nothing, and one whose second point repeats the first has two vertices.
    std::mt19937 random(7);
    // There are 61 * 61 = 3721 possible points for about 9000 draws, so many lines are bound to
    // share vertices.
    std::uniform_int_distribution<int> coordinate(0, 60);
    std::vector<ObjectId> oids;
    std::vector<Geometry> shapes;
    std::vector<std::vector<WKSPoint>> kept;
    for (int f = 0; f < 3000; ++f) {
        std::vector<WKSPoint> line;
        for (int i = 0; i < 3; ++i)
            line.push_back({static_cast<double>(coordinate(random)), static_cast<double>(coordinate(random))});
        if (f % 500 == 0)
            line = {line[0], line[0], f % 1000 == 0 ? line[0] : line[2]};
        oids.push_back(f + 1);
        shapes.push_back(Wkt(Format("LINESTRING ({} {}, {} {}, {} {})", line[0].x, line[0].y, line[1].x, line[1].y,
                                    line[2].x, line[2].y)));
        std::vector<WKSPoint>& vertices = kept.emplace_back();
        // Drops a point only when it equals the one just before it. A line that returns to an
        // earlier point after another one keeps both visits.
        for (const WKSPoint point : line) {
            if (vertices.empty() || point != vertices.back())
                vertices.push_back(point);
        }
    }

    Loaded loaded;
    const std::vector<std::optional<ElementId>> added = loaded.cache.AddFeatures(loaded.input, oids, shapes);
    ASSERT_EQ(added.size(), shapes.size());
    std::map<std::pair<double, double>, ElementId> expected;
    ElementId features = 0;
    for (size_t f = 0; f < kept.size(); ++f) {
        // A refused line gives an empty result in its own place, so results still match the input
        // by position. It uses up no feature id either: the counter moves on for added lines
        // alone.
        if (kept[f].size() < 2) {
            EXPECT_FALSE(added[f]) << f;
            continue;
        }
        ASSERT_TRUE(added[f]) << f;
        EXPECT_EQ(*added[f], features++);
        IdList ids;
        loaded.cache.GetPartIds(*added[f], 0, ElementKind::Vertex, ids);
        ASSERT_EQ(ids.size(), kept[f].size()) << f;
        for (size_t i = 0; i < ids.size(); ++i) {
            const WKSPoint point = kept[f][i];
            const auto [at, isNew] = expected.try_emplace({point.x, point.y}, static_cast<ElementId>(expected.size()));
            ASSERT_EQ(ids[i], at->second) << f << " " << i;
        }
    }
    EXPECT_EQ(loaded.cache.Count(ElementKind::Vertex), expected.size());
}

TEST(GeometryCache, MarksNodesAndFixesWhatNoInputOwns) {
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    cache.AddFeature(loaded.input, 1, Wkt("LINESTRING (0 0, 1 0, 2 0, 3 0)"));
    cache.AddFeature(loaded.input, 2, Wkt("LINESTRING (1 0, 1 1)"));       // meets at (1 0)
    cache.AddFeature(loaded.input, 3, Wkt("LINESTRING (3 0, 4 0, 5 0)"));  // end to end
    cache.AddFeature(loaded.input, 4, Wkt("POLYGON ((10 0, 10 1, 11 1, 11 0, 10 0))"));
    cache.AddFeature(loaded.input, 5, Wkt("POLYGON ((11 0, 11 1, 12 1, 12 0, 11 0))"));  // shares an edge
    // This barrier starts at a vertex of the first input line and then makes two vertices of its
    // own, which separates the shared case from the fixed one.
    cache.AddFeature(loaded.barrier, 1, Wkt("LINESTRING (2 0, 2 -1, 7 -1)"));
    cache.FinishLoading();

    // A vertex with two neighbours is plain only if the same features own both of its segments and
    // no barrier uses it. At (11, 0) three segments meet: the wall both squares own and one more
    // from each. Flags are compared whole, so an extra flag fails as well.
    const struct {
        WKSPoint point;
        uint32_t flags;
    } cases[] = {
        {{0, 0}, vertex_flags::c_node},   // one neighbour
        {{1, 0}, vertex_flags::c_node},   // three
        {{2, 0}, vertex_flags::c_node},   // a barrier shares it
        {{3, 0}, vertex_flags::c_node},   // two neighbours, segments of different features
        {{4, 0}, 0},                      // two neighbours, one owner
        {{10, 0}, 0},                     // a ring's vertex
        {{11, 0}, vertex_flags::c_node},  // where the shared edge leaves the others
        {{11, 1}, vertex_flags::c_node},
        {{2, -1}, vertex_flags::c_fixed},  // the barrier's own: fixed, never a node
        {{7, -1}, vertex_flags::c_fixed},
    };
    for (const auto& [point, flags] : cases)
        EXPECT_EQ(loaded.Flags(point), flags) << point.x << " " << point.y;
}

TEST(GeometryCache, MarksWhatLiesOutsideOrCrossesThePartition) {
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    // Set before the features are added, as their marks depend on it. The partition's boundary
    // counts as inside, which the line from (0, 1) to (0, 2) shows.
    cache.SetPartition(Wkt("POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"));
    const auto inside = cache.AddFeature(loaded.input, 1, Wkt("LINESTRING (1 1, 2 2)"));
    const auto crossing = cache.AddFeature(loaded.input, 2, Wkt("LINESTRING (5 5, 15 5)"));
    const auto outside = cache.AddFeature(loaded.input, 3, Wkt("LINESTRING (20 20, 30 30)"));
    const auto onBoundary = cache.AddFeature(loaded.input, 4, Wkt("LINESTRING (0 1, 0 2)"));
    const auto leavingAndBack = cache.AddFeature(loaded.input, 5, Wkt("LINESTRING (9 1, 11 5, 9 9)"));
    cache.FinishLoading();

    EXPECT_EQ(cache.GetAttributes(ElementKind::Feature, *inside), 0u);
    EXPECT_EQ(cache.GetAttributes(ElementKind::Feature, *crossing), cache_bits::c_crossing);
    EXPECT_EQ(cache.GetAttributes(ElementKind::Feature, *outside), cache_bits::c_outside);
    EXPECT_EQ(cache.GetAttributes(ElementKind::Feature, *onBoundary), 0u);
    // Both ends lie inside and the middle vertex at x = 11 does not, so testing the ends alone
    // would miss this one.
    EXPECT_EQ(cache.GetAttributes(ElementKind::Feature, *leavingAndBack), cache_bits::c_crossing);
    // The outside mark belongs to the vertex itself: the two ends of the crossing line differ, and
    // neither takes over the feature's crossing mark.
    EXPECT_EQ(cache.GetAttributes(ElementKind::Vertex, loaded.Vertex({15, 5})), cache_bits::c_outside);
    EXPECT_EQ(cache.GetAttributes(ElementKind::Vertex, loaded.Vertex({5, 5})), 0u);
}

TEST(GeometryCache, EditsKeepRelationsPartsAndTheIndexInStep) {
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    const auto line = *cache.AddFeature(loaded.input, 1, Wkt("LINESTRING (0 0, 10 0, 10 10)"));
    const auto other = *cache.AddFeature(loaded.input, 2, Wkt("LINESTRING (0 0, 10 0)"));
    cache.FinishLoading();
    const ElementId corner = loaded.Vertex({10, 0});
    const ElementId shared = *cache.SegmentBetween(loaded.Vertex({0, 0}), corner);

    // A quarter of the way from (0, 0) to (10, 0) is (2.5, 0). The old segment is retired, and the
    // new vertex enters the parts of both features that used it and takes the attribute passed in.
    const auto middle = cache.SplitSegment(shared, 0.25, cache_bits::c_crossing);
    ASSERT_TRUE(middle);
    EXPECT_EQ(cache.Point(*middle), (WKSPoint{2.5, 0}));
    EXPECT_EQ(cache.GetAttributes(ElementKind::Vertex, *middle), cache_bits::c_crossing);
    EXPECT_FALSE(cache.IsLive(ElementKind::Segment, shared));
    for (const ElementId feature : {line, other}) {
        IdList part;
        cache.GetPartIds(feature, 0, ElementKind::Vertex, part);
        EXPECT_EQ(part[1], *middle);
    }
    // A split at 0 would put the new vertex on the segment's start and leave a piece without
    // length, so it is refused.
    EXPECT_FALSE(cache.SplitSegment(*cache.SegmentBetween(*middle, corner), 0));

    IdList found;
    // The vertex must be found at its new place and no longer at its old one. The list is cleared
    // between searches so that each check sees its own result.
    cache.SetPoint(*middle, {5, 5});
    cache.SelectInEnvelope(ElementKind::Vertex, {4, 4, 6, 6}, found);
    EXPECT_EQ(found, IdList{*middle});
    found.clear();
    cache.SelectInEnvelope(ElementKind::Vertex, {2, -1, 3, 1}, found);
    EXPECT_TRUE(found.empty());

    // Removal joins the two neighbours again, which brings back a segment from (0, 0) to (10, 0)
    // under both features. The segment search below expects to find it once, not once per feature.
    EXPECT_TRUE(cache.RemoveVertex(*middle));
    EXPECT_FALSE(cache.RemoveVertex(loaded.Vertex({0, 0})));  // an end
    IdList part;
    cache.GetPartIds(line, 0, ElementKind::Vertex, part);
    EXPECT_EQ(part.size(), 3u);
    found.clear();
    cache.SelectInEnvelope(ElementKind::Vertex, {4, 4, 6, 6}, found);
    EXPECT_TRUE(found.empty());
    found.clear();
    cache.SelectInEnvelope(ElementKind::Segment, {4, -1, 6, 1}, found);
    EXPECT_EQ(found, IdList{*cache.SegmentBetween(loaded.Vertex({0, 0}), corner)});

    // Both lines start at (0, 0). After the separation two live vertices lie there with one
    // feature each, and the lookup by point returns the older one, which the first line kept.
    const auto own = cache.SeparateVertex(loaded.Vertex({0, 0}), other);
    ASSERT_TRUE(own);
    EXPECT_EQ(cache.GetRelatedCount(ElementKind::Vertex, *own, ElementKind::Feature), 1u);
    EXPECT_EQ(cache.GetRelatedCount(ElementKind::Vertex, loaded.Vertex({0, 0}), ElementKind::Feature), 1u);
}

TEST(GeometryCache, FindsNoRemovedVertexAgainAndPutsSegmentsBackIntoTheIndex) {
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    cache.AddFeature(loaded.input, 1, Wkt("LINESTRING (0 0, 1 1, 2 0)"));
    // False leaves the segments out of the index, so the removal below edits them while there is
    // no index to update.
    cache.FinishLoading(false);
    EXPECT_FALSE(cache.SegmentsIndexed());
    const ElementId removed = loaded.Vertex({1, 1});
    // Removing (1, 1) leaves the line as one segment from (0, 0) to (2, 0). The point must also
    // leave the lookup by coordinates, or the next feature through it would be tied to a dead
    // vertex.
    ASSERT_TRUE(cache.RemoveVertex(removed));
    // A later feature through the point, and enough others to grow the table of points, get a vertex of their own.
    const auto through = *cache.AddFeature(loaded.input, 2, Wkt("LINESTRING (1 1, 1 3)"));
    for (int i = 0; i < 2000; ++i)
        cache.AddFeature(loaded.input, 3 + i, Wkt(Format("LINESTRING ({} 10, {} 11)", i, i)));
    const auto again = *cache.AddFeature(loaded.input, 9999, Wkt("LINESTRING (1 3, 1 1)"));
    IdList first, second;
    cache.GetPartIds(through, 0, ElementKind::Vertex, first);
    cache.GetPartIds(again, 0, ElementKind::Vertex, second);
    EXPECT_NE(first[0], removed);
    EXPECT_TRUE(cache.IsLive(ElementKind::Vertex, first[0]));
    // The last line runs the other way over the same two points, so it must reuse the new vertices
    // in reverse order even after the thousands added in between.
    EXPECT_EQ(second, (IdList{first[1], first[0]}));

    // The index is now filled from the segments as they stand after the edits. The first window
    // finds the segment that the removal made, the second the one that two later lines share; the
    // many short lines lie at y = 10 and above, out of reach.
    cache.IndexSegments(true);
    IdList found;
    cache.SelectInEnvelope(ElementKind::Segment, {0.5, -0.5, 1.5, 0.5}, found);
    EXPECT_EQ(found, IdList{*cache.SegmentBetween(loaded.Vertex({0, 0}), loaded.Vertex({2, 0}))});
    found.clear();
    cache.SelectInEnvelope(ElementKind::Segment, {0.9, 1.5, 1.1, 2.5}, found);
    EXPECT_EQ(found, IdList{*cache.SegmentBetween(first[0], first[1])});
}

TEST(GeometryCache, ClosedPartsStayClosedWhenTheirFirstVertexGoes) {
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    const auto ring = *cache.AddFeature(loaded.input, 1, Wkt("POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"));
    cache.FinishLoading();
    ASSERT_TRUE(cache.RemoveVertex(loaded.Vertex({0, 0})));
    IdList part;
    cache.GetPartIds(ring, 0, ElementKind::Vertex, part);
    // Three corners are left, and the first id is repeated at the end. Cutting off (0, 0) halves
    // the square, so the area is 10 * 10 / 2 = 50.
    ASSERT_EQ(part.size(), 4u);
    EXPECT_EQ(part.front(), part.back());
    EXPECT_EQ(cache.GetGeometry(ring).Area(), 50);
}

TEST(GeometryCache, SelectsWhatTouchesATriangle) {
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    cache.AddFeature(loaded.input, 1, Wkt("LINESTRING (0 0, 4 0)"));   // an edge of the triangle
    cache.AddFeature(loaded.input, 2, Wkt("LINESTRING (2 -1, 2 5)"));  // through it
    cache.AddFeature(loaded.input, 3, Wkt("LINESTRING (5 5, 6 6)"));   // in its envelope only
    cache.AddFeature(loaded.input, 4, Wkt("LINESTRING (4 0, 5 -1)"));  // touches a corner
    cache.FinishLoading();
    const ElementId triangle = cache.CreateScratch();
    // Three corners are enough; the closing point is not repeated.
    const WKSPoint corners[] = {{0, 0}, {4, 0}, {4, 4}};
    cache.SetScratchPolygon(triangle, corners);
    IdList segments, vertices;
    cache.SelectInTriangle(ElementKind::Segment, triangle, segments);
    cache.SelectInTriangle(ElementKind::Vertex, triangle, vertices);
    // The edge, the line through the triangle and the one that touches its corner count. The
    // vertices are the corners (0, 0) and (4, 0), the latter shared by two lines and reported
    // once, while the ends of the line at x = 2 lie outside.
    EXPECT_EQ(segments.size(), 3u);
    EXPECT_EQ(vertices.size(), 2u);
}

TEST(GeometryCache, CanRemoveAVertexOnlyWhenItsTriangleIsClear) {
    // Removing (5, 4) replaces two segments by the chord from (0, 0) to (10, 0), so the triangle
    // between them must be clear. The line to (9, 1) ends outside it, as the far side is at y =
    // 0.8 there, but it crosses that side on its way.
    const struct {
        const char* neighbour;
        bool removable;
    } cases[] = {
        {"LINESTRING (20 20, 30 30)", true}, {"POINT (5 1)", false},  // a live vertex inside
        {"LINESTRING (5 -1, 5 3)", false},                            // a segment through it
        {"LINESTRING (0 0, -5 5)", true},                             // leaves from a corner, away from it
        {"LINESTRING (0 0, 9 1)", false},                             // leaves from a corner, across the far side
        {"LINESTRING (0 0, 10 0)", false},                            // the chord is there already
    };
    for (const auto& [neighbour, removable] : cases) {
        Loaded loaded;
        GeometryCache& cache = loaded.cache;
        cache.AddFeature(loaded.input, 1, Wkt("LINESTRING (0 0, 5 4, 10 0)"));
        const Geometry other = Wkt(neighbour);
        // The point case is loaded as a short line that lies wholly inside the triangle, which
        // gives it live vertices at (5, 1) and (5, 1.5).
        if (other.Type() == GeometryType::Point)
            cache.AddFeature(loaded.input, 2, Wkt("LINESTRING (5 1, 5 1.5)"));
        else
            cache.AddFeature(loaded.input, 2, other);
        cache.FinishLoading();
        EXPECT_EQ(cache.CanRemoveVertex(loaded.Vertex({5, 4})), removable) << neighbour;
    }
}

TEST(GeometryCache, FindsBuildingsThatCrossOrLieInside) {
    Loaded loaded;
    GeometryCache& cache = loaded.cache;
    const auto building = *cache.AddFeature(loaded.input, 1, Wkt("POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"));
    const auto crossing = *cache.AddFeature(loaded.input, 2, Wkt("POLYGON ((8 8, 8 12, 12 12, 12 8, 8 8))"));
    const auto inside = *cache.AddFeature(loaded.input, 3, Wkt("POLYGON ((2 2, 2 3, 3 3, 3 2, 2 2))"));
    cache.AddFeature(loaded.input, 4, Wkt("POLYGON ((10 0, 10 10, 20 10, 20 0, 10 0))"));  // a neighbour
    cache.AddFeature(loaded.input, 5, Wkt("POLYGON ((30 0, 30 1, 31 1, 31 0, 30 0))"));
    cache.FinishLoading();
    IdList conflicts;
    cache.GetConflicts(building, conflicts);
    std::sort(conflicts.begin(), conflicts.end());
    // The neighbour shares the whole wall at x = 10 and is no conflict, nor is the building
    // reported against itself. Sorting beforehand keeps the check free of the order in which
    // conflicts are found.
    EXPECT_EQ(conflicts, (IdList{crossing, inside}));
}

TEST(EditGrid, FindsEveryItemWhereverEditsMovedIt) {
    std::mt19937 random(7);
    // The range goes 20 beyond the grid's extent on each side, so items and windows outside it
    // must work too.
    std::uniform_real_distribution<double> coordinate(-20, 120);
    EditGrid grid({0, 0, 100, 100}, 200);
    std::vector<WKSEnvelope> boxes(200);
    std::vector<bool> present(200, true);
    for (uint32_t i = 0; i < 200; ++i) {
        const double x = coordinate(random), y = coordinate(random);
        boxes[i] = {x, y, x + 3, y + 1};
        grid.Insert(i, boxes[i]);
    }
    for (int edit = 0; edit < 1000; ++edit) {
        const auto item = static_cast<uint32_t>(random() % 200);
        if (edit % 7 == 0) {
            // The item may be absent already, so removing it twice has to do no harm. A later Move
            // of an absent item puts it back.
            grid.Remove(item);
            present[item] = false;
            continue;
        }
        const double x = coordinate(random), y = coordinate(random);
        boxes[item] = {x, y, x + coordinate(random) / 10, y + 2};
        // The random width runs from -2 to 12, so the right side can fall left of x. Including the
        // corner keeps the box from being inverted.
        boxes[item].Include(WKSPoint{x, y});
        grid.Move(item, boxes[item]);
        present[item] = true;
    }
    for (int query = 0; query < 100; ++query) {
        const double x = coordinate(random), y = coordinate(random);
        const WKSEnvelope window{x, y, x + 15, y + 15};
        std::vector<uint32_t> found;
        grid.Search(window, found);
        std::sort(found.begin(), found.end());
        std::vector<uint32_t> expected;
        // The model is a plain scan of the boxes still present. Since the lists are compared
        // whole, an item reported twice because its box spans several cells fails as well.
        for (uint32_t i = 0; i < 200; ++i) {
            if (present[i] && boxes[i].Intersects(window))
                expected.push_back(i);
        }
        EXPECT_EQ(found, expected);
    }
}

TEST(EditGrid, InsertingAllAtOnceFindsWhatInsertingOneByOneFinds) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(-20, 120);
    std::vector<WKSEnvelope> boxes(300);
    for (size_t i = 0; i < boxes.size(); ++i) {
        // Both coordinates are drawn before the choice. The boxes that go in are 15 to 50 wide in
        // a grid 100 across.
        const double x = coordinate(random), y = coordinate(random);
        // Every fifth is empty and stays out; some span many cells.
        boxes[i] = i % 5 == 0 ? WKSEnvelope{} : WKSEnvelope{x, y, x + coordinate(random) / 4 + 20, y + 1};
    }
    EditGrid one({0, 0, 100, 100}, 300), all({0, 0, 100, 100}, 300);
    for (uint32_t i = 0; i < boxes.size(); ++i)
        one.Insert(i, boxes[i]);
    all.InsertAll(static_cast<uint32_t>(boxes.size()), [&](uint32_t i) { return boxes[i]; });
    for (int query = 0; query < 100; ++query) {
        const double x = coordinate(random), y = coordinate(random);
        const WKSEnvelope window{x, y, x + 15, y + 15};
        std::vector<uint32_t> expected, found;
        one.Search(window, expected);
        all.Search(window, found);
        // Not sorted first, so the bulk insertion has to give the same order as single ones, not
        // merely the same items.
        EXPECT_EQ(found, expected);
    }
    // An item inserted in bulk must still be movable like one inserted alone. Item 0 had an empty
    // box, so the grid does not contain it.
    all.Move(1, {50, 50, 51, 51});
    std::vector<uint32_t> found;
    all.Search({49, 49, 52, 52}, found);
    EXPECT_NE(std::find(found.begin(), found.end(), 1u), found.end());
    EXPECT_FALSE(all.Contains(0));
}

TEST(ElementClass, AttributesAreNullUntilSetAndKeepTheirType) {
    ElementClass groups("groups");
    const auto area = groups.AddAttribute(ElementClass::AttributeType::Double, "AREA");
    const auto content = groups.AddAttribute(ElementClass::AttributeType::IdList, "CONTENT");
    const ElementId group = groups.AddElement();
    EXPECT_TRUE(groups.IsAttributeNull(group, area));
    groups.SetDouble(group, area, 2.5);
    groups.SetRelation(group, content, {3, 4});
    EXPECT_EQ(groups.GetDouble(group, area), 2.5);
    EXPECT_EQ(groups.GetRelation(group, content).size(), 2u);
    // Takes no element: the attribute becomes null for the whole class, while the relation set
    // beside it is a separate attribute.
    groups.ClearAttribute(area);
    EXPECT_TRUE(groups.IsAttributeNull(group, area));
    const ElementId later = groups.AddElement();
    // The relation already holds a value for the first element, but an element added later still
    // starts out null.
    EXPECT_TRUE(groups.IsAttributeNull(later, content));
    groups.SetFlag(later, 0x12);
    // 0x12 is the bits 0x10 and 0x2, so asking for 0x2 alone succeeds. Flags belong to one
    // element, and group has neither bit.
    EXPECT_TRUE(groups.GetFlag(later, 0x2));
    EXPECT_FALSE(groups.GetFlag(group, 0x12));
}

}  // namespace
}  // namespace kessaline
