#include "test_bed.h"

#include <algorithm>
#include <chrono>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "host/data/catalog.h"
#include "host/data/files/zip_archive.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/package/package.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/tilecache/tile_cache.h"
#include "host/geometry/projection.h"
#include "inputs.h"
#include "platform/error.h"

namespace kessaline::bench {
namespace {

/// `time` reports the memory, because a child of this process would start out with this process's peak. The command
/// is a script of its own, so that `time` counts every program of a command that runs several, and a command may begin
/// by setting a variable.
Measurement RunCommand(const String& command) {
    ReplaceFile("command.sh", command + "\n");
    const String line = "exec >output 2>errors; env time -o usage -f '%U %S %M' sh command.sh";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(line.c_str());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    if (WIFSIGNALED(status) || WEXITSTATUS(status) == 128 + SIGINT)
        throw Error::Cancelled();
    if (status != 0)
        throw Error(Format("status {}: {}", WEXITSTATUS(status), ReplaceAll(Trim(ReadFile("errors")), "\n", " ")));
    const StringArray usage = Split(ReadFile("usage"), ' ');
    const auto figure = [&](size_t i) { return ParseDouble(usage.at(i)).value(); };
    return {elapsed.count(), figure(0) + figure(1), figure(2) / 1024};
}

void PrepareResult(const Workload& workload, StringView resultPath) {
    String result(resultPath);
    // A dataset in a .gpkg is edited in a copy of the whole file; one in a package is made with the package.
    for (const StringView container : {".gpkg/", ".lpk/"}) {
        if (const size_t at = result.find(container); at != String::npos)
            result.resize(at + container.size() - 1);
    }
    // A table of the database is the peer's to replace.
    std::error_code notAFile;
    for (StringView sidecar : {"", ".ovr", ".aux.xml"})
        std::filesystem::remove(result + String(sidecar), notAFile);
    // A tile cache is a folder.
    if (std::filesystem::is_directory(result))
        std::filesystem::remove_all(result, notAFile);
    if (!workload.edited.empty())
        std::filesystem::copy_file(workload.edited, result);
    if (!workload.prepare.empty())
        RunCommand(ReplaceAll(workload.prepare, "RESULT", result));
    // Else the command would wait for the disk to take what was written before it.
    sync();
}

/// Of a raster moved from a source that covers the whole world: the cells of its first band without data that lie
/// within the world's image, which a disc left empty round a pole or a seam at 180 degrees makes. Those are the cells
/// without data between cells with data in their row, and at either end of a row's cells with data the cell beyond
/// them whose corners all come back to themselves from their place on the earth, so that the whole cell lies within
/// the image, where a cell that the edge of the image crosses is left out.
double HolesOf(const RasterDataset& raster) {
    const RasterGrid grid = raster.Grid();
    const SpatialReference system = raster.GetSpatialReference();
    const SpatialReference earth = system.GeographicBase();
    const Projector toEarth(system, earth), fromEarth(earth, system);
    const auto withinImage = [&](int64_t column, int64_t row) {
        for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
            const WKSPoint corner{grid.left + static_cast<double>(column + x) * grid.cellWidth,
                                  grid.top - static_cast<double>(row + y) * grid.cellHeight};
            const std::optional<WKSPoint> place = toEarth.Project(corner);
            const std::optional<WKSPoint> back = place ? fromEarth.Project(*place) : std::nullopt;
            if (!back || std::hypot(back->x - corner.x, back->y - corner.y) > grid.cellWidth / 100)
                return false;
        }
        return true;
    };
    const Raster view(raster);
    RasterReader reader(view);
    constexpr int64_t c_strip = 64;
    std::vector<double> cells(static_cast<size_t>(grid.columns * c_strip));
    double holes = 0;
    for (int64_t row = 0; row < grid.rows; row += c_strip) {
        const CellWindow window{0, row, grid.columns, std::min(c_strip, grid.rows - row)};
        reader.Read(0, window, cells.data());
        const std::vector<bool>& missing = reader.Missing();
        for (int64_t line = 0; line < window.rows; ++line) {
            const auto empty = [&](int64_t column) {
                return !missing.empty() && missing[static_cast<size_t>(line * window.columns + column)];
            };
            int64_t first = -1, last = -1, between = 0;
            for (int64_t column = 0; column < window.columns; ++column) {
                if (empty(column)) {
                    between += first >= 0 ? 1 : 0;
                    continue;
                }
                first = first < 0 ? column : first;
                last = column;
            }
            if (first < 0)
                continue;
            // The empty cells after the last with data lie at the row's end, not between.
            holes += static_cast<double>(between - (window.columns - 1 - last));
            for (const int64_t beyond : {first - 1, last + 1}) {
                if (beyond >= 0 && beyond < window.columns && withinImage(beyond, window.row + line))
                    ++holes;
            }
        }
    }
    return holes;
}

Totals RasterTotalsOf(StringView path, bool holes) {
    const RasterDataset raster = RasterDataset::Open(path);
    const std::optional<BandStatistics> statistics = raster.OpenStore()->GetStatistics(0);
    const std::vector<BandSummary> computed = ComputeStatistics(raster, {.histogram = false}, {});
    Totals totals{{"cells", static_cast<double>(raster.Grid().CellCount())},
                  {"mean", computed.at(0).statistics.value_or(BandStatistics{}).mean},
                  {"overviews", raster.Shape().overviews},
                  {"statistics", statistics ? 1 : 0}};
    if (holes)
        totals.emplace("holes", HolesOf(raster));
    return totals;
}

/// Of a tile cache: its tiles. Of a folder of XYZ tiles, as other programs write them: its image files, and of a
/// folder of rasters its GeoTIFFs. Of a tile package: the tiles of the cache in it.
Totals TileTotalsOf(const std::filesystem::path& path) {
    if (path.extension() == ".tpk") {
        const UnpackedPackage package(path);
        for (const auto& entry : std::filesystem::directory_iterator(package.Folder())) {
            if (std::filesystem::exists(entry.path() / "conf.xml"))
                return TileTotalsOf(entry.path());
        }
        return {{"tiles", 0}};
    }
    double tiles = 0;
    if (!std::filesystem::exists(path / "conf.xml")) {
        double rasters = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
            const String extension = entry.path().extension().string();
            tiles += extension == ".png" || extension == ".jpg" ? 1 : 0;
            rasters += extension == ".tif" ? 1 : 0;
        }
        return {{"tiles", tiles}, {"rasters", rasters}};
    }
    const TileCache cache = TileCache::Open(path);
    for (int level = 0; level < std::ssize(cache.Scheme().levels); ++level)
        tiles += static_cast<double>(cache.TilesIn(level, {0, int64_t{1} << 40, 0, int64_t{1} << 40}).size());
    return {{"tiles", tiles}};
}

