/*
 * Times geoprocessing tools called in this process, on tables whose names are the only link
 * between the steps. For each iteration RunTool has MakeData write the points, lines and area, and
 * has MakeCells derive the cells from those points where a tool reads them. Only then does the
 * clock run, while Call hands the tool its words. MakeCells therefore has to come after MakeData.
 */
#include <numbers>

#include <benchmark/benchmark.h>

#include "host/framework/tool_call.h"
#include "platform/random.h"

/// Whole runs of the construction tools on data in memory, at sizes that show how their time grows.
namespace kessaline {
namespace {

constexpr const char *c_points = "in_memory/points", *c_lines = "in_memory/lines", *c_area = "in_memory/area",
                     *c_cells = "in_memory/cells", *c_someCells = "some_cells", *c_out = "in_memory/out";

// Calls `next` once for each row, in row order, so a generator that draws random numbers gives the
// same table again from the same seed.
void MakeFeatures(StringView path, GeometryType type, int64_t count, const std::function<Geometry()>& next) {
    TableWriter writer(path, {.geometry = {.type = type, .spatialReference = SpatialReference::FromEpsg(32633)}});
    for (int64_t i = 0; i < count; ++i) {
        Row row = writer.NewRow();
        row.shape = next();
        writer.Insert(std::move(row));
    }
    writer.Commit();
}

/// As many scattered points, short lines and vertices of one wavy polygon, always equally dense.
void MakeData(int64_t count) {
    // The fixed seed gives repeated iterations of one size the same data.
    RandomGenerator random(1);
    // The side grows with the square root of the count, so that there are 900 square units to a
    // feature: 25,000 features get a side of about 4,743 and 100,000 one of about 9,487.
    const double side = 30 * std::sqrt(count);
    const auto anywhere = [&] { return WKSPoint{random.Uniform(0, side), random.Uniform(0, side)}; };
    MakeFeatures(c_points, GeometryType::Point, count, [&] { return Geometry::Point(anywhere()); });
    MakeFeatures(c_lines, GeometryType::Polyline, count, [&] {
        const WKSPoint start = anywhere();
        return Geometry::Line(std::array{start, start + WKSPoint{random.Uniform(-20, 20), random.Uniform(-20, 20)}});
    });
    std::vector<WKSPoint> ring;
    for (int64_t i = 0; i < count; ++i) {
        // The ring goes once round the origin in `count` steps, without repeating its first
        // vertex. The radius swings between 0.8 and 1.2 times `side`, forty times in one turn.
        const double angle = 2 * std::numbers::pi * i / count;
        ring.push_back(WKSPoint{std::cos(angle), std::sin(angle)} * (side * (1 + 0.2 * std::sin(40 * angle))));
    }
    MakeFeatures(c_area, GeometryType::Polygon, 1, [&] { return Geometry::Polygon(ring); });
}

void Call(benchmark::State& state, const StringArray& words) {
    Environment environment;
    // Output tables keep their names from one iteration to the next, and nothing here deletes them
    // in between.
    environment.overwriteOutputs = true;
    ToolCall call(words.front(), environment);
    call.SetInOrder(std::span(words).subspan(1));
    GPMessages messages;
    // Execute runs only if Validate has passed; a failure of either ends up as the benchmark's
    // error text.
    if (!call.Validate(messages) || Failed(call.Execute(nullptr, messages)))
        state.SkipWithError(messages.FirstError()->text.c_str());
}

/// A tessellation around the points, and a layer of it in which every fifth cell is selected.
void MakeCells(benchmark::State& state) {
    // The layer of the iteration before holds the table that the next call replaces, so it has to
    // go first.
    LayerStore::Session().Clear();
    Call(state, {"CreateThiessenPolygons", c_points, c_cells});
    std::vector<ObjectId> selected;
    // For 25,000 points this selects 1, 6, 11 and so on up to 24,996, which is 5,000 ids.
    for (ObjectId id = 1; id <= state.range(); id += 5)
        selected.push_back(id);
    LayerStore::Session().Add({.name = c_someCells, .table = OpenTable(c_cells), .selection = IdSet(selected)});
}

void RunTool(benchmark::State& state, const StringArray& words) {
    for (auto _ : state) {
        // The input is made anew in each iteration because ExtendLine and TrimLine are given no
        // output and work on the lines themselves.
        state.PauseTiming();
        MakeData(state.range());
        if (words[1] == c_cells || words[1] == c_someCells)
            MakeCells(state);
        state.ResumeTiming();
        Call(state, words);
    }
}

}  // namespace
}  // namespace kessaline

int main(int argc, char** argv) {
    using namespace kessaline;
    const StringArray calls[] = {
        {"CreateThiessenPolygons", c_points, c_out},
        {"SplitLineAtPoint", c_lines, c_points, c_out, "5"},
        {"ExtendLine", c_lines},
        {"TrimLine", c_lines, "5"},
        {"FeatureToLine", c_lines, c_out},
        {"FeatureToPolygon", c_lines, c_out},
        {"PolygonToLine", c_cells, c_out},
        {"Eliminate", c_someCells, c_out, "AREA", "#", c_lines},
        {"UnsplitLine", c_lines, c_out},
        {"Dice", c_area, c_out, "50"},
        {"MinimumBoundingGeometry", c_area, c_out},
    };
    for (const StringArray& words : calls) {
        // Wall-clock time is used, as the library's default counts the processor time of the main
        // thread only.
        benchmark::RegisterBenchmark(words.front().c_str(), RunTool, words)
            ->Arg(25'000)
            ->Arg(100'000)
            ->Arg(400'000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
}
