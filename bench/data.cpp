/*
 * Times reading, copying, editing and sorting of one table of 500,000 points. The table is written
 * when Points() is first called and then shared by the benchmarks of the process, in a folder that
 * lasts as long. Read and Sort leave it as it is, Copy writes beside it, and Edit changes a copy
 * of its own.
 */
#include <random>

#include <benchmark/benchmark.h>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/table_sort.h"
#include "host/data/table_writer.h"
#include "platform/directories.h"

namespace kessaline {
namespace {

constexpr int c_pointCount = 500'000;
constexpr double c_side = 100'000;

const TemporaryDirectory& Folder() {
    static const TemporaryDirectory folder;
    return folder;
}

String MakePoints() {
    const TableSchema schema{{{"id", FieldType::Integer}, {"name", FieldType::Text, 20}, {"value", FieldType::Double}},
                             {.type = GeometryType::Point, .spatialReference = SpatialReference::FromEpsg(32633)}};
    TableWriter writer(Folder() / "input.gpkg/points", schema);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> anywhere(0, c_side);
    for (int i = 0; i < c_pointCount; ++i) {
        // The row has two values ahead of the schema's three fields, and both stay empty. Braces
        // evaluate from left to right, so the seed fixes which draw goes where.
        writer.Insert({.values = {{}, {}, i, Format("name {}", random()), anywhere(random)},
                       .shape = Geometry::Point({anywhere(random), anywhere(random)})});
    }
    writer.Commit();
    return writer.Path();
}

const String& Points() {
    static const String path = MakePoints();
    return path;
}

void Drain(Cursor& rows) {
    for (Row row; rows.Next(row);)
        benchmark::DoNotOptimize(row);
}

void Read(benchmark::State& state, const QueryFilter& filter) {
    const TablePtr points = OpenTable(Points());
    for (auto _ : state)
        Drain(*points->Search(filter));
}

void Copy(benchmark::State& state, const char* output, const char* made) {
    // Fetched before the loop, so that writing the input is not timed.
    const String& points = Points();
    for (auto _ : state) {
        CopyDataset(points, Folder() / output);
        state.PauseTiming();
        // `made` is what has to go before the next iteration can write to the same place: the
        // whole file if the copy created it, but only the table if the copy went into the input's
        // own file.
        DeleteDataset(Folder() / made);
        state.ResumeTiming();
    }
}

void Edit(benchmark::State& state, bool movesShapes) {
    CopyDataset(Points(), Folder() / "edited.gpkg/points");
    const TablePtr points = OpenTable(Folder() / "edited.gpkg/points");
    const int value = points->FieldIndex("value");
    for (auto _ : state) {
        // All iterations edit the same copy, so values and coordinates go up by one each time
        // while the number of rows stays the same.
        AutoEditSession edit(points);
        const CursorPtr rows = points->Search();
        for (Row row; rows->Next(row);) {
            if (movesShapes)
                edit.SetShape(row.oid, Geometry::Point(row.shape.XY()[0] + WKSPoint{1, 1}));
            else
                edit.SetValue(row.oid, value, row[value].Real() + 1);
        }
        edit.Commit();
    }
}

void Sort(benchmark::State& state, size_t memoryLimit) {
    const TablePtr points = OpenTable(Points());
    // The cursor from Search is a temporary that lives until Drain returns, so the sorted rows can
    // still draw on it while they are read.
    for (auto _ : state)
        Drain(*SortRows(*points->Search(), {{points->FieldIndex("name")}}, {.memoryLimit = memoryLimit}));
}

BENCHMARK_CAPTURE(Read, All, QueryFilter{});
// About one row in a hundred has a value below 1000, and one name in ten ends in 7, which leaves
// some 500 rows.
BENCHMARK_CAPTURE(Read, Where, QueryFilter{.whereClause = "value < 1000 AND name LIKE '%7'"});
// The window is 333 units wide, a 90,000th of the area, and so holds five or six points on
// average.
BENCHMARK_CAPTURE(Read, SmallWindow, QueryFilter{.extent = WKSEnvelope{0, 0, c_side / 300, c_side / 300}});
BENCHMARK_CAPTURE(Read, Projected, QueryFilter{.outputReference = SpatialReference::FromEpsg(4326)})->UseRealTime();
BENCHMARK_CAPTURE(Copy, ToNewFile, "new.gpkg/points", "new.gpkg")->UseRealTime();
BENCHMARK_CAPTURE(Copy, WithinFile, "input.gpkg/copy", "input.gpkg/copy")->UseRealTime();
BENCHMARK_CAPTURE(Edit, Values, false)->UseRealTime();
BENCHMARK_CAPTURE(Edit, Shapes, true)->UseRealTime();
// The limits are 1 GiB here and 16 MiB below.
BENCHMARK_CAPTURE(Sort, InMemory, size_t{1} << 30)->UseRealTime();
BENCHMARK_CAPTURE(Sort, OnDisk, size_t{16} << 20)->UseRealTime();

}  // namespace
}  // namespace kessaline

BENCHMARK_MAIN();
