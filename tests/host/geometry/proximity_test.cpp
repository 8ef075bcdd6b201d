/*
 * Checks shortest separations between geometries, and the nearest-neighbour index, against answers
 * obtained another way: hand-worked values, distances from the geodesic formulas, or an exhaustive
 * pass over every pair of edges or shapes. The randomized tests draw shapes from generators with
 * fixed seeds, so a failure repeats on the next run. Index tests add all features, finish the
 * index and only then search it.
 */
#include <gtest/gtest.h>

#include "host/geometry/geodesy/geodesy.h"
#include "host/geometry/predicates.h"
#include "host/geometry/proximity/knn_index.h"
#include "host/geometry/segment.h"
#include "host/geometry/wkt.h"
#include "platform/random.h"

namespace kessaline {
namespace {

const SpatialReference& Wgs84() {
    static const SpatialReference reference = SpatialReference::FromEpsg(4326);
    return reference;
}

/// A point, a multipoint, a line or a polygon, by turns.
Geometry RandomShape(RandomGenerator& random, int number, const WKSEnvelope& area, double size) {
    // Sixteen vertices circle the center at angles 0 to 6.0, short of a full turn, with radii from
    // size / 4 to size. Because the angle only grows, the outline never crosses itself.
    const WKSPoint center{random.Uniform(area.xMin, area.xMax), random.Uniform(area.yMin, area.yMax)};
    std::vector<WKSPoint> points;
    Geometry multipoint(GeometryType::Multipoint);
    for (double angle = 0; angle < 6.2; angle += 0.4) {
        points.push_back(center + WKSPoint{std::cos(angle), std::sin(angle)} * random.Uniform(size / 4, size));
        multipoint.AddPoint(points.back());
    }
    // All four shapes are built whatever is asked for, so each call draws equally often from the
    // generator. A number of 2 or 6 picks the line; a negative one would index out of range.
    return std::array{Geometry::Point(center), multipoint, Geometry::Line(points),
                      Geometry::Polygon(points)}[number % 4];
}

// Planar only. Works on squared distances and takes one root at the end.
double BruteForceDistance(const Geometry& a, const Geometry& b) {
    double least = c_infinity;
    // Both directions are needed: when two shapes don't meet, the shortest connection ends at a
    // vertex of at least one of them, but not necessarily of the first.
    for (auto [one, other] : {std::pair(&a, &b), std::pair(&b, &a)}) {
        const auto xy = other->XY();
        for (WKSPoint point : one->XY()) {
            // A shape wholly inside a polygon crosses none of its edges, so containment has to be
            // caught here.
            if (other->Type() == GeometryType::Polygon && LocateInPolygon(*other, point) != Location::Outside)
                return 0;
            for (size_t i = 0; i < xy.size(); ++i) {
                // Without paths, or at the first vertex, the segment shrinks to a single point.
                // Vertices are joined straight through, so the shapes must have one path each.
                const WKSPoint end = xy[other->PathCount() > 0 && i > 0 ? i - 1 : i];
                least = std::min(least, SquaredDistanceToSegment(xy[i], end, point));
            }
        }
    }
    // Two edges can cross while all their vertices lie far apart, as in an X, which the vertex
    // pass would report as a positive distance.
    ForEachSegment(a, [&](size_t i) {
        ForEachSegment(b, [&](size_t j) {
            least = SegmentsIntersect(a.XY()[i], a.XY()[i + 1], b.XY()[j], b.XY()[j + 1]) ? 0 : least;
        });
    });
    return std::sqrt(least);
}

TEST(Ruler, FindsTheNearestPointsInThePlane) {
    // A square with a square hole: (1 5) lies in the solid rim, (5 7) in the hole, 1 below its
    // upper edge.
    const char* frame = "POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (2 2, 8 2, 8 8, 2 8, 2 2))";
    const struct {
        const char *a, *b;
        Separation expected;
    } cases[] = {
        {"POINT (1 1)", "POINT (0 1)", {1, {1, 1}, {0, 1}, 180}},
        {"POINT (3 4)", "LINESTRING (0 0, 10 0)", {4, {3, 4}, {3, 0}, -90}},
        {"LINESTRING (0 0, 4 4)", "LINESTRING (0 4, 4 0)", {0, {2, 2}, {2, 2}, 0}},
        {"POINT (1 5)", frame, {0, {1, 5}, {1, 5}, 0}},
        {"POINT (5 7)", frame, {1, {5, 7}, {5, 8}, 90}},
        {frame, "MULTILINESTRING ((20 0, 30 0), (1 1, 1 9))", {0, {1, 1}, {1, 1}, 0}},
        {"POINT (0 7)", "CIRCULARSTRING (-5 0, 0 5, 5 0)", {2, {0, 7}, {0, 5}, -90}},
    };
    for (const auto& [a, b, expected] : cases) {
        SCOPED_TRACE(a);
        const Separation found = Ruler::Planar().Between(FromWkt(a), FromWkt(b)).value();
        EXPECT_NEAR(found.distance, expected.distance, 1e-9);
        // The sum is zero only if both end points match.
        EXPECT_NEAR(Distance(found.from, expected.from) + Distance(found.to, expected.to), 0, 1e-9);
        EXPECT_NEAR(found.angle, expected.angle, 1e-6);
    }
    EXPECT_FALSE(Ruler::Planar().Between(Geometry(), FromWkt(frame)));
}

TEST(Ruler, MeasuresAcrossTheAntimeridianAndThePoles) {
    const Geodesy geodesy(Wgs84().GetEllipsoid());
    // Longitude can be shifted freely on an ellipsoid of revolution, so 179.5 to -179.5 must
    // measure the same as 0 to 1, which avoids the antimeridian.
    const auto meters = [&](WKSPoint a, WKSPoint b) { return geodesy.Inverse(a, b).distance; };
    const struct {
        const char *a, *b;
        double distance, azimuth;
    } cases[] = {
        {"POINT (179.5 0)", "POINT (-179.5 0)", meters({0, 0}, {1, 0}), 90},
        {"POINT (180 1)", "LINESTRING (170 0, -170 0)", meters({0, 0}, {0, 1}), 180},
        {"POINT (10 89)", "POINT (-170 89)", meters({0, 89}, {180, 89}), 0},
        {"LINESTRING (179 -1, -179 1)", "LINESTRING (179 2, -178 -1)", 0, 0},
        {"POINT (-179.5 0)", "POLYGON ((170 -5, 170 5, -170 5, -170 -5, 170 -5))", 0, 0},
        {"POINT (33 89)", "POLYGON ((0 60, -90 60, 180 60, 90 60, 0 60))", 0, 0},
        {"POINT (-120 -45)", "POLYGON ((-140 -60, -140 -30, -100 -30, -100 -60, -140 -60))", 0, 0},
        {"POINT (-90 0)", "POLYGON ((-140 -60, -140 30, -100 30, -100 -60, -140 -60))", meters({0, 0}, {10, 0}), -90},
    };
    for (const auto& [a, b, distance, azimuth] : cases) {
        SCOPED_TRACE(a);
        const Separation found = Ruler::Geodesic(Wgs84()).Between(FromWkt(a), FromWkt(b)).value();
        EXPECT_NEAR(found.distance, distance, 1e-4);
        // Angles a full turn apart count as equal: -180 against 180 differs by -360, which folds
        // to 0.
        EXPECT_NEAR(std::remainder(found.angle - azimuth, 360), 0, 1e-5);
    }
}

TEST(Ruler, FindsTheFootOnALongGeodesic) {
    const Geodesy geodesy(Wgs84().GetEllipsoid());
    const WKSPoint ends[] = {{-70, 40}, {20, 55}};
    const WKSPoint foot = geodesy.LineBetween(ends[0], ends[1]).pointAt(2'345'678);
    for (double offset : {0.5, 3e3, 4e6}) {
        // Stepping off at a right angle to the line makes the starting point the nearest one on
        // it.
        const WKSPoint place = geodesy.Direct(foot, geodesy.Inverse(foot, ends[1]).startAzimuth + 90, offset);
        const Separation found = *Ruler::Geodesic(Wgs84()).Between(Geometry::Point(place), Geometry::Line(ends));
        EXPECT_NEAR(found.distance, offset, 1e-6);
        // Looser than the distance check, since distance barely reacts near the foot: 3 km away, a
        // 1 cm slip changes it by about 2e-8 m.
        EXPECT_LT(geodesy.Inverse(found.to, foot).distance, 0.01);
    }
}

TEST(Ruler, LosesNoPairOfEdgesOnTheFarSideOfTheEarth) {
    const Ruler ruler = Ruler::Geodesic(Wgs84());
    RandomGenerator random(3);
    for (int round = 0; round < 30; ++round) {
        const Geometry a = RandomShape(random, 2, {0, 30, 1, 31}, 0.04);
        // The 6-degree bands move east each round until, in the last ones, the second line lies
        // nearly opposite the first on the globe.
        const Geometry b = RandomShape(random, 2, {6.0 * round, -31, 6.0 * round + 6, -30}, 0.04);
        double least = c_infinity;
        ForEachSegment(a, [&](size_t i) {
            ForEachSegment(b, [&](size_t j) {
                const auto pair =
                    ruler.Between(Geometry::Line(a.XY().subspan(i, 2)), Geometry::Line(b.XY().subspan(j, 2)));
                least = std::min(least, pair->distance);
            });
        });
        EXPECT_NEAR(ruler.Between(a, b)->distance, least, 1e-5);
    }
}

TEST(KnnIndex, AgreesWithBruteForce) {
    for (bool geodesic : {false, true}) {
        // Reseeding inside the loop gives both indexes the same shapes, in an area straddling
        // longitude 180.
        RandomGenerator random(7);
        const auto index = geodesic ? KNN_index_geodesic(Wgs84()) : KNN_index_planar();
        const Ruler ruler = Ruler::Geodesic(Wgs84());
        std::vector<Geometry> shapes;
        for (int id = 0; id < 80; ++id) {
            shapes.push_back(RandomShape(random, id, {174, 60, 186, 70}, 1));
            index->add_feature(id, 0, shapes.back());
        }
        index->finish_adding_features();

        const int ownClasses[] = {0};
        for (int id = 0; id < 24; ++id) {
            std::vector<std::pair<double, int>> all;
            for (int other = 0; other < std::ssize(shapes); ++other) {
                if (other != id)
                    all.emplace_back(geodesic ? ruler.Between(shapes[id], shapes[other])->distance
                                              : BruteForceDistance(shapes[id], shapes[other]),
                                     other);
            }
            // Ties, such as overlapping shapes at distance 0, are ordered by id, and the index
            // must return them in that order too.
            std::ranges::sort(all);
            // Every third query is limited by radius alone, set just past the eleventh neighbour
            // so rounding can't drop it; the rest are limited by count. Either way 11 results are
            // due.
            const double radius = id % 3 == 0 ? all[10].first + 1e-7 : c_infinity;
            const auto found = index->search_neighbourhood(
                shapes[id], {id % 3 == 0 ? NeighborQuery::c_all : 11, radius, id, ownClasses});
            ASSERT_EQ(found.size(), 11u);
            for (size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(found[i].id, all[i].second);
                EXPECT_NEAR(found[i].distance, all[i].first, 1e-9);
            }
        }
    }
}

TEST(KnnIndex, FindsAPolygonFromDeepInside) {
    const auto index = KNN_index_geodesic(Wgs84());
    index->add_feature(1, 0, FromWkt("POINT (0.1 0)"));
    // The polygon contains the query point, so its distance is 0, although its boundary is some 40
    // degrees away and the other feature only 0.1.
    index->add_feature(2, 0, FromWkt("POLYGON ((-40 -40, -40 40, 40 40, 40 -40, -40 -40))"));
    index->finish_adding_features();
    EXPECT_EQ(index->search_neighbourhood(FromWkt("POINT (0 0)"), {}).at(0).id, 2);
}

}  // namespace
}  // namespace kessaline
