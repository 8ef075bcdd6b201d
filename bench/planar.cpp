/*
 * Times planar overlay, dissolve and triangulation, and for some of them measures memory per
 * vertex or node. The replaced `new` and `delete` keep one count for the whole process of the
 * bytes held and of their peak. A measured iteration notes the bytes held, resets the peak, does
 * its work and reports the difference. Shapes are built before the timed loops so that they count
 * neither as time nor as memory, and tessellations are kept for later benchmarks.
 */
#include <atomic>
#include <new>
#include <numbers>
#include <random>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "host/geometry/geos/bridge.h"
#include "host/geometry/spatial_index.h"
#include "host/geometry/tin.h"
#include "host/planar/planar_graph.h"

namespace {

/// What the process holds through `new`, and the most that it has held since the last `ResetPeak`.
std::atomic<int64_t> g_heldBytes = 0, g_peakBytes = 0;

// The size is asked of the allocator and not taken from the request, so a block subtracts on
// release just what it added, even where `delete` is not told a size.
void CountBytes(void* block, int sign) {
    const int64_t held = g_heldBytes += sign * static_cast<int64_t>(malloc_usable_size(block));
    // A failed exchange loads the current peak into `peak`, and the test is made again. If 120
    // bytes are held and the peak was 100, but another thread has just raised it to 130, the loop
    // ends and the 130 stays.
    for (int64_t peak = g_peakBytes; held > peak && !g_peakBytes.compare_exchange_weak(peak, held);) {
    }
}

// The peak restarts from what is held now, not from zero, so that subtracting the bytes held
// before gives the growth alone.
void ResetPeak() {
    g_peakBytes = g_heldBytes.load();
}

}  // namespace

// Array `new` and `delete` are counted too, since their default forms call these. Memory taken
// straight from `malloc` is not.
void* operator new(size_t size) {
    // `malloc(0)` may return null, which would pass for a failure here, whereas `new` must return
    // a block even for size zero.
    void* block = std::malloc(std::max<size_t>(size, 1));
    if (!block)
        throw std::bad_alloc();
    CountBytes(block, 1);
    return block;
}

// The compiler takes the `free` below for a mismatch, as it cannot see that this is the `delete` of that `new`.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* block) noexcept {
    // The count has to come before `free`, as the size of a block can't be asked once it is
    // released.
    if (block)
        CountBytes(block, -1);
    std::free(block);
}

// The compiler may choose this form where it knows the size. Without it, the blocks would depend
// on the library's own version.
void operator delete(void* block, size_t) noexcept {
    operator delete(block);
}

