/*
 * Tests properties that must hold whatever the shapes are: valid polygons, areas and lengths that
 * add up, vertices that stay near their places, and results that do not vary with the thread
 * count. For most checks a seed fixes a Scene, which settles the kind of shape, the origin and the
 * tolerance and then deals out shapes from one random stream. ForEachScene runs a check over
 * successive seeds and stops at the first that fails. The last tests use crowds of overlapping
 * circles instead, for larger input.
 */
#include <numbers>
#include <random>
#include <thread>

#include "host/geometry/geos/bridge.h"
#include "host/planar/fixtures.h"

/// Seeded random inputs, with GEOS as the oracle. KESSALINE_TEST_ROUNDS raises the number of rounds.
namespace kessaline {
namespace {

using enum OverlayOperation;

// The constructor of Scene casts seed % 5 to this type, so the number of kinds is tied to the
// divisors there.
enum class Kind { Scattered, OnGrid, Jittered, Slivers, Scribbles };

/// Makes shapes within a square of side 10.
class Scene {
public:
    // The seed is read like a number with mixed digits: 5 kinds, 2 origins and 5 tolerances, 50
    // combinations before they repeat with other points. Seed 38 gives Slivers (38 % 5 = 3), the
    // far origin (38 / 5 = 7, odd) and a tolerance of 0.05 (38 / 10 = 3).
    explicit Scene(int seed) : m_random(seed), m_kind(Kind(seed % 5)) {
        origin = seed / 5 % 2 ? WKSPoint{-2.1e7, 9.3e6} : WKSPoint{};
        context.tolerance = std::array{0.001, 0.0, 0.001, 0.05, 0.7}[seed / 10 % 5];
    }

    // Shapes draws on the scene's one random stream, so the order of the calls in a test decides
    // which shapes a seed gives. The points are not put in order, so polygons may cross
    // themselves.
    std::vector<Geometry> Shapes(GeometryType type, int count) {
        std::vector<Geometry> shapes;
        for (int i = 0; i < count; ++i) {
            const std::vector<WKSPoint> points = Points();
            shapes.push_back(type == GeometryType::Polygon ? Geometry::Polygon(points) : Geometry::Line(points));
        }
        return shapes;
    }

    /// How far an outline may lie from where it should, on average.
    double Slack() const { return 2 * std::max(context.tolerance, 2e-6); }

    // Added to every point. At 2.1e7 neighbouring doubles are about 4e-9 apart, so the far origin
    // tests the work with fewer digits to spare.
    WKSPoint origin;
    TE_Context context;

private:
    // The generator gives 32 bits, so the quotient lies in [0, 1). Standard distributions may give
    // different numbers with another library; this gives the same ones for a seed.
    double Between(double low, double high) { return low + (high - low) * (m_random() / 0x1p32); }
    WKSPoint Anywhere() { return {Between(0, 10), Between(0, 10)}; }

    std::vector<WKSPoint> Points() {
        std::vector<WKSPoint> points(m_kind == Kind::Scribbles ? 12 : 3 + m_random() % 3);
        // Twice the tolerance, so that some jittered points fall within it and others do not. The
        // floor keeps a little jitter when the tolerance is 0.
        const double jitter = 2 * std::max(context.tolerance, 1e-9);
        for (WKSPoint& point : points) {
            point = Anywhere();
            // Rounding leaves the five values 0, 2.5, 5, 7.5 and 10 on each axis, so vertices
            // often coincide and edges overlap.
            if (m_kind == Kind::OnGrid || m_kind == Kind::Jittered)
                point = WKSPoint{std::round(point.x / 2.5), std::round(point.y / 2.5)} * 2.5;
            if (m_kind == Kind::Jittered)
                point = point + WKSPoint{Between(-jitter, jitter), Between(-jitter, jitter)};
            // Puts all points in a thin band above one line: with a tolerance of 0.001 the band is
            // only 0.01 high.
            if (m_kind == Kind::Slivers)
                point.y = 0.37 * point.x + Between(0, 5 * jitter);
            point = point + origin;
        }
        return points;
    }

