#include <cmath>

#include "host/data/files/file.h"
#include "host/data/raster/geometry_op.h"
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

constexpr DtedLevel c_levels[] = {{"DTED0", "dt0", 120}, {"DTED1", "dt1", 1200}, {"DTED2", "dt2", 3600}};

const DtedLevel& LevelOf(StringView keyword) {
    if (EqualsNoCase(Trim(keyword), "DTED_0"))
        return c_levels[0];
    if (EqualsNoCase(Trim(keyword), "DTED_2"))
        return c_levels[2];
    return c_levels[1];
}

/// Posts per degree of longitude in the cell whose southern edge is at `latitude` degrees. A cell lies in the zone of
/// its edge nearer the equator, as the format has it: S80, from 80 to 79 degrees south, in that of 75 to 80.
int LongitudePosts(int latitude, int latitudePosts) {
    const int zone = latitude < 0 ? -(latitude + 1) : latitude;
    if (zone <= 49)
        return latitudePosts;
    if (zone <= 69)
        return latitudePosts / 2;
    if (zone <= 74)
        return latitudePosts / 3;
    if (zone <= 79)
        return latitudePosts / 4;
    return latitudePosts / 6;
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

}  // namespace

class GPRasterToDTED final : public ToolComponent<GPRasterToDTED> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRasterToDTED",
        .classId = "4A7DF08F-000A-47EC-997D-9B8094685C79"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Raster To DTED",
        .summary = "Cuts an elevation raster of one band into DTED files of one degree by one degree, in WGS 84, in "
                   "a folder of each level and degree of longitude.",
    };

private:
    enum Index { InRaster, OutFolder, Level, ResamplingType, DerivedFolder };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {2320, "Input Raster"}, RasterInputType());
        list.Input("out_folder", {2321, "Output Folder"}, DataType::Folder);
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
        if (!validation.IsAltered(ResamplingType) || validation.Text(ResamplingType).empty())
            validation.Set(ResamplingType, ShownResampling(validation.GetEnvironment()));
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
            throw Error(Format("{} has no coordinate system, so its places in WGS 84 are unknown.", input.Path()),
                        E_INVALIDARG);
        const DtedLevel& level = LevelOf(run.Text(Level));
        const fs::path levelFolder = fs::path(run.Path(OutFolder)) / level.folder;

        Raster raster(input);
        raster.SetResampling(ResamplingOf(run, ResamplingType));
        const SpatialReference wgs84 = SpatialReference::FromEpsg(4326);
        const WKSEnvelope extent =
            RasterGeometryOperator().Project(Projector(from, wgs84), Projector(wgs84, from), wgs84, raster);
        raster.SetPixelType(PixelType::S16);
        if (!raster.NoData())
            raster.SetNoData(-32767);  // the void value of the format
        const double tolerance = 3.0 / level.latitudePosts;
        const auto [west, east] = CellRange(extent.xMin, extent.xMax, 180, tolerance);
        const auto [south, north] = CellRange(extent.yMin, extent.yMax, 90, tolerance);
        run.CheckMayCommit();
        // What this run made, to be taken away again should it fail.
        std::vector<fs::path> madeFolders;
        StringArray madeCells;
        try {
            WriteCells(run, raster, level, levelFolder, {west, east, south, north}, madeFolders, madeCells);
        } catch (...) {
            for (const String& cell : madeCells)
                DeleteRasterDataset(cell);
            for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder) {
                std::error_code ignored;
                fs::remove(*folder, ignored);
            }
            throw;
        }
        run.Set(DerivedFolder, run.Path(OutFolder));
    }

    static void MakeFolder(const fs::path& folder, std::vector<fs::path>& made) {
        if (fs::is_directory(folder))
            return;
        std::error_code failure;
        if (!fs::create_directory(folder, failure) && !fs::is_directory(folder))
            throw Error(msg::MustSpecifyDirectory().With(folder.string()), E_FAIL);
        made.push_back(folder);
    }

    /// West, east, south and north, in whole degrees.
    struct CellRanges {
        int west, east, south, north;
    };

    static void WriteCells(Execution& run, const Raster& raster, const DtedLevel& level, const fs::path& levelFolder,
                           CellRanges cells, std::vector<fs::path>& madeFolders, StringArray& madeCells) {
        if (cells.west < cells.east && cells.south < cells.north)
            MakeFolder(levelFolder, madeFolders);
        for (int longitude = cells.west; longitude < cells.east; ++longitude) {
            const fs::path folder = levelFolder / Format("{}{:03}", longitude < 0 ? "W" : "E", std::abs(longitude));
            MakeFolder(folder, madeFolders);
            for (int latitude = cells.south; latitude < cells.north; ++latitude) {
                run.CheckTrackCancel();
                const int posts = LongitudePosts(latitude, level.latitudePosts);
                const double halfX = 0.5 / posts, halfY = 0.5 / level.latitudePosts;
                Raster cell = raster;
                cell.SetGrid({.columns = posts + 1,
                              .rows = level.latitudePosts + 1,
                              .left = longitude - halfX,
                              .top = latitude + 1 + halfY,
                              .cellWidth = 1.0 / posts,
                              .cellHeight = 1.0 / level.latitudePosts});
                const String path =
                    folder / Format("{}{:02}.{}", latitude < 0 ? "S" : "N", std::abs(latitude), level.extension);
                const bool existed = RasterExists(path);
                // A cell that is there already is passed by; a cell that cannot be read or written fails the run.
                if (existed && !run.GetEnvironment().overwriteOutputs) {
                    run.Warn(msg::FailedToCreateRaster(path).With("It exists already."));
                    continue;
                }
                SaveRaster(cell, path, {.overwrite = true, .statistics = true}, run.Poller());
                if (!existed)
                    madeCells.push_back(path);
            }
        }
    }
};

template const ComponentClass& ClassOf<GPRasterToDTED>();

}  // namespace kessaline
