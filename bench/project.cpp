/*
 * Writes 100,000 lines to a temporary folder, then times a whole external process per iteration,
 * from its start to its end. Both commands read equal input, because the generator starts from the
 * same seed.
 */
#include <random>

#include "command.h"
#include "host/data/table_writer.h"
#include "platform/directories.h"

/// Project from one `.gpkg` to another, as a command and with the spatial index, beside ogr2ogr.
namespace kessaline {
namespace {

constexpr int c_lines = 100'000, c_vertices = 20;

void WriteLines(const String& path) {
    TableWriter writer(
        path + "/lines",
        {{{.name = "number"}}, {.type = GeometryType::Polyline, .spatialReference = SpatialReference::FromEpsg(4326)}});
    std::mt19937 random(1);
    const auto share = [&] { return random() / 0x1p32; };
    for (int number = 0; number < c_lines; ++number) {
        // Starts lie between 12 and 18 in x and 45 and 55 in y, within the six degrees of UTM zone
        // 33, to which both commands project. Each further vertex is at most 0.005 degrees away on
        // either axis.
        std::vector<WKSPoint> points{{12 + 6 * share(), 45 + 10 * share()}};
        while (points.size() < c_vertices)
            points.push_back(points.back() + WKSPoint{share() - 0.5, share() - 0.5} * 0.01);
        Row row = writer.NewRow();
        row[*writer.PositionOf(0)] = number;
        row.shape = Geometry::Line(points);
        writer.Insert(std::move(row));
    }
    writer.Commit();
}

/// The words "IN" and "OUT" stand for the two files.
void Command(benchmark::State& state, StringArray words) {
    const TemporaryDirectory folder;
    WriteLines(folder / "in.gpkg");
    for (String& word : words) {
        if (word == "IN" || word == "OUT")
            word = folder / (ToLower(word) + ".gpkg");
    }

    for (auto _ : state) {
        // Leaves no output of an earlier run in the way; a file that does not exist is no error,
        // as on the first iteration.
        std::filesystem::remove(folder / "out.gpkg");
        if (!RunCommand(state, words))
            return;
    }
}

BENCHMARK_CAPTURE(Command, Project, StringArray{KESSALINE_COMMAND, "Project", "IN", "OUT", "EPSG:32633", "--quiet"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// ogr2ogr takes its output before its input.
BENCHMARK_CAPTURE(Command, ogr2ogr, StringArray{"ogr2ogr", "-t_srs", "EPSG:32633", "OUT", "IN"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kessaline

BENCHMARK_MAIN();
