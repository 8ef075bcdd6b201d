#include "command.h"
#include "host/data/catalog.h"
#include "host/data/table_writer.h"
#include "platform/directories.h"
#include "platform/random.h"

/// The table tools as commands on 500,000 rows of a `.gpkg`, beside a plain copy by ogr2ogr. Each should take at most
/// four times as long as the copy, in under 250 MiB.
namespace kessaline {
namespace {

constexpr int c_rows = 500'000;

/// "id" and "name" are unique, and stand in no order; "class" has 200 values.
void WriteTable(const String& path) {
    TableWriter writer(
        path, {{{"id"}, {"class", FieldType::Text}, {"name", FieldType::Text}, {"amount", FieldType::Double}}});
    RandomGenerator random(1);
    for (int64_t i = 0; i < c_rows; ++i) {
        const int64_t id = i * 7919 % c_rows;
        const Variant values[] = {id, Format("class {}", random.Integer(1, 200)), Format("parcel number {}", id),
                                  random.Uniform(0, 1000)};
        Row row = writer.NewRow();
        for (int field = 0; const Variant& value : values)
            row[*writer.PositionOf(field++)] = value;
        writer.Insert(std::move(row));
    }
    writer.Commit();
    CloseAllWorkspaces();
}

/// Runs in the folder of "source.gpkg", with a fresh copy of it as "in.gpkg" and no "out.gpkg".
void Command(benchmark::State& state, const StringArray& words) {
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove("out.gpkg");
        std::filesystem::copy_file("source.gpkg", "in.gpkg", std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        if (!RunCommand(state, words))
            return;
    }
}

}  // namespace
}  // namespace kessaline

int main(int argc, char** argv) {
    using namespace kessaline;
    const String command = KESSALINE_COMMAND, statistics = "amount SUM;amount STD;name MIN";
    const std::pair<const char*, StringArray> cases[] = {
        {"ogr2ogr", {"ogr2ogr", "-lco", "SPATIAL_INDEX=NO", "out.gpkg", "in.gpkg"}},
        {"SummaryStatistics/few cases", {command, "SummaryStatistics", "in.gpkg", "out.gpkg", statistics, "class"}},
        {"SummaryStatistics/a case a row", {command, "SummaryStatistics", "in.gpkg", "out.gpkg", statistics, "name"}},
        {"Frequency", {command, "Frequency", "in.gpkg", "out.gpkg", "class", "amount"}},
        {"JoinField", {command, "JoinField", "in.gpkg", "id", "source.gpkg", "id"}},
        {"CalculateField/VB", {command, "CalculateField", "in.gpkg", "amount", "[amount] * Len(UCase([name]))"}},
        {"CalculateField/Python",
         {command, "CalculateField", "in.gpkg", "amount", "!amount! * len(!name!.upper())", "PYTHON"}},
    };
    for (const auto& [name, words] : cases)
        benchmark::RegisterBenchmark(name, Command, words)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);

    const TemporaryDirectory folder;
    std::filesystem::current_path(folder.Path());
    WriteTable("source.gpkg/parcels");
    benchmark::RunSpecifiedBenchmarks();
}
