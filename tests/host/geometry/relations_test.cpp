/*
 * Checks RelationIndex against answers reached by other routes: GEOS intersection matrices and
 * prepared predicates, a table of worked cases, and a second index that is made to measure. Shapes
 * are added, Finish is called, and Search then gives the positions, in order of adding, of the
 * shapes that the searched one stands in the relation to. The searched shape is the subject, so a
 * search for Contains finds what it contains. Input comes from fixed seeds and plain loops, so a
 * failure repeats, and lower bounds on the matches keep the bulk comparisons from passing on empty
 * lists.
 */
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "host/geometry/densify.h"
#include "host/geometry/geos/bridge.h"
#include "host/geometry/relations/relation_index.h"
#include "host/geometry/wkt.h"

namespace kessaline {
namespace {

using enum SpatialRelation;

// Only `other` goes into the index and `shape` is searched, so the answer reads "shape relation
// other"; swapping them would turn Contains into Within.
bool IsRelated(const Geometry& shape, SpatialRelation relation, const Geometry& other, double distance = 0) {
    const auto index = RelationIndex::For({.relation = relation, .distance = distance});
    index->Add(other);
    index->Finish();
    return !index->Search(shape).empty();
}

/// Valid shapes on a small grid, where shared vertices and edges are common.
std::vector<Geometry> GridShapes() {
    std::mt19937 random(7);
    const auto corner = [&] { return WKSPoint{double(random() % 5), double(random() % 5)}; };
    std::vector<Geometry> shapes{FromWkt("POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0), (1 1, 3 1, 3 3, 1 3, 1 1))"),
                                 FromWkt("POLYGON ((1 1, 1 3, 3 3, 3 1, 1 1))"),
                                 FromWkt("POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0))"),
                                 FromWkt("MULTIPOLYGON (((1 1, 1 3, 3 3, 3 1, 1 1)), ((0 0, 0 1, 1 0, 0 0)))"),
                                 FromWkt("MULTILINESTRING ((0 0, 2 2), (2 2, 4 2), (0 4, 1 4))")};
    // Areas of many edges, which are looked up by bands of their edges: vertices at every height of the grid, and the
    // teeth of a comb whose edges span most of the bands.
    for (size_t i = 0; i < 3; ++i)
        shapes.push_back(Densify(shapes[i], {.length = 1.0 / 32}));
    // Each of the 40 teeth adds three vertices: the first runs from (0, 4) to (0.05, 4) and down
    // to (0.05, 0.5), from where a slanted edge climbs to (0.1, 4). Those edges span 3.5 of the 4
    // units of height.
    std::vector<WKSPoint> teeth{{0, 0}};
    for (int tooth = 0; tooth < 40; ++tooth)
        teeth.insert(teeth.end(), {{tooth * 0.1, 4}, {tooth * 0.1 + 0.05, 4}, {tooth * 0.1 + 0.05, 0.5}});
    teeth.insert(teeth.end(), {{4, 0.5}, {4, 0}, {0, 0}});
    shapes.push_back(Geometry::Polygon(teeth));
    while (shapes.size() < 200) {
        const WKSPoint points[] = {corner(), corner(), corner()};
        // A cross product of 0 means points that coincide or lie on one line, which could give a
        // polygon without area or a line without length; another three are drawn instead.
        if (Cross(points[1] - points[0], points[2] - points[0]) == 0)
            continue;
        Geometry pair(GeometryType::Multipoint);
        pair.AddPoint(points[0]);
        pair.AddPoint(points[1]);
        const Geometry kinds[] = {Geometry::Point(points[0]), pair, Geometry::Line({points, 2}), Geometry::Line(points),
                                  Geometry::Polygon(points)};
        // The size of the list picks the kind, so the kinds take turns: the first, at size 9, is a
        // polygon, the next a point.
        shapes.push_back(kinds[shapes.size() % std::size(kinds)]);
    }
    return shapes;
}

/// The positions of the shapes that an index of them finds in the relation to `searched`, and of those that
/// `isRelated(shape)` takes, in that order.
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> FoundAndExpected(
    SpatialRelation relation, const std::vector<Geometry>& shapes, const Geometry& searched,
    const std::function<bool(const GEOSGeometry*)>& isRelated) {
    // `expected` is built in ascending order and `found` keeps the order of the search, so
    // comparing the two also demands ascending positions without repeats.
    const auto index = RelationIndex::For({.relation = relation});
    for (const Geometry& shape : shapes)
        index->Add(shape);
    index->Finish();
    std::vector<uint32_t> found, expected;
    for (const RelatedShape& related : index->Search(searched))
        found.push_back(static_cast<uint32_t>(related.position));
    for (uint32_t i = 0; i < shapes.size(); ++i) {
        if (isRelated(geos::ToGeos(shapes[i]).get()))
            expected.push_back(i);
    }
    return {found, expected};
}

TEST(RelationIndex, AgreesWithTheIntersectionMatrixOfEveryPair) {
    // The nine places pair the interior, boundary and exterior of the first shape with those of
    // the second; one fitting pattern is enough. Plain Contains only forbids the second shape to
    // reach the exterior of the first, while the Clementini form also wants the interiors to meet.
    // The square with a hole and the square that fills it have disjoint interiors and boundaries
    // that meet along lines, so they fit F***T**** and ****1****.
    const std::pair<SpatialRelation, std::vector<const char*>> definitions[] = {
        {Intersect, {"T********", "*T*******", "***T*****", "****T****"}},
        {Contains, {"******FF*"}},
        {ContainsClementini, {"T*****FF*"}},
        {CompletelyContains, {"T**FF*FF*"}},
        {Within, {"**F**F***"}},
        {WithinClementini, {"T*F**F***"}},
        {CompletelyWithin, {"TFF*FF***"}},
        {AreIdenticalTo, {"T*F**FFF*"}},
        {BoundaryTouches, {"FT*******", "F**T*****", "F***T****"}},
        {ShareALineSegmentWith, {"****1****"}}};
    const std::vector<Geometry> shapes = GridShapes();
    // GEOS relates each ordered pair once, and the ten relations below only match patterns against
    // the results. The matrix of shape a to shape b is looked up at a * shapes.size() + b, which
    // relies on the order of these two loops.
    std::vector<String> matrices;
    for (const Geometry& shape : shapes) {
        for (const Geometry& other : shapes) {
            char* matrix = GEOSRelate_r(geos::Context(), geos::ToGeos(shape).get(), geos::ToGeos(other).get());
            matrices.emplace_back(matrix);
            GEOSFree_r(geos::Context(), matrix);
        }
    }

    for (const auto& [relation, patterns] : definitions) {
        const auto index = RelationIndex::For({.relation = relation});
        for (const Geometry& shape : shapes)
            index->Add(shape);
        index->Finish();
        for (size_t a = 0; a < shapes.size(); ++a) {
            const std::vector<RelatedShape> found = index->Search(shapes[a]);
            ASSERT_EQ(index->Search(shapes[a], true).empty(), found.empty());
            for (size_t b = 0; b < shapes.size(); ++b) {
                // The matrix takes the end points of a line for its boundary, so ****1**** cannot
                // express a segment shared with a line. Only pairs of areas, with dimensions 2 + 2
                // = 4, are compared.
                if (relation == ShareALineSegmentWith && Dimension(shapes[a].Type()) + Dimension(shapes[b].Type()) < 4)
                    continue;
                const bool expected = std::ranges::any_of(patterns, [&](const char* pattern) {
                    // GEOS answers 2 on an error, so the result is compared with 1 and not taken
                    // as a truth value.
                    return GEOSRelatePatternMatch_r(geos::Context(), matrices[a * shapes.size() + b].c_str(),
                                                    pattern) == 1;
                });
                // Counting makes a position that is reported twice fail as well, since 2 equals
                // neither false nor true.
                ASSERT_EQ(std::ranges::count(found, b, &RelatedShape::position), expected)
                    << int(relation) << ": " << ToWkt(shapes[a]) << " to " << ToWkt(shapes[b]);
            }
        }
    }
}

TEST(RelationIndex, FindsAllThatALargeShapeStandsInTheRelationToAmongThousandsOfCandidates) {
    // A densified square with a hole over a grid of 2,500 small squares, some inside, some across its rings, some in
    // the hole; the candidates are many more than one thread tests.
    std::vector<Geometry> cells;
    for (int row = 0; row < 50; ++row) {
        for (int column = 0; column < 50; ++column) {
            // Cells are 0.08 wide and 0.1 apart, and the offset keeps their sides off the rings:
            // column 5 runs from -0.03 to 0.05 across x = 0, column 15 from 0.97 to 1.05 across x
            // = 1. No cell merely touches the area or misses it by less than the tolerance, so the
            // index must agree with the exact patterns of GEOS.
            const double x = column * 0.1 - 0.53, y = row * 0.1 - 0.53;
            cells.push_back(
                FromWkt(Format("POLYGON (({0} {1}, {0} {3}, {2} {3}, {2} {1}, {0} {1}))", x, y, x + 0.08, y + 0.08)));
        }
    }
    const Geometry large =
        Densify(FromWkt("POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0), (1 1, 3 1, 3 3, 1 3, 1 1))"), {.length = 1.0 / 64});
    const auto geosLarge = geos::ToGeos(large);
    for (const auto& [relation, pattern] : {std::pair{Contains, "******FF*"}, {Intersect, "T********"}}) {
        const auto [found, expected] = FoundAndExpected(relation, cells, large, [&](const GEOSGeometry* cell) {
            return GEOSRelatePattern_r(geos::Context(), geosLarge.get(), cell, pattern) == 1;
        });
        // Of the 39 * 39 cells within the outer ring 21 * 21 reach into the hole, which leaves
        // 1080 contained; 41 * 41 less the 19 * 19 wholly in the hole, 1320, meet the area.
        EXPECT_GT(expected.size(), 500u);
        EXPECT_EQ(found, expected) << int(relation);
    }
}

TEST(RelationIndex, FindsWhatAnAreaOfAHundredThousandEdgesContainsAndMeets) {
    // An outline of as many edges as a coast has, whose tree and bands are made on several threads, over the cells,
    // at a scale where the tolerance of 0.001 that the unknown system has brings no cell nearer than GEOS finds it.
    std::vector<WKSPoint> outline;
    constexpr int c_vertices = 100'000;
    for (int i = 0; i < c_vertices; ++i) {
        const double angle = 2 * std::numbers::pi * i / c_vertices, radius = 2000 + 300 * std::sin(17 * angle);
        outline.push_back({2500 + radius * std::cos(angle), 2500 + radius * std::sin(angle)});
    }
    // The first vertex is repeated as it stands, because GEOS wants rings that close exactly and
    // computing it again at a full turn could differ by rounding.
    outline.push_back(outline.front());
    const Geometry large = Geometry::Polygon(outline);
    std::vector<Geometry> cells;
    for (int row = 0; row < 50; ++row) {
        for (int column = 0; column < 50; ++column) {
            const double x = column * 100 + 13, y = row * 100 + 17;
            cells.push_back(
                FromWkt(Format("POLYGON (({0} {1}, {0} {3}, {2} {3}, {2} {1}, {0} {1}))", x, y, x + 80, y + 80)));
        }
    }
    const auto geosLarge = geos::ToGeos(large);
    // The prepared geometry refers to `geosLarge` without owning it, so it must be destroyed while
    // `geosLarge` still exists. It pays off because the same area is tested against 2,500 cells
    // for each relation.
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(geos::Context(), geosLarge.get());
    for (const SpatialRelation relation : {Contains, Intersect}) {
        const auto [found, expected] = FoundAndExpected(relation, cells, large, [&](const GEOSGeometry* cell) {
            return (relation == Contains ? GEOSPreparedContains_r : GEOSPreparedIntersects_r)(geos::Context(), prepared,
                                                                                              cell) == 1;
        });
        EXPECT_GT(expected.size(), 800u);
        EXPECT_EQ(found, expected) << int(relation);
    }
    GEOSPreparedGeom_destroy_r(geos::Context(), prepared);
}

TEST(RelationIndex, FindsWhatAnAreaOfManyPartsMeetsAmongCellsInsideAcrossAndAround) {
    // A banded area with a hole and islands, each island inside a cell whose corners are all outside the area; beside
    // some, a cell and a line that cross the island with no vertex inside it, a triangle clear of it within whose box
    // it reaches, and cells just within and just beyond the tolerance of its side. Islands few enough to be listed,
    // and too many.
    const auto ring = [](double radius, double wave) {
        // The vertex number wraps around, so the last of the 6001 vertices is computed from angle
        // 0 like the first and prints the same text, which closes the ring.
        String text = "(";
        constexpr int c_vertices = 6000;
        for (int i = 0; i <= c_vertices; ++i) {
            const double angle = 2 * std::numbers::pi * (i % c_vertices) / c_vertices,
                         r = radius + wave * std::sin(17 * angle);
            text += Format("{}{} {}", i ? ", " : "", 2500 + r * std::cos(angle), 2500 + r * std::sin(angle));
        }
        return text + ")";
    };
    std::vector<Geometry> cells;
    std::vector<WKSPoint> centres;
    for (int row = 0; row < 50; ++row) {
        for (int column = 0; column < 50; ++column) {
            const double x = column * 100 + 13, y = row * 100 + 17;
            cells.push_back(Geometry::Rectangle({x, y, x + 80, y + 80}));
            // The outline reaches at most 2300 from the middle and a cell's corners are about 57
            // from its centre, so the cells chosen here stay more than 90 clear of it. What is
            // laid around an island below stays inside such a cell.
            if (std::hypot(x + 40 - 2500, y + 40 - 2500) > 2450)
                centres.push_back({x + 40, y + 40});
        }
    }
    for (const size_t islands : {20, 100}) {
        // With more than two centres for each island, i * centres.size() / islands moves on by at
        // least 2, so no two islands share a cell.
        ASSERT_GT(centres.size(), 2 * islands);
        String text = "MULTIPOLYGON ((" + ring(2000, 300) + ", " + ring(800, 100) + ")";
        std::vector<Geometry> candidates = cells;
        for (size_t i = 0; i < islands; ++i) {
            const WKSPoint c = centres[i * centres.size() / islands];
            text += Format(", (({0} {1}, {0} {3}, {2} {3}, {2} {1}, {0} {1}))", c.x - 5, c.y - 5, c.x + 5, c.y + 5);
            if (i % 2)
                continue;
            // This rectangle is 16 by 2 over an island of 10 by 10. Its corners lie 3 beyond the
            // island's sides and the island's corners 4 above or below it, so looking for a vertex
            // of one inside the other finds nothing.
            candidates.push_back(Geometry::Rectangle({c.x - 8, c.y - 1, c.x + 8, c.y + 1}));
            const WKSPoint ends[] = {{c.x - 2, c.y - 8}, {c.x + 2, c.y + 8}};
            candidates.push_back(Geometry::Line(ends));
            // Its box overlaps the island's corner, but not the triangle itself.
            const WKSPoint clear[] = {{c.x + 3, c.y + 20}, {c.x + 20, c.y + 3}, {c.x + 20, c.y + 20}};
            candidates.push_back(Geometry::Polygon(clear));
            // The rectangle ends this far short of the island's left side: with a tolerance of
            // 0.001 it is found at 0.0005 and not at 0.002.
            for (double gap : {0.0005, 0.002})
                candidates.push_back(Geometry::Rectangle({c.x - 25 - gap, c.y - 3, c.x - 5 - gap, c.y + 3}));
        }
        const Geometry area = FromWkt(text + ")");
        const auto geosArea = geos::ToGeos(area);
        const GEOSPreparedGeometry* prepared = GEOSPrepare_r(geos::Context(), geosArea.get());
        // Some candidates lie within the tolerance on purpose, so the expected answer is a
        // distance of at most 0.001 and not a plain intersection, which would miss them.
        const auto [found, expected] = FoundAndExpected(Intersect, candidates, area, [&](const GEOSGeometry* shape) {
            return GEOSPreparedDistanceWithin_r(geos::Context(), prepared, shape, 0.001) == 1;
        });
        EXPECT_GT(expected.size(), 1000u);
        EXPECT_EQ(found, expected) << islands;
        GEOSPreparedGeom_destroy_r(geos::Context(), prepared);
    }
}

TEST(RelationIndex, HonoursToleranceDistanceAndHeight) {
    constexpr StringView square = "POLYGON ((0 0, 0 9, 9 9, 9 0, 0 0))";
    // Its height equals x, so (4, 4, 4) lies on it, while (4, 4, 6) is 2 / sqrt(2), about 1.41,
    // away at right angles: a distance of 1.4 is too short and 1.5 is enough.
    constexpr StringView slope = "POLYGON Z ((0 0 0, 0 9 0, 9 9 9, 9 0 9, 0 0 0))";
    // A line from (5, 5) that ends on the outline at (9, 5) is not crossed by it; one that goes on
    // to (15, 5) is. The line from (1, 0.01) to (8, -0.01) stays within 0.001 of the bottom side
    // for 0.7 units, which does not make a shared segment. The bent line by way of (5, 5) has its
    // centroid near x = 22 and still counts as centred in the square, since halfway along it is
    // close to (5, 5).
    const struct {
        StringView shape;
        SpatialRelation relation;
        StringView other;
        bool expected;
        // Rows without a distance get 0. The tolerance is not added to a given distance: (9.3005,
        // 1) is 0.3005 from the square and is not found at 0.3.
        double distance = 0;
    } cases[] = {
        {"POINT (9.0005 1)", Intersect, square, true},
        {"POINT (9.002 1)", Intersect, square, false},
        {"POINT (9.3 1)", WithinADistance, square, true, 0.3},
        {"POINT (9.3005 1)", WithinADistance, square, false, 0.3},
        {"POLYGON ((0 0, 0.0004 5, 0 9, 9.0004 9, 9 0, 0 0))", AreIdenticalTo, square, true},
        // A box that reaches out of the other's by no more than the tolerance may still lie within it.
        {"POLYGON ((1 1, 1 5, 9.0005 5, 1 1))", Within, square, true},
        {"POLYGON ((1 1, 1 5, 9.002 5, 1 1))", Within, square, false},
        {"POLYGON ((1 -0.0005, 1 5, 5 5, 1 -0.0005))", WithinClementini, square, true},
        {square, Contains, "LINESTRING (-0.0005 1, 5 9.0005)", true},
        {square, Contains, "LINESTRING (-0.002 1, 5 5)", false},
        {"POLYGON ((0 0, 0 9, 9.002 9, 9 0, 0 0))", AreIdenticalTo, square, false},
        {"POLYGON ((8.9996 0, 9 9, 12 9, 8.9996 0))", BoundaryTouches, square, true},
        {"LINESTRING (1 0.0004, 5 -0.0004)", ShareALineSegmentWith, square, true},
        {"LINESTRING (1 0.01, 8 -0.01)", ShareALineSegmentWith, square, false},
        {"LINESTRING (5 5, 15 5)", CrossedByTheOutlineOf, square, true},
        {"LINESTRING (5 5, 9 5)", CrossedByTheOutlineOf, square, false},
        {square, CrossedByTheOutlineOf, "POLYGON ((5 5, 5 12, 12 12, 5 5))", true},
        {square, CrossedByTheOutlineOf, "POLYGON ((9 0, 9 9, 12 9, 9 0))", false},
        {"LINESTRING (0 0, 2 2)", CrossedByTheOutlineOf, "LINESTRING (0 2, 2 0)", true},
        {"LINESTRING (0 0, 1 1)", CrossedByTheOutlineOf, "LINESTRING (0 2, 2 0)", false},
        {"LINESTRING (40 0, 5 5, 40 9)", HaveTheirCenterIn, square, true},
        {"POLYGON ((8 0, 8 9, 30 9, 8 0))", HaveTheirCenterIn, square, false},
        {"POINT Z (4 4 4)", Intersect3D, slope, true},
        {"POINT Z (4 4 6)", WithinADistance3D, slope, false, 1.4},
        {"POINT Z (4 4 6)", WithinADistance3D, slope, true, 1.5},
        {slope, Intersect3D, "LINESTRING Z (4 4 0, 4 4 9)", true},
        {"LINESTRING Z (0 0 0, 2 2 0)", Intersect3D, "LINESTRING Z (0 2 1, 2 0 1)", false},
        {"LINESTRING Z (0 0 0, 2 2 0)", WithinADistance3D, "LINESTRING Z (0 2 1, 2 0 1)", true, 1},
    };
    for (const auto& [shape, relation, other, expected, distance] : cases)
        EXPECT_EQ(IsRelated(FromWkt(shape), relation, FromWkt(other), distance), expected) << shape << " to " << other;
}

TEST(RelationIndex, TakesAClosedMultipatchForASolid) {
    // The corners of a tetrahedron whose slanted face is x + y + z = 9, so (1, 1, 1) lies inside
    // it, and (4, 4, 4) outside it though within its box.
    const Vertex corners[] = {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}, {0, 0, 9}};
    Geometry surface(GeometryType::Multipatch, true);
    surface.BeginPatch(PatchKind::TriangleStrip);
    // In a strip each vertex after the second makes a triangle with the two before it. These five
    // make three faces, and the one through corners 3, 0 and 1 stays open until the sixth vertex
    // is added below.
    for (int corner : {0, 1, 2, 3, 0})
        surface.AddVertex(corners[corner]);
    EXPECT_FALSE(IsRelated(FromWkt("POINT Z (1 1 1)"), Intersect3D, surface));
    surface.AddVertex(corners[1]);
    EXPECT_TRUE(IsRelated(FromWkt("POINT Z (1 1 1)"), Intersect3D, surface));
    EXPECT_FALSE(IsRelated(FromWkt("POINT Z (4 4 4)"), Intersect3D, surface));
}

TEST(RelationIndex, LooksUpPointsAmongPolygonsAsItMeasuresToThem) {
    // Polygons on whole numbers share edges and corners, have holes and several parts; one has over a hundred edges.
    // A line among them makes the index measure to every polygon, as it does for lines.
    std::vector<Geometry> polygons;
    std::mt19937 random(11);
    const auto coordinate = [&] { return double(random() % 21); };
    for (int i = 0; i < 150; ++i) {
        const WKSPoint corner{coordinate(), coordinate()};
        const double size = 1 + random() % 4;
        Geometry shape = Geometry::Rectangle({corner.x, corner.y, corner.x + size, corner.y + size});
        // Shapes 0, 3, 6 and so on become a square with a hole set in by 0.25, and a triangle that
        // touches the square only at its lower right corner.
        if (i % 3 == 0) {
            const WKSPoint tip = corner + WKSPoint{size, 0};
            const WKSPoint triangle[] = {tip, tip + WKSPoint{2, 0}, tip + WKSPoint{1, 2}};
            shape = FromWkt(Format("MULTIPOLYGON ((({0} {1}, {0} {2}, {3} {2}, {3} {1}, {0} {1}), ({4} {5}, {6} {5}, "
                                   "{6} {7}, {4} {7}, {4} {5})), (({8} {9}, {10} {11}, {12} {13}, {8} {9})))",
                                   corner.x, corner.y, corner.y + size, corner.x + size, corner.x + 0.25,
                                   corner.y + 0.25, corner.x + size - 0.25, corner.y + size - 0.25, triangle[0].x,
                                   triangle[0].y, triangle[2].x, triangle[2].y, triangle[1].x, triangle[1].y));
        }
        polygons.push_back(std::move(shape));
    }
    polygons.push_back(Densify(Geometry::Rectangle({3, 3, 17, 17}), {.length = 0.5}));
    polygons.push_back({});

    std::vector<Geometry> searched;
    // Steps of 1/8 and 3/8 are exact in binary, so some points fall exactly on the sides and
    // corners at whole numbers.
    for (double x = -1; x <= 22; x += 0.125) {
        for (double y = -1; y <= 22; y += 0.375)
            searched.push_back(Geometry::Point({x, y}));
    }
    // Just within and just beyond the tolerance of a border, and just beyond a corner.
    for (double offset : {0.0009, 0.0011, -0.0009, -0.0011}) {
        for (int i = 0; i < 400; ++i)
            searched.push_back(Geometry::Point({coordinate() + offset, coordinate() + 0.5}));
        // With an offset of 0.0009 both coordinates are within 0.001 of the corner, but the
        // diagonal is about 0.00127, so a test of the coordinates one by one would go wrong.
        searched.push_back(Geometry::Point({5 + offset, 5 - std::abs(offset)}));
    }
    searched.push_back(FromWkt("LINESTRING (2 2, 2.5 7, 9 7)"));
    searched.push_back(Geometry::Point({c_nan, 1}));

    for (const auto& [relation, distance] :
         {std::pair{Intersect, 0.0}, {WithinADistance, 0.3}, {HaveTheirCenterIn, 0.0}}) {
        const auto grid = RelationIndex::For({.relation = relation, .distance = distance});
        const auto measuring = RelationIndex::For({.relation = relation, .distance = distance});
        for (const Geometry& polygon : polygons) {
            grid->Add(polygon);
            measuring->Add(polygon);
        }
        // The line comes last, so the polygons have the same positions in both indexes, and it
        // lies too far from the searched shapes to appear in a result.
        measuring->Add(FromWkt("LINESTRING (40 40, 41 41)"));
        grid->Finish();
        measuring->Finish();
        size_t related = 0;
        for (const Geometry& shape : searched) {
            if (relation != HaveTheirCenterIn && shape.Type() != GeometryType::Point)
                continue;
            const auto positions = [&](const RelationIndex& index) {
                std::vector<size_t> found;
                std::ranges::transform(index.Search(shape), std::back_inserter(found), &RelatedShape::position);
                return found;
            };
            const std::vector<size_t> expected = positions(*measuring);
            ASSERT_EQ(positions(*grid), expected) << int(relation) << ": " << ToWkt(shape);
            ASSERT_EQ(grid->Search(shape, true).empty(), expected.empty());
            related += expected.size();
        }
        EXPECT_GT(related, searched.size()) << int(relation);
    }
}

}  // namespace
}  // namespace kessaline
