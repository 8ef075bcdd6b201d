/*
 * Times buffer and distance commands, each as a process of its own, against a plain ogr2ogr copy.
 * The command lines name their files relative to the working folder, which child processes
 * inherit, so `main` has to enter the temporary folder and write the three inputs before it runs
 * the benchmarks.
 */
#include "command.h"
#include "host/data/catalog.h"
#include "host/data/table_writer.h"
#include "platform/directories.h"
#include "platform/random.h"

/// The proximity tools as commands between `.gpkg` files, on 100,000 wandering lines of 20 vertices and on 100,000
/// points in a square of 100 km. Buffer should take at most 3.5 times, and Near Table 1.3 times, as long as ogr2ogr
/// takes to copy 500,000 points; each in under 400 MiB.
namespace kessaline {
namespace {

/// Points, if they have one vertex.
void WriteFeatures(const String& path, int count, int vertices) {
    const GeometryType type = vertices == 1 ? GeometryType::Point : GeometryType::Polyline;
    TableWriter writer(path, {{{"class"}, {"name", FieldType::Text}, {"amount", FieldType::Double}},
                              {.type = type, .spatialReference = SpatialReference::FromEpsg(32633)}});
    // Seeded from both numbers, so that the files differ from one another but are the same in
    // every run.
    RandomGenerator random(count, vertices);
    for (int i = 0; i < count; ++i) {
        Row row = writer.NewRow();
        row[*writer.PositionOf(0)] = random.Integer(1, 100);
        row[*writer.PositionOf(1)] = Format("feature {}", i);
        row[*writer.PositionOf(2)] = random.Uniform(0, 1000);
        std::vector<WKSPoint> points{{random.Uniform(450e3, 550e3), random.Uniform(5000e3, 5100e3)}};
        // The first heading is anywhere in about a full turn, and each step of 10 to 50 m then
        // bends it by up to one radian. Twenty vertices take 19 steps, at most 950 m in all. With
        // one vertex the loop ends before its first step.
        for (double heading = random.Uniform(0, 6.3); std::ssize(points) < vertices; heading += random.Uniform(-1, 1))
            points.push_back(points.back() + WKSPoint{std::cos(heading), std::sin(heading)} * random.Uniform(10, 50));
        row.shape = vertices == 1 ? Geometry::Point(points.front()) : Geometry::Line(points);
        writer.Insert(std::move(row));
    }
    writer.Commit();
    // Lets go of the file before other processes open it.
    CloseAllWorkspaces();
}

void Command(benchmark::State& state, const StringArray& words) {
    for (auto _ : state) {
        if (!RunCommand(state, words))
            return;
        state.PauseTiming();
        // Each run has to find no output from the one before; the removal is kept off the clock.
        std::filesystem::remove("out.gpkg");
        state.ResumeTiming();
    }
}

}  // namespace
}  // namespace kessaline

int main(int argc, char** argv) {
    using namespace kessaline;
    // Splits at spaces, so no argument may contain one. "Buffer lines.gpkg out.gpkg 25" becomes
    // six words, with the program and "--quiet" in front.
    const auto tool = [](StringView words) {
        StringArray command = Split(words, ' ');
        command.insert(command.begin(), {KESSALINE_COMMAND, "--quiet"});
        return command;
    };
    const std::pair<const char*, StringArray> cases[] = {
        {"ogr2ogr", {"ogr2ogr", "-lco", "SPATIAL_INDEX=NO", "out.gpkg", "many.gpkg"}},
        {"Buffer", tool("Buffer lines.gpkg out.gpkg 25")},
        {"Buffer/wide", tool("Buffer lines.gpkg out.gpkg 200")},
        {"Buffer/left", tool("Buffer lines.gpkg out.gpkg 25 LEFT")},
        {"Buffer/geodesic", tool("Buffer lines.gpkg out.gpkg 25 --method=GEODESIC")},
        {"Buffer/dissolved", tool("Buffer lines.gpkg out.gpkg 25 --dissolve_option=ALL")},
        {"GraphicBuffer", tool("GraphicBuffer lines.gpkg out.gpkg 25")},
        {"NearTable", tool("NearTable points.gpkg lines.gpkg out.gpkg")},
        {"NearTable/geodesic", tool("NearTable points.gpkg lines.gpkg out.gpkg --method=GEODESIC")},
        {"PointDistance", tool("PointDistance points.gpkg many.gpkg out.gpkg 200")},
    };
    for (const auto& [name, words] : cases)
        benchmark::RegisterBenchmark(name, Command, words)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);

    // Declared here so that it outlives the benchmarks, which work inside it.
    const TemporaryDirectory folder;
    std::filesystem::current_path(folder.Path());
    WriteFeatures("lines.gpkg/lines", 100'000, 20);
    WriteFeatures("points.gpkg/points", 100'000, 1);
    // These points are the input of the ogr2ogr copy and the second input of PointDistance. One
    // point to 20,000 square metres puts about six within 200 m of a given point, so that tool
    // finds some 600,000 pairs.
    WriteFeatures("many.gpkg/points", 500'000, 1);
    benchmark::RunSpecifiedBenchmarks();
}
