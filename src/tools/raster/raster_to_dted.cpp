#include <cmath>
#include <mutex>
#include <set>

#include "host/data/files/file.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster_format.h"
#include "host/data/raster/raster_inventory.h"
#include "host/data/raster/raster_status.h"
#include "host/data/run_folders.h"
#include "host/geometry/units.h"
#include "platform/parallel.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// One of the three levels of the format.
struct DtedLevel {
    StringView folder, extension;
    int latitudePosts;
};

constexpr DtedLevel c_levels[] = {{"DTED0", "DT0", 120}, {"DTED1", "DT1", 1200}, {"DTED2", "DT2", 3600}};

const DtedLevel& LevelOf(StringView keyword) {
    if (EqualsNoCase(Trim(keyword), "DTED_0"))
        return c_levels[0];
    if (EqualsNoCase(Trim(keyword), "DTED_2"))
        return c_levels[2];
    return c_levels[1];
}

/// The whole degrees of the cells that a range covers by three posts or more.
std::pair<int, int> CellRange(double least, double most, double offset, double tolerance) {
    const double a = least + offset, b = most + offset;
    double first = std::floor(a) - offset;
    if (a - std::floor(a) > 1 - tolerance)
        first += 1;
    double last = std::ceil(b) - offset;
    if (const double part = b - std::floor(b); part > 0 && part < tolerance)
        last -= 1;
    return {static_cast<int>(first), static_cast<int>(last)};
}

/// A folder, or the path of one that the run makes: only a file in its place is refused.
const DataType& FolderOrNewType() {
    static const DataType type(
        "folder",
        [](const String& text, const ValueContext&) {
            const DataElement element{
                .path = text, .kind = &DatasetKind::Folder, .format = GPCatalogPath(text).Format()};
            return Value(text, DatasetValue{.path = text, .element = element});
        },
        [](const Value& value, const ValueContext&) -> std::optional<Message> {
            std::error_code ignored;
            if (fs::exists(value.Text(), ignored) && !fs::is_directory(value.Text(), ignored))
                return msg::MustSpecifyDirectory().With(Format("{} is a file.", value.Text()));
            return std::nullopt;
        });
    return type;
}

}  // namespace

class GPRasterToDTED final : public ToolComponent<GPRasterToDTED> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRasterToDTED",
        .classId = "4A7DF08F-000A-47EC-997D-9B8094685C79"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Raster To DTED",
        .summary = "Cuts an elevation raster of one band into DTED files of one degree by one degree, in WGS 84, in "
                   "a folder of each level and degree of longitude. A cell in which no post has data is not written.",
    };