/// Where `holes`, of a raster also its "holes" (`HolesOf`), which take a read of every cell.
Totals TotalsOf(StringView path, bool holes = false);

/// Of a dataset in a package, given as "p.lpk/commondata/...": the dataset unpacked.
Totals PackedTotalsOf(StringView path) {
    const size_t end = path.find(".lpk/") + 4;
    const TemporaryDirectory unpacked(std::filesystem::current_path());
    ZipReader(path.substr(0, end)).UnpackAll(unpacked / "content");
    return TotalsOf(unpacked / Format("content/{}", path.substr(end + 1)));
}

Totals TotalsOf(StringView path, bool holes) {
    if (path.find(".lpk/") != StringView::npos)
        return PackedTotalsOf(path);
    // A cache folder reads as a raster too, but its tiles are what was made.
    if (std::filesystem::is_directory(String(path)) || path.ends_with(".tpk"))
        return TileTotalsOf(String(path));
    if (IsRasterFile(String(path)))
        return RasterTotalsOf(path, holes);
    // A raster in a GeoPackage, named by its table.
    if (path.find(".gpkg/") != StringView::npos && RasterExists(String(path)))
        return RasterTotalsOf(path, holes);
    // Of a mosaic dataset, its catalog of items.
    const TablePtr table = IsMosaicDataset(path) ? MosaicDataset::Open(path).OpenTable() : OpenTable(path);
    const Fields& fields = table->GetFields();
    double rows = 0, length = 0, area = 0, vertices = 0;
    WKSEnvelope extent;
    std::vector<double> sums(fields.size());
    const CursorPtr cursor = table->Search();
    for (Row row; cursor->Next(row); ++rows) {
        length += row.shape.Length();
        area += row.shape.Area();
        vertices += row.shape.VertexCount();
        if (!row.shape.IsEmpty())
            extent.Include(row.shape.Envelope());
        for (size_t field = 0; field < sums.size(); ++field) {
            if (IsNumericType(fields[field].type))
                sums[field] += row[field].ToDouble().value_or(0);
        }
    }
    Totals totals{{"rows", rows},
                  {"length", length},
                  {"area", area},
                  {"vertices", vertices},
                  {"extent", extent.IsEmpty() ? 0 : extent.Width() * extent.Height()}};
    for (size_t field = 0; field < sums.size(); ++field)
        totals.emplace(fields[field].name, sums[field]);
    return totals;
}

}  // namespace

