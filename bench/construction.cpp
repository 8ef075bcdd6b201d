#include <numbers>

#include <benchmark/benchmark.h>

#include "host/framework/tool_call.h"
#include "platform/random.h"

/// Whole runs of the construction tools on data in memory, at sizes that show how their time grows.
namespace kessaline {
namespace {

constexpr const char *c_points = "in_memory/points", *c_lines = "in_memory/lines", *c_area = "in_memory/area",
                     *c_out = "in_memory/out";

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
    RandomGenerator random(1);
    const double side = 30 * std::sqrt(count);
    const auto anywhere = [&] { return WKSPoint{random.Uniform(0, side), random.Uniform(0, side)}; };
    MakeFeatures(c_points, GeometryType::Point, count, [&] { return Geometry::Point(anywhere()); });
    MakeFeatures(c_lines, GeometryType::Polyline, count, [&] {
        const WKSPoint start = anywhere();
        return Geometry::Line(std::array{start, start + WKSPoint{random.Uniform(-20, 20), random.Uniform(-20, 20)}});
    });
    std::vector<WKSPoint> ring;
    for (int64_t i = 0; i < count; ++i) {
        const double angle = 2 * std::numbers::pi * i / count;
        ring.push_back(WKSPoint{std::cos(angle), std::sin(angle)} * (side * (1 + 0.2 * std::sin(40 * angle))));
    }
    MakeFeatures(c_area, GeometryType::Polygon, 1, [&] { return Geometry::Polygon(ring); });
}

void RunTool(benchmark::State& state, const StringArray& words) {
    Environment environment;
    environment.overwriteOutputs = true;
    for (auto _ : state) {
        state.PauseTiming();
        MakeData(state.range());
        state.ResumeTiming();
        ToolCall call(words.front(), environment);
        call.SetInOrder(std::span(words).subspan(1));
        GPMessages messages;
        if (!call.Validate(messages) || Failed(call.Execute(nullptr, messages)))
            return state.SkipWithError(messages.FirstError()->text.c_str());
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
        {"Dice", c_area, c_out, "50"},
        {"MinimumBoundingGeometry", c_area, c_out},
    };
    for (const StringArray& words : calls) {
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