private:
    enum Index { InRaster, OutFolder, Level, ResamplingType, DerivedFolder };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {2320, "Input Raster"}, RasterInputType());
        list.Input("out_folder", {2321, "Output Folder"}, FolderOrNewType());
        list.Input("dted_level", {2322, "DTED Level"}, DataType::Text)
            .Default("DTED_1")
            .Keywords("DTED_0,DTED_1,DTED_2");
        list.Input("resampling_type", {2332, "Resampling Technique"}, DataType::Text)
            .Optional()
            .Default("BILINEAR")
            .Keywords("BILINEAR,NEAREST,CUBIC");
        list.Derived("derived_folder", {2321, "Output Folder"}, DataType::Folder).DependsOn(OutFolder);
    }

    void Validate(Validation& validation) override {
        // The environment's resampling stands for one that is not given; without one the default stays.
        const bool fromEnvironment =
            !Trim(validation.GetEnvironment().Get(GPEnvConstants::c_resamplingMethod).Text()).empty();
        if (!validation.IsAltered(ResamplingType) || validation.Text(ResamplingType).empty())
            validation.Set(ResamplingType, fromEnvironment ? ShownResampling(validation.GetEnvironment()) : "BILINEAR");
        validation.InternalValidate();
        if (validation.Has(OutFolder))
            validation.Set(DerivedFolder, validation.Path(OutFolder));
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        if (input.BandCount() != 1)
            throw Error(msg::SingleBandOnly(), E_FAIL);
        const SpatialReference from = input.GetSpatialReference();
        if (from.IsUnknown())
            throw Error(Format("{} has no coordinate system, so its places in WGS 84 are unknown. Give it its own "
                               "with DefineProjection.",
                               input.Path()),
                        E_INVALIDARG);
        const DtedLevel& level = LevelOf(run.Text(Level));
        const fs::path levelFolder = fs::path(run.Path(OutFolder)) / level.folder;

        Raster raster(input);
        raster.SetResampling(ResamplingOf(run, ResamplingType));
        const SpatialReference wgs84 = SpatialReference::FromEpsg(4326);
        const WKSEnvelope extent =
            RasterGeometryOperator().Project(Projector(from, wgs84), Projector(wgs84, from), wgs84, raster);
        // The format holds heights in whole metres: a band whose cells stand for heights through a scale and
        // offset, or in another unit of length, is read as it is stored and written as the heights in metres, and
        // its NoData, a stored value, is the void.
        const ValueScaling stored = raster.SourceTablesOf(0).scaling;
        const std::optional<LinearUnit> unit = ParseLinearUnit(stored.unit);
        const bool otherLength =
            unit && *unit != LinearUnit::Meters && *unit != LinearUnit::Unknown && *unit != LinearUnit::DecimalDegrees;
        const double metres = otherLength ? MetersPerUnit(*unit) : 1;
        const ValueScaling scaling{.scale = stored.scale * metres, .offset = stored.offset * metres};
        raster.SetPixelType(scaling.IsIdentity() ? PixelType::S16 : PixelType::F64);
        if (!scaling.IsIdentity() || !raster.NoData() || std::isnan(*raster.NoData()))
            raster.SetNoData(-32767);  // the void value of the format
        if (!stored.IsIdentity())
            run.Inform(Format("The heights written are the cells of {} times its scale {} plus its offset {}{}.",
                              input.Path(), NumberText(stored.scale), NumberText(stored.offset),
                              otherLength ? Format(", in {} turned into metres", stored.unit) : String()));
        else if (otherLength)
            run.Inform(Format("The heights of {}, in {}, are written in metres.", input.Path(), stored.unit));
        const double tolerance = 3.0 / level.latitudePosts;
        const auto [west, east] = CellRange(extent.xMin, extent.xMax, 180, tolerance);
        const auto [south, north] = CellRange(extent.yMin, extent.yMax, 90, tolerance);
        run.CheckMayCommit();
        // The cells take effect together when the run is done, all of them or none, since its output folder holds
        // them; so do the folders that it makes for them, which appear with their cells, and go should it fail.
        WriteCells(run, raster, scaling, level, levelFolder, {west, east, south, north});
        FolderOfRun(run.Path(OutFolder));
        run.Set(DerivedFolder, run.Path(OutFolder));
    }

    /// West, east, south and north, in whole degrees.
    struct CellRanges {
        int west, east, south, north;
    };

    /// One cell of a degree, and its posts as the cell keeps them; none when none of them has data.
    struct Cell {
        fs::path folder;
        String path;
        RasterGrid grid;
        bool existed = false, written = false;
        std::vector<int16_t> posts;
        /// The posts whose heights the format's whole numbers changed.
        ChangedCells rounded;
    };

    /// What the cells' format could not keep, said once for all of them: the first cell's words, and how many others
    /// lost something.
    struct Losses {
        std::mutex mutex;
        std::optional<Message> first;
        std::set<String> cells;

        void Hear(const String& cell, const Message& what) {
            const std::scoped_lock lock(mutex);
            if (!first)
                first = what;
            cells.insert(cell);
        }
    };

    /// Hears nothing: a cell's reading, on any thread, and its writing report no progress and ask nothing; the run
    /// counts whole cells.
    class Unheard final : public RasterStatusListener {
        void OnStart(int, int) override {}
        bool OnStep(int) override { return true; }
        void OnStop() override {}
        void OnBegin(StringView) override {}
        void OnProgress(double) override {}
        void OnEnd() override {}
        bool QueryCancelled() override { return false; }
    };

    /// Reads and writes several cells at a time, one a thread, and tells of them in their order.
    static void WriteCells(Execution& run, const Raster& raster, const ValueScaling& scaling, const DtedLevel& level,
                           const fs::path& levelFolder, CellRanges cells) {
        if (cells.west >= cells.east || cells.south >= cells.north)
            return;
        const bool overwrite = run.GetEnvironment().overwriteOutputs;
        const int64_t rowsOfCells = cells.north - cells.south;
        const int64_t count = int64_t{cells.east - cells.west} * rowsOfCells;
        int64_t voids = 0;
        Losses losses;
        // What the cells are to keep beside their heights, such as the vertical part of the input's system, which
        // the move into WGS 84 leaves as it is.
        auto meant = std::make_shared<RasterInventory>(*raster.MeantOfSources());
        if (const String wkt = raster.Dataset().Shape().wkt; !VerticalSystemOf(wkt).empty())
            meant->wkt = wkt;
        ChangedCells rounded;
        RasterSteps steps(count);
        // Writing a cell holds up to some 16 bytes a post; a round holds about 512 MiB at the most: 2 cells of level
        // 2, 23 of level 1.
        const int64_t cellBytes = int64_t{level.latitudePosts + 1} * (level.latitudePosts + 1) * 16;
        const int64_t roundSize = std::clamp<int64_t>((int64_t{512} << 20) / cellBytes, 1, ThreadCount());
        std::vector<Cell> round;
        for (int64_t first = 0; first < count; first += std::ssize(round)) {
            round.assign(static_cast<size_t>(std::min(roundSize, count - first)), {});
            for (size_t i = 0; i < round.size(); ++i) {
                const int64_t number = first + static_cast<int64_t>(i);
                const int longitude = cells.west + static_cast<int>(number / rowsOfCells);
                const int latitude = cells.south + static_cast<int>(number % rowsOfCells);
                const int posts = DtedLongitudePosts(latitude, level.latitudePosts);
                Cell& cell = round[i];
                cell.folder = levelFolder / Format("{}{:03}", longitude < 0 ? "W" : "E", std::abs(longitude));
                cell.path =
                    cell.folder / Format("{}{:02}.{}", latitude < 0 ? "S" : "N", std::abs(latitude), level.extension);
                cell.grid = {.columns = posts + 1,
                             .rows = level.latitudePosts + 1,
                             .left = longitude - 0.5 / posts,
                             .top = latitude + 1 + 0.5 / level.latitudePosts,
                             .cellWidth = 1.0 / posts,
                             .cellHeight = 1.0 / level.latitudePosts};
                cell.existed = RasterExists(cell.path);
            }
            run.CheckTrackCancel();
            // A cell that is there already is passed by.
            ParallelFor(round.size(), [&](size_t i) {
                Cell& cell = round[i];
                if (cell.existed && !overwrite)
                    return;
                ReadPosts(raster, scaling, cell);
                if (!cell.posts.empty())
                    WriteCell(raster, cell, meant, losses);
                cell.posts = {};
            });
            for (Cell& cell : round) {
                run.CheckTrackCancel();
                if (cell.existed && !overwrite)
                    run.Warn(msg::FailedToCreateRaster(cell.path).With("It exists already."));
                else if (!cell.written)
                    ++voids;
                else
                    rounded.Add(cell.rounded);
                steps.Step();
            }
        }
        if (voids > 0)
            run.Inform(Format("{} of the {} cells {} no data, so no file is written for {}.", voids, count,
                              voids == 1 ? "holds" : "hold", voids == 1 ? "it" : "them"));
        if (rounded.count > 0 && !scaling.IsIdentity())
            run.Warn(Format("The DTED cells in {} keep {} changed: the format holds heights as whole metres from "
                            "-32768 to 32767, so that the height {} became {}{}. Copy the raster to a .tif to keep its "
                            "heights as they are.",
                            levelFolder.string(), Counted(rounded.count, "post", "posts"), NumberText(rounded.before),
                            NumberText(rounded.after),
                            rounded.lowest < -32768 || rounded.highest > 32767
                                ? Format(", and heights from {} to {} were cut to that range",
                                         NumberText(rounded.lowest), NumberText(rounded.highest))
                                : String()));
        else if (rounded.count > 0)
            run.Warn(Format("The DTED cells in {} keep {} changed: the format holds heights as whole numbers from "
                            "-32768 to 32767, so that the height {} of cells of {} became {}. Copy the raster to a "
                            ".tif to keep its heights as they are.",
                            levelFolder.string(), Counted(rounded.count, "post", "posts"), NumberText(rounded.before),
                            KeywordOf(rounded.from), NumberText(rounded.after)));
        if (losses.first)
            run.Warn(losses.cells.size() == 1 ? *losses.first
                                              : losses.first->With(Format("The same is true of {} more of the cells "
                                                                          "written.",
                                                                          losses.cells.size() - 1)));
    }

    /// The posts of the cell, unless none of them has data.
    static void ReadPosts(const Raster& raster, const ValueScaling& scaling, Cell& cell) {
        Unheard unheard;
        const RasterStatusScope silent(unheard);
        Raster view = raster;
        view.SetGrid(cell.grid);
        const double noData = std::clamp(std::nearbyint(*view.NoData()), -32768.0, 32767.0);
        // Read in strips, so that little is held as reals.
        std::vector<int16_t> posts(static_cast<size_t>(cell.grid.CellCount()));
        std::vector<double> strip;
        bool holdsData = false;
        ChangedCells heights;
        RasterReader reader(view);
        constexpr int64_t stripRows = 64;
        for (int64_t row = 0; row < cell.grid.rows; row += stripRows) {
            const CellWindow window{0, row, cell.grid.columns, std::min(stripRows, cell.grid.rows - row)};
            strip.resize(static_cast<size_t>(window.CellCount()));
            reader.Read(0, window, strip.data());
            const std::vector<bool>& missing = reader.Missing();
            int16_t* kept = posts.data() + row * cell.grid.columns;
            for (size_t i = 0; i < strip.size(); ++i) {
                holdsData = holdsData || !missing[i];
                if (missing[i]) {
                    kept[i] = static_cast<int16_t>(noData);
                    continue;
                }
                const double height = strip[i] * scaling.scale + scaling.offset;
                kept[i] = static_cast<int16_t>(std::clamp(std::nearbyint(height), -32768.0, 32767.0));
                if (kept[i] != height && !scaling.IsIdentity())
                    heights.Note(height, kept[i], PixelType::F64);
            }
        }
        if (holdsData) {
            cell.posts = std::move(posts);
            cell.rounded = scaling.IsIdentity() ? reader.Converted() : heights;
        }
    }

    static void WriteCell(const Raster& raster, Cell& cell, const std::shared_ptr<const RasterInventory>& meant,
                          Losses& losses) {
        const String path = FolderOfRun(cell.folder) / fs::path(cell.path).filename();
        const RasterShape shape{.grid = cell.grid,
                                .pixelType = PixelType::S16,
                                .noData = {raster.NoData()},
                                .wkt = raster.GetSpatialReference().Wkt(SpatialReference::WktDialect::Version1)};
        const RasterWriteOptions options{.overwrite = true,
                                         .statistics = true,
                                         .lost =
                                             [&](const String& what) {
                                                 losses.Hear(cell.path, {0, what});
                                             },
                                         .said = [&](const Message& what) { losses.Hear(cell.path, what); },
                                         .meant = meant};
        WriteRaster(path, shape, options, {}, [&](const CellWindow& window, int64_t, int, std::span<double> cells) {
            for (int64_t r = 0; r < window.rows; ++r) {
                const int16_t* from = cell.posts.data() + (window.row + r) * cell.grid.columns + window.column;
                std::copy(from, from + window.columns, cells.begin() + r * window.columns);
            }
        });
        cell.written = true;
    }
};

template struct ClassRecordOf<GPRasterToDTED>;

}  // namespace kessaline