const Measurement& TestBed::Measure(StringView workloadName) {
    const auto [entry, isNew] = m_measured.try_emplace(workloadName);
    if (isNew) {
        try {
            entry->second = Repeat(*std::ranges::find(Workloads(), workloadName, &Workload::name));
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            entry->second.failure = error.what();
        }
    }
    return entry->second;
}

const Measurement& TestBed::MeasurePeer(StringView workloadName) {
    const auto [entry, isNew] = m_peersMeasured.try_emplace(workloadName);
    if (isNew) {
        const Workload& workload = *std::ranges::find(Workloads(), workloadName, &Workload::name);
        try {
            entry->second = RacePeer(workload);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            entry->second.failure = error.what();
        }
    }
    return entry->second;
}

Measurement TestBed::Repeat(const Workload& workload) {
    std::filesystem::current_path(m_folder.Path());
    for (StringView named : {StringView(workload.command), workload.edited, StringView(workload.prepare)}) {
        MakeInputsOf(named, m_scale);
        ServeIfNamed(named);
    }
    if (workload.expectedFailure.fromScale > 0 && m_scale >= workload.expectedFailure.fromScale)
        return FailAsExpected(workload);
    Measurement best = Time(workload.command, workload, workload.result);
    if (!workload.expected.empty())
        best.totals = CheckResult(workload);
    return best;
}

Measurement TestBed::RacePeer(const Workload& workload) {
    const Measurement& ours = Measure(workload.name);
    if (!ours.failure.empty() || !ours.expectedFailure.empty())
        throw Error("ours gave no result to compare with");
    const Peer& peer = workload.peer;
    std::filesystem::current_path(m_folder.Path());
    for (StringView command : {StringView(peer.prepare), StringView(peer.command)}) {
        MakeInputsOf(command, m_scale);
        ServeIfNamed(command);
    }
    if (!peer.prepare.empty())
        RunCommand(peer.prepare);
    Measurement best = Time(peer.command, workload, peer.result);
    if (!peer.collect.empty())
        RunCommand(peer.collect);
    const Totals theirs = TotalsOf(peer.result, ours.totals.contains("holes"));
    for (const auto& [total, our] : ours.totals) {
        const auto their = theirs.find(total);
        if (their == theirs.end())
            throw Error(Format("its result has no {}", total));
        if (!(std::abs(their->second - our) <= peer.agreement * std::abs(our)))
            throw Error(Format("its {} is {:.9g}, ours {:.9g}", total, their->second, our));
        best.totals.insert(*their);
    }
    return best;
}

