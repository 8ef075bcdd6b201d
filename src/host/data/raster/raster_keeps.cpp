#include "host/data/raster/raster_keeps.h"

#include "platform/string.h"

namespace kessaline {
namespace {

constexpr unsigned c_tables = static_cast<unsigned>(RasterPart::AttributeTable);
// A PostgreSQL raster keeps what its tiles have no place for in the comment on its column.
constexpr unsigned c_inComment =
    static_cast<unsigned>(RasterPart::Colormap) | static_cast<unsigned>(RasterPart::Scaling) | c_tables |
    static_cast<unsigned>(RasterPart::System) | static_cast<unsigned>(RasterPart::BandNames) |
    static_cast<unsigned>(RasterPart::BandItems) | static_cast<unsigned>(RasterPart::HeaderItems) |
    static_cast<unsigned>(RasterPart::ControlPoints);

constexpr StringView c_tiffTags[] = {"TIFFTAG_*"};
// Every item of a netCDF or HDF file is an attribute of the file or of one of its variables, or a dimension.
constexpr StringView c_everyItem[] = {"*"};
constexpr StringView c_creation[] = {"CREATOR", "CREATED"};
// The rows of a GeoPackage's own tables: its table of contents and its metadata, where the format library keeps the
// statistics that it gathers.
constexpr StringView c_gpkgRows[] = {"IDENTIFIER", "ZOOM_LEVEL", "GPKG_METADATA_ITEM_*"};

constexpr RasterStoreKeeps c_keeps[] = {
    {.driver = "GTiff",
     .blocks = RasterBlocks::Sixteens,
     .blocksKept = "keeps tiles of a multiple of 16 cells",
     .codecs = RasterCodecs::Tiff,
     .keepsMask = true,
     .colormapOfFewBands = true,
     .systems = RasterSystems::AnyByCode,
     .leavesOutEmptyBlocks = true,
     .fileItems = c_tiffTags},
    {.driver = "HFA",
     .blocks = RasterBlocks::Square,
     .smallestBlock = 32,
     .largestBlock = 2048,
     .blocksKept = "keeps square blocks of 32 to 2,048 cells",
     .codecs = RasterCodecs::OnOrOff,
     .keepsMask = true,
     .noDataOfEachBand = true,
     .tableHoldsNamesAndColours = true,
     .systems = RasterSystems::Any,
     .medianAndMode = true},
    // Its NoData is fixed by its type of cells.
    {.driver = "kessaline.grid",
     .readBy = "AIG",
     .blocks = RasterBlocks::Own,
     .blocksKept = "keeps blocks of its own size",
     .writer = RasterWriter::Grid,
     .noDataOfEachBand = true,
     .noDataOfItsOwn = true,
     .readsNarrowestType = true,
     .colormapBeside = true},
    // The format library reads its tiles of bytes as four bands unless it learns how many there are.
    {.driver = "GPKG",
     .nowhere = c_tables,
     .blocks = RasterBlocks::AsAsked,
     .largestBlock = 4096,
     .blocksKept = "keeps tiles of at most 4,096 cells a side",
     .codecs = RasterCodecs::TileImages,
     .noDataNaN = false,
     .coverages = true,
     .sharedColoursAside = true,
     .colormapOnlyAsWritten = true,
     .statisticsInOwnRecord = true,
     .copiedFromStage = true,
     .placesEveryRaster = true,
     .fileItems = c_gpkgRows},
    {.driver = "ENVI", .classNamesByCommas = true},
    // It keeps its NoData in its header, as it is written; the format library writes its coordinate system only into
    // a copy.
    {.driver = "MRF",
     .blocks = RasterBlocks::AsAsked,
     .codecs = RasterCodecs::Pages,
     .noDataOfEachBand = true,
     .noDataChange = RasterNoDataChange::OnlyAsWritten,
     .copiedFromStage = true,
     .placesEveryRaster = true,
     .statisticsBeside = true},
    {.driver = "JP2OpenJPEG", .blocks = RasterBlocks::AsAsked, .codecs = RasterCodecs::Reversible},
    // The format library learns how it gives its corners, which it says, only of copies.
    {.driver = "NITF",
     .blocks = RasterBlocks::AsAsked,
     .systems = RasterSystems::DegreesOrUtm,
     .copiedFromStage = true},
    {.driver = "BMP", .colormapAlways = true, .statisticsBeside = true},
    {.driver = "DTED", .oneDegreeCells = true},
    // An R raster's .grd, which is read and never written.
    {.driver = "RRASTER", .statisticsBeside = true, .fileItems = c_creation},
    // Which of its items tell of the file is told item by item (`NetcdfItemTellsOfItsFile`).
    {.driver = "netCDF"},
    {.driver = "HDF5", .fileItems = c_everyItem},
    {.driver = "HDF5Image", .fileItems = c_everyItem},
    {.driver = "HDF4", .fileItems = c_everyItem},
    {.driver = "HDF4Image", .fileItems = c_everyItem},
    // libjpeg and GIF's own fields of 16 bits.
    {.driver = "JPEG",
     .largestSide = 65500,
     .limitedBy = "libjpeg writes",
     .codecs = RasterCodecs::Quality,
     .lossy = true},
    // It keeps its NoData as the colour that it makes transparent, as it is written.
    {.driver = "GIF",
     .largestSide = 65535,
     .limitedBy = "its header holds",
     .noDataChange = RasterNoDataChange::OnlyAsWritten},
    // libpng's readers refuse a wider or taller image, though it could be written.
    {.driver = "PNG",
     .largestSide = 1000000,
     .limitedBy = "its readers take",
     .noDataChange = RasterNoDataChange::BesideUnlessOwn},
    // These keep a table only in the .aux.xml beside them, which GDAL's readers of them pass over.
    {.driver = "EHdr", .oursOnly = c_tables, .oursOnlyPlace = "the .aux.xml beside it"},
    {.driver = "kessaline.bsq",
     .oursOnly = c_tables,
     .oursOnlyPlace = "the .aux.xml beside it",
     .writer = RasterWriter::Interleaved},
    {.driver = "kessaline.bip",
     .oursOnly = c_tables,
     .oursOnlyPlace = "the .aux.xml beside it",
     .writer = RasterWriter::Interleaved},
    // Its tiles are cut as asked, within what its readers take, as it is installed.
    {.driver = "kessaline.postgres",
     .oursOnly = c_inComment,
     .oursOnlyPlace = "the comment on its raster column",
     .blocks = RasterBlocks::AsAsked,
     .smallestBlock = 16,
     .largestBlock = 1024,
     .blocksKept = "keeps tiles of 16 to 1,024 cells a side",
     .writtenThroughFile = true},
};

}  // namespace

bool NetcdfItemTellsOfItsFile(StringView key, const std::map<String, String>& header, StringView variable) {
    // The structure of the dimensions, whose values each band carries in its own items.
    if (key.starts_with("NETCDF_DIM_"))
        return true;
    const size_t hash = key.find('#');
    if (hash == StringView::npos)
        return false;
    const StringView owner = key.substr(0, hash), attribute = key.substr(hash + 1);
    // Attributes of the library's own, of storage, and those kept as NoData, scale and offset or as the grid.
    constexpr StringView c_kept[] = {"coordinates", "grid_mapping", "bounds",    "missing_value", "scale_factor",
                                     "add_offset",  "valid_range",  "valid_min", "valid_max",     "actual_range"};
    if (attribute.starts_with('_') || std::ranges::find(c_kept, attribute) != std::end(c_kept))
        return true;
    if (owner == "NC_GLOBAL") {
        constexpr StringView c_making[] = {
            "history",     "date_created",         "date_modified", "date_metadata_modified",
            "conventions", "metadata_conventions", "nco",           "cdo",
            "cdi"};
        const String lower = ToLower(attribute);
        return std::ranges::find(c_making, StringView(lower)) != std::end(c_making) || lower.starts_with("gdal") ||
               lower.starts_with("geospatial_");
    }
    if (owner == variable)
        return true;
    const auto item = [&](StringView name) -> String {
        const auto found = header.find(Format("{}#{}", owner, name));
        return found == header.end() ? String() : ToLower(found->second);
    };
    // The coordinate variables of the grid, and the variable of its grid mapping.
    const String axis = item("axis"), standardName = item("standard_name");
    constexpr StringView c_gridAxes[] = {
        "latitude",      "longitude",     "projection_x_coordinate", "projection_y_coordinate",
        "grid_latitude", "grid_longitude"};
    constexpr StringView c_gridNames[] = {"x", "y", "lat", "lon", "latitude", "longitude", "rlat", "rlon"};
    if (axis == "x" || axis == "y" || std::ranges::find(c_gridAxes, StringView(standardName)) != std::end(c_gridAxes) ||
        std::ranges::find(c_gridNames, StringView(ToLower(owner))) != std::end(c_gridNames) ||
        !item("grid_mapping_name").empty() || owner == "crs" || owner == "spatial_ref")
        return true;
    return std::ranges::any_of(header, [&](const auto& other) {
        return other.first.ends_with("#grid_mapping") && StringView(other.second) == owner;
    });
}

bool RasterStoreKeeps::TellsOfItsFile(StringView key) const {
    return std::ranges::any_of(fileItems, [&](StringView item) {
        return item.ends_with('*') ? key.starts_with(item.substr(0, item.size() - 1)) : key == item;
    });
}

const RasterStoreKeeps& KeepsOf(const RasterFormat& format) {
    return KeepsOfDriver(format.driver);
}

const RasterStoreKeeps& KeepsOfDriver(StringView driver) {
    for (const RasterStoreKeeps& keeps : c_keeps) {
        if (keeps.driver == driver || (!keeps.readBy.empty() && keeps.readBy == driver))
            return keeps;
    }
    static constexpr RasterStoreKeeps c_all{};
    return c_all;
}

}  // namespace kessaline