    std::mt19937 m_random;
    Kind m_kind;
};

void ForEachScene(const std::function<void(Scene&)>& test) {
    const char* setting = std::getenv("KESSALINE_TEST_ROUNDS");
    // A setting that is not a number falls back to 200 rounds, which is each combination four
    // times. Stopping at the first failure leaves the trace of a single seed.
    for (int seed = 0; seed < ParseInteger(setting ? setting : "").value_or(200) && !testing::Test::HasFailure();
         ++seed) {
        SCOPED_TRACE(Format("seed {}", seed));
        Scene scene(seed);
        test(scene);
    }
}

void ExpectValid(const Geometry& area) {
    // A failed assertion leaves only this function; the test that called it goes on.
    ASSERT_EQ(area.Type(), GeometryType::Polygon);
    EXPECT_GT(area.RingArea(0), 0);
    EXPECT_EQ(GEOSisValid_r(geos::Context(), geos::ToGeos(area).get()), 1) << ToWkt(area);
}

double TotalLength(std::span<const Geometry> shapes) {
    double length = 0;
    for (const Geometry& shape : shapes)
        length += shape.Length();
    return length;
}

double AreaOf(const GEOSGeometry* shape) {
    double area = 0;
    GEOSArea_r(geos::Context(), shape, &area);
    return area;
}

/// What an odd number of windings of a ring surround, as the symmetric difference of a fan of triangles.
geos::Shape Oracle(const Geometry& ring, WKSPoint origin) {
    geos::Shape area = geos::Own(GEOSGeom_createEmptyPolygon_r(geos::Context()));
    // The last vertex repeats the first, so the loop stops before it. A square, stored as five
    // vertices, gives the triangles 0 1 2 and 0 2 3. A point lies in an odd number of triangles
    // exactly when the ring winds round it an odd number of times.
    for (size_t i = 2; i + 1 < ring.VertexCount(); ++i) {
        // The origin is taken off so that GEOS works with small numbers.
        const Geometry triangle =
            Geometry::Polygon(std::array{ring.XY()[0] - origin, ring.XY()[i - 1] - origin, ring.XY()[i] - origin});
        if (triangle.Area() > 1e-12) {
            area = geos::Own(GEOSSymDifference_r(geos::Context(), area.get(), geos::ToGeos(triangle).get()));
            // The way through a Polygon keeps the operand of the next step purely areal.
            area = geos::ToGeos(geos::FromGeos(area.get(), GeometryType::Polygon));
        }
    }
    return area;
}

/// The area of the results that have all the given sources.
double AreaWith(const std::vector<TE_Feature>& results, std::vector<Source> sources) {
    double area = 0;
    // std::ranges::includes needs both lists sorted, so callers must give sources in ascending
    // order. An empty list is included in each result and gives the total.
    for (const TE_Feature& result : results)
        area += std::ranges::includes(result.sources, sources) ? result.shape.Area() : 0;
    return area;
}

TEST(RandomOverlay, ResultsAreValidOfTheAskedDimensionAndAgreeWithGeos) {
    ForEachScene([](Scene& scene) {
        // Calls within braces run from left to right, which keeps the shapes of a seed the same
        // with each compiler.
        const Classes classes{scene.Shapes(GeometryType::Polygon, 3), scene.Shapes(GeometryType::Polygon, 3)};
        // Ranks differ near the origin and are equal far from it, so both cases are tried.
        const TE_Graph graph = GraphOf(classes, scene.context, {1, scene.origin.x == 0 ? 2 : 1});
        const auto pieces = ResultsOf(TE_Areas_Overlay, graph, OverlayOptions{.fillGaps = true});
        for (const TE_Feature& piece : pieces)
            ExpectValid(piece.shape);

        for (int a = 0; a < 3; ++a) {
            const geos::Shape first = Oracle(classes[0][a], scene.origin), second = Oracle(classes[1][a], scene.origin);
            const geos::Shape both = geos::Own(GEOSIntersection_r(geos::Context(), first.get(), second.get()));
            // An outline of length L that shifts by s changes its area by about L * s. With a
            // tolerance of 0.001 the slack is 0.002, so two outlines of 30 allow 0.12.
            const double slack = scene.Slack() * (classes[0][a].Length() + classes[1][a].Length());
            EXPECT_NEAR(AreaWith(pieces, {{0, a + 1}}), AreaOf(first.get()), slack);
            EXPECT_NEAR(AreaWith(pieces, {{0, a + 1}, {1, a + 1}}), AreaOf(both.get()), slack);
        }
    });
}

TEST(RandomOverlay, AreasAddUp) {
    ForEachScene([](Scene& scene) {
        const TE_Graph graph = GraphOf({scene.Shapes(GeometryType::Polygon, 5), scene.Shapes(GeometryType::Polygon, 4)},
                                       scene.context, {2, 1});
        const auto area = [&](OverlayOperation operation, std::vector<Source> sources = {}) {
            const auto results = ResultsOf(TE_Areas_Overlay, graph, OverlayOptions{operation});
            for (const TE_Feature& result : results)
                ExpectValid(result.shape);
            return AreaWith(results, sources);
        };
        // Both sides come from the same graph, so they share its snapping and the margin need not
        // grow with the tolerance.
        EXPECT_NEAR(area(Union), area(Intersect) + area(SymmetricDifference), 1e-6);
        EXPECT_NEAR(area(Identity, {{0, 1}}), area(Clip, {{0, 1}}) + area(Erase, {{0, 1}}), 1e-6);
        EXPECT_NEAR(area(Update, {{1, 1}}), area(Union, {{1, 1}}), 1e-6);
        // Update gives whole features, so overlaps within the first class count once for each
        // feature, and the sum can exceed the union.
        EXPECT_GE(area(UpdateWithoutBorders) + 1e-6, area(Union));
    });
}

TEST(RandomOverlay, LengthIsConservedAndArcsMeetOnlyAtTheirEnds) {
    ForEachScene([](Scene& scene) {
        const Classes classes{scene.Shapes(GeometryType::Polyline, 6), scene.Shapes(GeometryType::Polygon, 3)};
        const TE_Graph graph = GraphOf(classes, scene.context);
        Geometry pieces(GeometryType::Polyline), arcs(GeometryType::Polyline);
        // Clip and Erase share out each line between them, so their pieces together must have the
        // length of the input.
        for (OverlayOperation operation : {Clip, Erase})
            TE_Lines_Overlay(graph, {operation}, [&](TE_Feature& piece) { pieces.Append(piece.shape); });
        TE_Graph_Integrate_And_Get_Arcs(graph, [&](TE_Feature& arc) { arcs.Append(arc.shape); });
        // Each vertex may shift by the slack and change the two edges that meet there.
        EXPECT_NEAR(pieces.Length(), TotalLength(classes[0]), scene.Slack() * arcs.VertexCount() * 2 + 1e-6);

        Geometry edges(GeometryType::Polyline);
        for (size_t path = 0; path < arcs.PathCount(); ++path) {
            // Each segment becomes a line of its own, so that a meeting at a vertex is a meeting
            // of ends, which GEOS counts as simple. A crossing, a touch in mid-segment or a
            // segment given twice is not.
            for (size_t i = 1; i < arcs.PathXY(path).size(); ++i)
                edges.Append(Geometry::Line(arcs.PathXY(path).subspan(i - 1, 2)));
        }
        EXPECT_EQ(GEOSisSimple_r(geos::Context(), geos::ToGeos(edges).get()), 1);
    });
}

TEST(RandomOverlay, NoVertexMovesMoreThanAFewTolerances) {
    ForEachScene([](Scene& scene) {
        const Classes classes{scene.Shapes(GeometryType::Polyline, 5), scene.Shapes(GeometryType::Polyline, 5)};
        const auto expectClose = [&](const Source& line, Geometry& snapped) {
            double distance = 0;
            // Only changed lines arrive here, and ids count from one, hence the - 1. Lines that
            // collapsed are passed over by the empty second callback.
            GEOSHausdorffDistance_r(geos::Context(), geos::ToGeos(classes[line.classNumber][line.id - 1]).get(),
                                    geos::ToGeos(snapped).get(), &distance);
            EXPECT_LE(distance, 4 * scene.Slack());
        };
        TE_Graph_Integrate(GraphOf(classes, scene.context, {1, 2}), expectClose, [](const Source&) {});
    });
}

std::vector<Geometry> Circles(int count, double spread) {
    // The count is also the seed, so equal arguments give equal circles in each call.
    std::mt19937 random(count);
    std::vector<Geometry> circles;
    for (int i = 0; i < count; ++i) {
        const WKSPoint center{random() / 0x1p32 * spread, random() / 0x1p32 * spread};
        std::vector<WKSPoint> ring;
        for (int corner = 0; corner < 16; ++corner)
            ring.push_back(center +
                           WKSPoint{std::cos(corner * std::numbers::pi / 8), std::sin(corner * std::numbers::pi / 8)});
        circles.push_back(Geometry::Polygon(ring));
    }
    return circles;
}

TEST(RandomOverlay, ThickDissolveAgreesWithGeos) {
    // The centres fill 18 by 18 and each polygon covers about 3.06, so a place lies under some 14
    // circles on average.
    const std::vector<Geometry> circles = Circles(1500, 18);
    const Geometry merged = TE_Dissolve_Into_Feature(circles, {.tolerance = 1e-6});
    ExpectValid(merged);
    std::vector<geos::Shape> members;
    for (const Geometry& circle : circles)
        members.push_back(geos::ToGeos(circle));
    const geos::Shape expected = geos::Own(GEOSUnaryUnion_r(geos::Context(), geos::Collect(std::move(members)).get()));
    EXPECT_NEAR(merged.Area(), AreaOf(expected.get()), 1e-4);
}

TEST(RandomOverlay, LeavingOutFarFeaturesChangesNothing) {
    // Five circles sit in one corner while most of the 600 are far from them. Both orders are
    // tried, so the far features belong once to the first class and once to the second.
    const Classes classes{Circles(600, 60), Circles(5, 9)};
    for (const TE_Graph& graph : {GraphOf(classes), GraphOf({classes[1], classes[0]})}) {
        auto all = ResultsOf(TE_Areas_Overlay, graph, OverlayOptions{Union});
        // Sources are sorted by class, so the front one tells whether the first class takes part.
        // What is left of the union must be the Identity, and the further cut below, by the back
        // one, the Intersect.
        std::erase_if(all, [](const TE_Feature& piece) { return piece.sources.front().classNumber != 0; });
        EXPECT_EQ(Summary(ResultsOf(TE_Areas_Overlay, graph, OverlayOptions{Identity})), Summary(all));
        std::erase_if(all, [](const TE_Feature& piece) { return piece.sources.back().classNumber != 1; });
        EXPECT_EQ(Summary(ResultsOf(TE_Areas_Overlay, graph, OverlayOptions{Intersect})), Summary(all));
    }
}

TEST(RandomOverlay, ResultsDoNotDependOnTheThreadCountAndArriveOnTheCallingThread) {
    // The id is captured here, on the test's thread, and compared on each poll and each delivered
    // result.
    const auto expectCaller = [caller = std::this_thread::get_id()] { EXPECT_EQ(std::this_thread::get_id(), caller); };
    const TE_Context context{.tolerance = 0.01, .poll = expectCaller};
    const TE_Graph graph = GraphOf({Circles(1500, 70), Circles(1400, 70)}, context, {1, 2});
    const auto run = [&](int threads) {
        const ThreadLimit limit(threads);
        std::vector<Geometry> shapes{TE_Dissolve_Into_Feature(Circles(500, 10), context)};
        TE_Areas_Overlay(graph, {}, [&](TE_Feature& result) {
            expectCaller();
            shapes.push_back(result.shape);
        });
        return shapes;
    };
    // Compares the shapes exactly and in their order of arrival, with no margin for rounding.
    EXPECT_TRUE(run(1) == run(8));
}

}  // namespace
}  // namespace kessaline