/// The topology engine and the constrained triangulation alone, on shapes in memory, beside what GEOS takes for the
/// same answer.
namespace kessaline {
namespace {

constexpr double c_side = 100'000;
const TE_Context c_context{.tolerance = 0.001};

// The count is also the seed, so equal counts give equal points, while the 100,000 and 20,000
// sites of two overlaid tessellations are drawn independently. Coordinates lie from 0 up to, but
// not including, `c_side`.
std::vector<WKSPoint> RandomPoints(size_t count) {
    std::mt19937 random(count);
    std::vector<WKSPoint> points(count);
    for (WKSPoint& point : points)
        point = WKSPoint{random() / 0x1p32, random() / 0x1p32} * c_side;
    return points;
}

// Makes a Voronoi diagram once per count. Callers hold references to two of these at a time, which
// works because a map does not move its elements when others are added.
const std::vector<Geometry>& Tessellation(size_t cells) {
    static std::map<size_t, std::vector<Geometry>> made;
    if (!made.contains(cells)) {
        Geometry sites(GeometryType::Multipoint);
        for (WKSPoint point : RandomPoints(cells))
            sites.AddPoint(point);
        // No clipping envelope and no snapping tolerance are given, and the last 0 asks for
        // polygons instead of bare edges.
        const geos::Shape diagram =
            geos::Own(GEOSVoronoiDiagram_r(geos::Context(), geos::ToGeos(sites).get(), nullptr, 0, 0));
        made[cells] = geos::FromGeos(diagram.get(), GeometryType::Polygon).Parts();
    }
    return made[cells];
}

// With a ripple, the radius sways by that much either way, one wave to about 63 corners. The first
// corner is not repeated at the end.
Geometry Circle(WKSPoint center, double radius, int corners, double ripple = 0) {
    std::vector<WKSPoint> ring;
    for (int corner = 0; corner < corners; ++corner) {
        const double angle = corner * 2 * std::numbers::pi / corners;
        ring.push_back(center +
                       WKSPoint{std::cos(angle), std::sin(angle)} * (radius + ripple * std::sin(corner * 0.1)));
    }
    return Geometry::Polygon(ring);
}

void Overlay(std::span<const Geometry> first, std::span<const Geometry> second, decltype(TE_Areas_Overlay) operation,
             benchmark::State& state) {
    size_t vertices = 0;
    for (std::span<const Geometry> shapes : {first, second}) {
        // A shape that reports no vertices counts as one, so that points also have a share in the
        // bytes per vertex.
        for (const Geometry& shape : shapes)
            vertices += std::max<size_t>(shape.VertexCount(), 1);
    }
    for (auto _ : state) {
        const int64_t before = g_heldBytes;
        ResetPeak();
        TE_Graph graph(c_context);
        // Ids run on from the first input to the second, so 10,000 shapes followed by 2,000 get 1
        // to 10,000 and 10,001 to 12,000. The number before the id tells the inputs apart.
        int64_t id = 0, results = 0;
        for (const Geometry& shape : first)
            graph.Add(shape, {0, ++id});
        for (const Geometry& shape : second)
            graph.Add(shape, {1, ++id});
        operation(graph, {}, [&](TE_Feature&) { ++results; });
        state.counters["results"] = results;
        // The graph and the work on it, but not the shapes that it was given.
        state.counters["bytes/vertex"] = static_cast<double>(g_peakBytes - before) / vertices;
    }
}

void UnionOfTessellations(benchmark::State& state) {
    Overlay(Tessellation(state.range(0)), Tessellation(state.range(0) / 5), TE_Areas_Overlay, state);
}

// The shapes are converted before the clock starts, but the index is built within it, as part of
// finding the pairs. The index hands back positions in `boxes`, so `secondShapes` must keep the
// same order. Each intersection is released as soon as it is made.
void PairwiseIntersectionWithGeos(benchmark::State& state) {
    const std::vector<Geometry>&first = Tessellation(state.range(0)), &second = Tessellation(state.range(0) / 5);
    std::vector<geos::Shape> firstShapes, secondShapes;
    std::vector<WKSEnvelope> boxes;
    for (const Geometry& shape : first)
        firstShapes.push_back(geos::ToGeos(shape));
    for (const Geometry& shape : second) {
        secondShapes.push_back(geos::ToGeos(shape));
        boxes.push_back(shape.Envelope());
    }
    for (auto _ : state) {
        const SpatialIndex index(boxes);
        for (size_t i = 0; i < first.size(); ++i) {
            index.Search(first[i].Envelope(), [&](uint32_t other) {
                geos::Own(GEOSIntersection_r(geos::Context(), firstShapes[i].get(), secondShapes[other].get()));
            });
        }
    }
}

void UnionWithOneHugePolygon(benchmark::State& state) {
    // The radius is about 33,333, so a million corners stand roughly 0.2 apart, still far more
    // than the tolerance of 0.001.
    const Geometry coast = Circle({c_side / 2, c_side / 2}, c_side / 3, static_cast<int>(state.range(0)), 20);
    Overlay({&coast, 1}, Tessellation(2000), TE_Areas_Overlay, state);
}

void PointsInPolygons(benchmark::State& state) {
    std::vector<Geometry> points;
    std::ranges::transform(RandomPoints(state.range(0)), std::back_inserter(points), Geometry::Point);
    Overlay(points, Tessellation(20'000), TE_Points_Overlay, state);
}

// A circle with a radius of a quarter of the side covers up to a fifth of the square, so with
// 1,000 circles a spot near the middle lies under nearly 200 of them.
void DissolveOverlappingCircles(benchmark::State& state) {
    std::vector<Geometry> circles;
    for (WKSPoint center : RandomPoints(state.range(0)))
        circles.push_back(Circle(center, c_side / 4, 72));
    for (auto _ : state)
        benchmark::DoNotOptimize(TE_Dissolve_Into_Feature(circles, c_context));
}

void DissolveTessellation(benchmark::State& state) {
    const std::span<const Geometry> cells = Tessellation(100'000);
    const size_t groupSize = state.range(0);
    for (auto _ : state) {
        // Each group is a run of cells as they stand in the list, and cells that do not fill a
        // last group are left out. From 100,000 cells, groups of 2 make 50,000 dissolves and
        // groups of 1,000 make 100.
        ParallelFor(cells.size() / groupSize, [&](size_t group) {
            benchmark::DoNotOptimize(TE_Dissolve_Into_Feature(cells.subspan(group * groupSize, groupSize), c_context));
        });
    }
}

/// Squares of 12 to 20 m on a jittered 25 m grid, each an outline of four constrained vertices.
void TriangulateSquares(benchmark::State& state) {
    const size_t squares = state.range(0) / 4;
    // Rounded down to a whole square: an argument of 1,000,000 gives 250,000 squares, 500 to a
    // side.
    const size_t side = static_cast<size_t>(std::sqrt(static_cast<double>(squares)));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0, 5), size(12, 20);
    std::vector<WKSPoint> corners;
    for (size_t i = 0; i < side * side; ++i) {
        // A shift below 5 and an edge below 20 stay within the 25 of a grid cell, so neighbouring
        // squares do not overlap. Wider ranges would let outlines cross.
        const WKSPoint origin{25.0 * (i % side) + jitter(random), 25.0 * (i / side) + jitter(random)};
        const double edge = size(random);
        for (WKSPoint offset : {WKSPoint{0, 0}, {edge, 0}, {edge, edge}, {0, edge}})
            corners.push_back(origin + offset);
    }
    for (auto _ : state) {
        const int64_t before = g_heldBytes;
        ResetPeak();
        Tin tin({0, 0, 25.0 * side + 25, 25.0 * side + 25});
        const std::vector<TinIndex> nodes = tin.AddPoints(corners, {}, 0);
        // Relies on AddPoints giving one node per corner in the order of `corners`: nodes 4 to 7
        // are the second square, which gets the number 2.
        for (size_t i = 0; i < nodes.size(); i += 4) {
            const std::vector<TinIndex> ring(nodes.begin() + i, nodes.begin() + i + 4);
            tin.AddPolygonPart({&ring, 1}, static_cast<int32_t>(i / 4 + 1));
        }
        state.counters["bytes/node"] = static_cast<double>(g_peakBytes - before) / tin.NodeCount();
    }
}

/// Lines that cross one another everywhere, so that most constrained vertices are made at crossings.
void TriangulateCrossingLines(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Tin tin({0, 0, 1000, 1000});
        for (int i = 0; i < lines; ++i) {
            // With 300 lines each way, neighbours are 3.3 apart and there are up to 90,000
            // crossings. The lean of 3 is the same for all lines of a direction, so these stay
            // parallel and meet only those of the other direction.
            const double at = 1000.0 * (i + 0.5) / lines;
            for (const Geometry& line : {Geometry::Line(std::vector<WKSPoint>{{at, 1}, {at + 3, 999}}),
                                         Geometry::Line(std::vector<WKSPoint>{{1, at}, {999, at + 3}})})
                tin.AddPolyline(line, i + 1);
        }
        state.counters["nodes"] = tin.NodeCount();
    }
}

// Processor time is taken over all threads of the process, so that work done in parallel shows in
// it, while wall-clock time decides how many iterations run.
void InMilliseconds(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(TriangulateSquares)->Arg(1'000'000)->Apply(InMilliseconds);
BENCHMARK(TriangulateCrossingLines)->Arg(300)->Apply(InMilliseconds);
BENCHMARK(UnionOfTessellations)->Arg(10'000)->Arg(100'000)->Apply(InMilliseconds);
BENCHMARK(PairwiseIntersectionWithGeos)->Arg(100'000)->Apply(InMilliseconds);
BENCHMARK(UnionWithOneHugePolygon)->Arg(100'000)->Arg(1'000'000)->Apply(InMilliseconds);
BENCHMARK(PointsInPolygons)->Arg(1'000'000)->Apply(InMilliseconds);
BENCHMARK(DissolveOverlappingCircles)->Arg(1000)->Arg(10'000)->Apply(InMilliseconds);
BENCHMARK(DissolveTessellation)->ArgName("group")->Arg(2)->Arg(1000)->Arg(100'000)->Apply(InMilliseconds);

}  // namespace
}  // namespace kessaline

BENCHMARK_MAIN();
