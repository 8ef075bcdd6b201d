#include "command.h"
#include "host/data/catalog.h"
#include "host/data/table_writer.h"
#include "platform/directories.h"
#include "platform/random.h"

/// The tools that sort, compare, check and tabulate features, as commands on square cells in a `.gpkg`. Ten times the
/// cells should take little more than ten times as long, and Sort should stay under 150 MiB.
namespace kessaline {
namespace {

constexpr int c_sides[] = {316, 1000};

/// Every tenth cell is there twice; "class" has 200 values.
void WriteCells(const String& path, int side, double size) {
    TableWriter writer(path, {{{"class", FieldType::Text}, {"amount", FieldType::Double}},
                              {.type = GeometryType::Polygon, .spatialReference = SpatialReference::FromEpsg(32633)}});
    RandomGenerator random(1);
    for (int cell = 0; cell < side * side; ++cell) {
        const int x = cell % side, y = cell / side;
        Row row = writer.NewRow();
        row[*writer.PositionOf(0)] = Format("class {}", random.Integer(1, 200));
        row[*writer.PositionOf(1)] = random.Uniform(0, 1000);
        row.shape = Geometry::Rectangle({x * size, y * size, (x + 1) * size, (y + 1) * size});
        if (cell % 10 == 0)
            writer.Insert(Row(row));
        writer.Insert(std::move(row));
    }
    writer.Commit();
    CloseAllWorkspaces();
}

/// The input goes in after the tool's name.
void Command(benchmark::State& state, StringArray words) {
    const int side = state.range();
    const String input = Format("cells{}.gpkg", side);
    if (!std::filesystem::exists(input))
        WriteCells(input + "/cells", side, 10'000.0 / side);
    words.insert(words.begin() + 1, input);
    words.insert(words.begin(), {KESSALINE_COMMAND, "--quiet"});
    for (auto _ : state) {
        std::filesystem::remove("out.gpkg");
        if (!RunCommand(state, words))
            return;
    }
}

}  // namespace
}  // namespace kessaline

int main(int argc, char** argv) {
    using namespace kessaline;
    const std::pair<const char*, StringArray> cases[] = {
        {"CopyFeatures", {"CopyFeatures", "out.gpkg"}},
        {"Sort/fields", {"Sort", "out.gpkg", "class;amount DESCENDING"}},
        {"Sort/Peano", {"Sort", "out.gpkg", "Shape", "PEANO"}},
        {"FindIdentical/fields", {"FindIdentical", "out.gpkg", "class;amount"}},
        {"FindIdentical/shapes", {"FindIdentical", "out.gpkg", "Shape"}},
        {"CheckGeometry", {"CheckGeometry", "out.gpkg"}},
        {"PolygonNeighbors", {"PolygonNeighbors", "out.gpkg"}},
        {"TabulateIntersection", {"TabulateIntersection", "class", "classes.gpkg", "out.gpkg", "class", "amount"}},
    };
    for (const auto& [name, words] : cases) {
        for (int side : c_sides)
            benchmark::RegisterBenchmark(name, Command, words)->Arg(side)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);

    const TemporaryDirectory folder;
    std::filesystem::current_path(folder.Path());
    WriteCells("classes.gpkg/classes", 141, 10'000.0 / 141);
    benchmark::RunSpecifiedBenchmarks();
}