Measurement TestBed::Time(const String& command, const Workload& workload, StringView result) {
    Measurement best{.seconds = c_infinity};
    for (int run = 0; run < m_runs; ++run) {
        PrepareResult(workload, result);
        std::optional<WatchedServer::Run> served;
        if (m_database)
            served.emplace(*m_database);
        Measurement next = RunCommand(command);
        if (served) {
            const WatchedServer::Served used = served->End();
            next.serverMebibytes = used.mebibytes;
            next.serverCpuSeconds = used.cpuSeconds;
        }
        best = BestOf(best, next);
    }
    return best;
}

void TestBed::ServeIfNamed(StringView command) {
    const bool named = command.find(c_databaseFile) != StringView::npos || command.find("psql") != StringView::npos ||
                       command.find("PG:") != StringView::npos;
    if (!named || m_database)
        return;
    if (m_shares)
        m_shares->InServersGroup([&] { m_database.emplace(); });
    else
        m_database.emplace();
    const ThrowawayServer& server = m_database->Server();
    if (const auto made = server.Sql("admin", "CREATE DATABASE bench"); !made.succeeded)
        throw Error("The bench's database cannot be made: " + made.text);
    const String port = std::to_string(ThrowawayServer::c_port);
    ReplaceFile(m_folder.Path() / c_databaseFile,
                Format("SERVER={},{}\nDATABASE=bench\nUSER=admin\n", server.Folder(), port));
    for (const auto& [name, value] : {std::pair{"PGHOST", server.Folder()},
                                      {"PGPORT", port},
                                      {"PGUSER", String("admin")},
                                      {"PGDATABASE", String("bench")}})
        setenv(name, value.c_str(), true);
}

Measurement TestBed::FailAsExpected(const Workload& workload) {
    PrepareResult(workload, workload.result);
    const ExpectedFailure& expected = workload.expectedFailure;
    String failure;
    try {
        RunCommand(workload.command);
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        failure = error.what();
    }
    if (!ContainsNoCase(failure, expected.message))
        throw Error(Format("it should fail with \"{}\" from scale {}, but {}", expected.message,
                           NumberText(expected.fromScale),
                           failure.empty() ? "it succeeded" : "failed with " + failure));
    if (std::filesystem::exists(workload.result))
        throw Error(Format("it failed as it should, but left {} behind", workload.result));
    return {.expectedFailure = failure};
}

Totals TestBed::CheckResult(const Workload& workload) {
    constexpr double c_rounding = 1e-7;
    const bool holes =
        std::ranges::any_of(workload.expected, [](const Expectation& expected) { return expected.total == "holes"; });
    Totals totals = TotalsOf(workload.result, holes), expectedTotals;
    for (const Expectation& expected : workload.expected) {
        const double found = totals[String(expected.total)], base = InputTotal(expected);
        double low = expected.low * base, high = expected.high * base;
        if (expected.growthSlack && m_scale != 1) {
            low *= m_scale * (1 - *expected.growthSlack);
            high *= m_scale * (1 + *expected.growthSlack);
        }
        if (expected.atScale) {
            low *= expected.atScale(m_scale);
            high *= expected.atScale(m_scale);
        }
        if (!(found >= low * (1 - c_rounding) && found <= high * (1 + c_rounding)))
            throw Error(Format("{} is {:.9g}, and should be {:.9g} to {:.9g}", expected.total, found, low, high));
        expectedTotals.emplace(expected.total, found);
    }
    return expectedTotals;
}

double TestBed::InputTotal(const Expectation& expectation) {
    if (expectation.input.empty())
        return 1;
    if (!m_inputTotals.contains(expectation.input)) {
        MakeInputsOf(expectation.input, m_scale);
        m_inputTotals[expectation.input] = TotalsOf(expectation.input);
    }
    return m_inputTotals[expectation.input].at(String(expectation.inputTotal));
}

}  // namespace kessaline::bench
