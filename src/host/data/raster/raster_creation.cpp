#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/raster/raster_inventory.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/raster/raster_writing.h"

namespace kessaline {

using namespace raster_internal;

namespace {

namespace fs = std::filesystem;

/// Whether a new .tif keeps its rows in strips as wide as it is, rather than in tiles: where it is no wider than a tile
/// and no tile size was asked for, so that a small raster takes no more than its cells.
bool StoredInStrips(const RasterFormat& format, const RasterWriteOptions& options, const RasterGrid& grid) {
    return KeepsOf(format).blocks == RasterBlocks::Sixteens && !options.tileSizeAsked &&
           grid.columns <= options.tileColumns;
}

/// The blocks in which a new dataset is kept, as columns and rows: those of the options, which a .tif takes in
/// multiples of 16 cells; where no size was asked for, a .tif's are no higher than its rows need, and those of its
/// strips as wide as it is.
std::pair<int, int> StoredBlocks(const RasterFormat& format, const RasterWriteOptions& options,
                                 const RasterGrid& grid) {
    if (KeepsOf(format).blocks != RasterBlocks::Sixteens)
        return {options.tileColumns, options.tileRows};
    const auto sixteens = [](int64_t cells) { return static_cast<int>((std::max<int64_t>(cells, 1) + 15) / 16 * 16); };
    if (options.tileSizeAsked)
        return {sixteens(options.tileColumns), sixteens(options.tileRows)};
    const int64_t rows = std::max<int64_t>(1, std::min<int64_t>(options.tileRows, grid.rows));
    if (StoredInStrips(format, options, grid))
        return {static_cast<int>(std::max<int64_t>(1, grid.columns)), static_cast<int>(rows)};
    return {sixteens(options.tileColumns), sixteens(rows)};
}

/// What the cells of `shape` have that a .tif's compression does not hold, as a clause; empty where it holds them.
String CompressionMisfit(const RasterFormat& format, StringView asked, const RasterShape& shape) {
    const String compression = ToUpper(asked);
    if (KeepsOf(format).codecs != RasterCodecs::Tiff)
        return {};
    const bool bytes = shape.pixelType == PixelType::U8;
    if ((compression == "JPEG" || compression == "JPEG_YCBCR") && !bytes)
        return Format("it holds cells of 8 bits without sign, and these are {}", KeywordOf(shape.pixelType));
    if (compression == "JPEG_YCBCR" && shape.bands != 3)
        return Format("it holds three bands of red, green and blue, and the raster has {}", shape.bands);
    if (compression == "WEBP" && (!bytes || (shape.bands != 3 && shape.bands != 4)))
        return Format("it holds three or four bands of 8 bits without sign, and the raster has {} of {}", shape.bands,
                      KeywordOf(shape.pixelType));
    if (compression.starts_with("CCITT") && (shape.pixelType != PixelType::U1 || shape.bands != 1))
        return Format("it holds one band of cells of 1 bit, and the raster has {} of {}", shape.bands,
                      KeywordOf(shape.pixelType));
    return {};
}

/// The options that give a new dataset its blocks: those asked for, within what the format keeps, and a .tif's those of
/// `StoredBlocks`, which the shape has.
void AddBlockOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape,
                     StringArray& list) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    switch (keeps.blocks) {
        case RasterBlocks::Square:
            if (options.tileSizeAsked)
                list.push_back(Format("BLOCKSIZE={}", keeps.BlockSide(options.tileColumns)));
            break;
        case RasterBlocks::AsAsked:
            if (options.tileSizeAsked) {
                list.push_back(Format("BLOCKXSIZE={}", keeps.BlockSide(options.tileColumns)));
                list.push_back(Format("BLOCKYSIZE={}", keeps.BlockSide(options.tileRows)));
            }
            break;
        case RasterBlocks::Sixteens:
            if (!StoredInStrips(format, options, shape.grid)) {
                list.push_back("TILED=YES");
                list.push_back(Format("BLOCKXSIZE={}", shape.blockColumns));
            }
            list.push_back(Format("BLOCKYSIZE={}", shape.blockRows));
            break;
        case RasterBlocks::None:
        case RasterBlocks::Own: break;
    }
}

/// Whether the writer was given a creation option of the name, such as "QUALITY=".
bool OptionGiven(const RasterWriteOptions& options, StringView name) {
    return std::ranges::any_of(options.creationOptions,
                               [&](const String& option) { return StartsWithNoCase(option, name); });
}

/// A page of PNG or JPEG holds at most four bands, so a page of more holds one band each; so does a TIFF's tile of
/// JPEG.
void AddInterleaveOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape,
                          StringArray& list) {
    const String compression = ToUpper(options.compression);
    const RasterCodecs codecs = KeepsOf(format).codecs;
    const bool jpegTiles = codecs == RasterCodecs::Tiff && (compression == "JPEG" || compression == "JPEG_YCBCR");
    if ((codecs == RasterCodecs::Pages || jpegTiles) && shape.bands > 4 && !OptionGiven(options, "INTERLEAVE="))
        list.push_back("INTERLEAVE=BAND");
}

/// The options of a .tif's header: the large form where the file may need it, blocks left out where nothing is
/// written in them, and its band of transparency.
void AddTiffOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape,
                    StringArray& list) {
    if (format.driver != "GTiff")
        return;
    list.push_back("BIGTIFF=IF_SAFER");
    if (options.emptyBlock)
        list.push_back("SPARSE_OK=TRUE");
    // The format library tags a fourth band of bytes as transparency by default; a band is alpha only where the
    // writer says so, or where it was the last band of what is copied.
    if (!OptionGiven(options, "ALPHA="))
        list.push_back(shape.alphaBand != shape.bands - 1 ? "ALPHA=UNSPECIFIED"
                       : shape.alphaPremultiplied         ? "ALPHA=PREMULTIPLIED"
                                                          : "ALPHA=YES");
}

/// The options of a GeoPackage's coverage of cells that are not bytes: the unit of their values, which it keeps only
/// as it is made, and whether they stand for areas or for the points at their centres, as the cells written do; the
/// format library would call them points unless told.
void AddCoverageOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape,
                        StringArray& list) {
    const PixelType type = shape.pixelType;
    if (!KeepsOf(format).coverages || RangeOf(type).maximum <= 255)
        return;
    if (shape.bands == 1 && !options.scalings.empty() && !options.scalings.front().unit.empty())
        list.push_back("UOM=" + options.scalings.front().unit);
    if (!OptionGiven(options, "GRID_CELL_ENCODING=")) {
        const auto kind = options.properties.find("AREA_OR_POINT");
        const bool points = kind != options.properties.end() && EqualsNoCase(kind->second, "Point");
        list.push_back(points ? "GRID_CELL_ENCODING=grid-value-is-center" : "GRID_CELL_ENCODING=grid-value-is-area");
    }
}

/// The options that compress the cells as the compression asks, in the way of the format.
void AddCompressionOptions(const RasterFormat& format, const RasterWriteOptions& options, PixelType type,
                           StringArray& list) {
    const String compression = ToUpper(options.compression);
    const bool compressed = !compression.empty() && compression != "NONE";
    const bool jpeg = compression == "JPEG" || compression == "JPEG_YCBCR";
    switch (KeepsOf(format).codecs) {
        case RasterCodecs::Pages:
            // Its pages of PNG hold only bytes and 16-bit unsigned cells.
            if (type != PixelType::U8 && type != PixelType::U16)
                list.push_back("COMPRESS=DEFLATE");
            break;
        case RasterCodecs::TileImages:
            // The tiles of bytes are PNG, which keeps every cell, unless JPEG is asked for: the format library's own
            // choice makes tiles that the raster fills JPEG.
            if (RangeOf(type).maximum <= 255 && !OptionGiven(options, "TILE_FORMAT=")) {
                list.push_back(jpeg ? "TILE_FORMAT=JPEG" : "TILE_FORMAT=PNG");
                if (jpeg)
                    list.push_back(Format("QUALITY={}", options.compressionQuality));
            }
            break;
        case RasterCodecs::Tiff:
            if (compressed) {
                // JPEG_YCBCR is JPEG of three bands turned into brightness and colour first.
                const bool ycbcr = compression == "JPEG_YCBCR";
                list.push_back("COMPRESS=" + (compression == "LZ77" ? String("DEFLATE")
                                              : ycbcr               ? String("JPEG")
                                                                    : compression));
                if (jpeg)
                    list.push_back(Format("JPEG_QUALITY={}", options.compressionQuality));
                if (ycbcr)
                    list.push_back("PHOTOMETRIC=YCBCR");
                // The format library compresses the blocks on threads of its own as they are written, which gives
                // the same bytes as one thread.
                list.push_back(Format("NUM_THREADS={}", ThreadCount()));
            }
            break;
        case RasterCodecs::OnOrOff:
            if (compressed)
                list.push_back("COMPRESSED=YES");
            break;
        case RasterCodecs::Quality:
            // At the quality that the compression asks for, 75 unless it asks.
            if (!OptionGiven(options, "QUALITY="))
                list.push_back(Format("QUALITY={}", std::clamp(options.compressionQuality, 1, 100)));
            break;
        case RasterCodecs::Reversible: {
            // Every cell as it is, unless a lossy compression asks for a quality.
            const bool lossy = (compression == "JPEG2000" || compression == "JPEG") && options.compressionQuality < 100;
            list.push_back(lossy ? "REVERSIBLE=NO" : "REVERSIBLE=YES");
            list.push_back(Format("QUALITY={}", lossy ? std::max(options.compressionQuality, 1) : 100));
            break;
        }
        case RasterCodecs::None: break;
    }
}

/// The numbers of bands that a format takes, as a text: "1, 3 or 4".
String BandCountsText(StringView counts) {
    String text;
    for (size_t i = 0; i < counts.size(); ++i)
        text += Format("{}{}", i == 0 ? "" : i + 1 == counts.size() ? " or " : ", ", counts.substr(i, 1));
    return text;
}

/// Why `format` cannot hold `bands` bands of cells of `type` at `path`, the band of transparency being `alphaBand`;
/// none where it can.
std::optional<Message> CellsMisfit(StringView path, const RasterFormat& format, int bands, PixelType type,
                                   std::optional<int> alphaBand) {
    const std::optional<PixelType> stored = format.StoredType(type);
    if (!stored)
        return Message{0, Format("{} cannot hold cells of the type {}, which the format {} has no room for. Choose a "
                                 "pixel_type that it holds, or a format that holds these cells, such as .tif.",
                                 path, KeywordOf(type), format.Shown(path))};
    const auto holds = [bands](StringView counts) {
        return counts.empty() || (bands <= 9 && counts.find(static_cast<char>('0' + bands)) != counts.npos);
    };
    const StringView counts = format.BandCounts(*stored);
    if (holds(counts))
        return std::nullopt;
    // A format that holds more bands of bytes, such as a .gpkg, says so, unless it would take the last of them for
    // transparency.
    const bool asBytes = counts != format.bandCounts;
    const bool losesLastByteBand = format.TakesLastBandForAlpha(bands, PixelType::U8) && alphaBand != bands - 1;
    return Message{
        0, Format("{} cannot have {} bands: the format {} holds {}{}. Choose the bands to write (Composite Bands), "
                  "{}or a format that holds them all, such as .tif or .img.",
                  path, bands, format.Shown(path), BandCountsText(counts),
                  asBytes ? Format(" of cells of {}, and {} of 8_BIT_UNSIGNED", KeywordOf(*stored),
                                   BandCountsText(format.bandCounts))
                          : String(),
                  asBytes && holds(format.bandCounts) && !losesLastByteBand ? "the pixel_type 8_BIT_UNSIGNED, " : "")};
}

/// Why a raster of `columns` by `rows` cells cannot be written in the format, which holds no more of them on a side
/// than its store's limit; none where it can.
std::optional<Message> SizeMisfit(StringView path, const RasterFormat& format, int64_t columns, int64_t rows) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    if (keeps.largestSide == 0 || (columns <= keeps.largestSide && rows <= keeps.largestSide))
        return std::nullopt;
    return Message{0, Format("{} cannot have {} columns and {} rows: the format {} holds at most {} of each, as many "
                             "as {}. Choose a larger cell size or a smaller extent, split the raster (Split Raster), "
                             "or choose a format without that limit, such as .tif.",
                             path, columns, rows, format.Shown(path), keeps.largestSide, keeps.limitedBy)};
}

/// Why a DTED file of `fileName` cannot hold a raster of `shape`: it holds one cell of a degree in geographic
/// coordinates, on posts a whole degree apart at its edges, as many as its level has there. Empty where it can.
String DtedMisfit(const RasterShape& shape, StringView fileName) {
    const SpatialReference system = shape.wkt.empty() ? SpatialReference() : SpatialReference::Parse(shape.wkt);
    if (system.IsUnknown())
        return "has no coordinate system";
    if (!system.IsGeographic())
        return Format("is in {}, which is not geographic", system.Name());
    const String extension = ToLower(fs::path(String(fileName)).extension().string());
    const int latitudePosts = extension == ".dt0" ? 120 : extension == ".dt2" ? 3600 : 1200;
    const RasterGrid& grid = shape.grid;
    const double south = grid.Bottom() + grid.cellHeight / 2;
    const double west = grid.left + grid.cellWidth / 2;
    const int latitude = static_cast<int>(std::lround(south)), longitude = static_cast<int>(std::lround(west));
    const int longitudePosts = DtedLongitudePosts(latitude, latitudePosts);
    const RasterGrid cell{.columns = longitudePosts + 1,
                          .rows = latitudePosts + 1,
                          .left = longitude - 0.5 / longitudePosts,
                          .top = latitude + 1 + 0.5 / latitudePosts,
                          .cellWidth = 1.0 / longitudePosts,
                          .cellHeight = 1.0 / latitudePosts};
    const double near = 1e-6 / latitudePosts;
    if (grid.columns == cell.columns && grid.rows == cell.rows && std::abs(grid.left - cell.left) < near &&
        std::abs(grid.top - cell.top) < near && std::abs(grid.cellWidth - cell.cellWidth) < near / cell.columns &&
        std::abs(grid.cellHeight - cell.cellHeight) < near / cell.rows)
        return {};
    return Format("has {} by {} cells of {:.7g} by {:.7g} degrees from {:.7g}, {:.7g}, where a {} file of the degree "
                  "at {}, {} has {} by {} posts of {:.7g} by {:.7g} degrees from {:.7g}, {:.7g}",
                  grid.columns, grid.rows, grid.cellWidth, grid.cellHeight, grid.left, grid.top,
                  extension.empty() ? ".dt1" : extension, longitude, latitude, cell.columns, cell.rows, cell.cellWidth,
                  cell.cellHeight, cell.left, cell.top);
}

}  // namespace

namespace raster_internal {

const RasterFormat& FormatFor(const RasterLocation& location, StringView keyword) {
    const RasterFormat* format = keyword.empty() ? location.format : RasterFormatOfKeyword(keyword);
    if (!format)
        throw Error(Format("There is no raster format {}.", keyword), E_INVALIDARG);
    if (!format->writable || format->driver.empty())
        throw Error(Format("Rasters cannot be written in the format {}.", format->title), E_NOTIMPL);
    return *format;
}

StringArray CreationOptions(const RasterFormat& format, const RasterWriteOptions& options, const RasterShape& shape) {
    StringArray list;
    AddInterleaveOptions(format, options, shape, list);
    // A format's own blocks, unless a size was asked for; a .tif's are always those of the options.
    AddBlockOptions(format, options, shape, list);
    AddTiffOptions(format, options, shape, list);
    AddCoverageOptions(format, options, shape, list);
    AddCompressionOptions(format, options, shape.pixelType, list);
    // A .tif keeps cells of fewer bits than their type, as 12 of 16, where every band has as many.
    if (options.meant && format.driver == "GTiff" && !options.meant->bits.empty() && !OptionGiven(options, "NBITS=") &&
        std::ranges::all_of(options.meant->bits, [&](int bits) { return bits == options.meant->bits.front(); }) &&
        options.meant->bits.front() >= 8 && options.meant->bits.front() < BitsOf(shape.pixelType))
        list.push_back(Format("NBITS={}", options.meant->bits.front()));
    return list;
}

RasterShape StoredShape(StringView path, const RasterLocation& location, const RasterFormat& format,
                        const RasterFormat& fileFormat, RasterShape shape, const RasterWriteOptions& options) {
    if (std::optional<Message> misfit = CellsMisfit(path, format, shape.bands, shape.pixelType, shape.alphaBand))
        throw Error(std::move(*misfit), E_INVALIDARG);
    if (std::optional<Message> misfit = SizeMisfit(path, format, shape.grid.columns, shape.grid.rows))
        throw Error(std::move(*misfit), E_INVALIDARG);
    std::optional<PixelType> stored = format.StoredType(shape.pixelType);
    // A GeoPackage keeps a scale only in a coverage of 16-bit cells, which its readers apply: a band of bytes that
    // stands for other values goes into one, unless its colormap, which such a coverage has no place for, is kept.
    if (KeepsOf(format).coverages && shape.bands == 1 && stored == PixelType::U8 && !options.scalings.empty() &&
        !options.scalings.front().IsIdentity() && options.colormap.empty())
        stored = PixelType::U16;
    shape.pixelType = *stored;
    // Complex cells go into a type of the format that holds both their parts; where it has none, their real parts
    // alone are written.
    if (shape.complexCells) {
        const std::optional<PixelType> complex = format.StoredType(*shape.complexCells);
        if (!complex && options.lost)
            options.lost(Format("{} holds the real parts alone of the complex cells ({}) of its input: the format {} "
                                "has no place for complex cells, and their imaginary parts are left out. Write a .tif, "
                                "which keeps them as they are, or an .img or .dat, which keep them as reals.",
                                path, KeywordOf(*shape.complexCells), format.Shown(path)));
        shape.complexCells = complex;
    }
    // A GeoPackage takes the last of two or four bands of bytes for transparency and leaves out every tile where it is
    // 0, so a last band that is not transparency would lose its cells and those of the other bands.
    const auto losesLastBand = [&](PixelType type) {
        return format.TakesLastBandForAlpha(shape.bands, type) && shape.alphaBand != shape.bands - 1;
    };
    if (const String misfit = CompressionMisfit(fileFormat, options.compression, shape); !misfit.empty())
        throw Error(Format("{} cannot be compressed with {}: {}. Choose a compression that holds any cells, such as "
                           "LZ77 or LZW, or none.",
                           path, options.compression, misfit),
                    E_INVALIDARG);
    if (KeepsOf(format).oneDegreeCells) {
        if (const String misfit = DtedMisfit(shape, location.fileName); !misfit.empty())
            throw Error(Format("{} cannot be written: a DTED file holds one band of 16-bit heights over a cell of one "
                               "degree in geographic coordinates, and the raster {}. Cut it into such cells with "
                               "Raster To DTED, or choose a format such as .tif.",
                               path, misfit),
                        E_INVALIDARG);
    }
    if (losesLastBand(*stored))
        throw Error(Format("{} cannot be written from {} bands of bytes whose last band is not transparency: the "
                           "format {} takes the last of {} bands of bytes for transparency, and leaves out the cells "
                           "where it is 0. Choose the bands to write (Composite Bands), or a format that keeps every "
                           "band as it is, such as .tif or .img.",
                           path, shape.bands, format.Shown(path), BandCountsText(format.alphaBandCounts)),
                    E_INVALIDARG);
    // The NoData of narrower cells is the nearest value they hold, as they hold it; a GRID has its own.
    if (!KeepsOf(format).noDataOfItsOwn) {
        for (std::optional<double>& noData : shape.noData) {
            if (noData && !std::isnan(*noData))
                noData = KeptAs(*noData, *stored);
        }
    }
    std::tie(shape.blockColumns, shape.blockRows) = StoredBlocks(fileFormat, options, shape.grid);
    return shape;
}

}  // namespace raster_internal

String TiffCompressionMisfit(StringView compression, const RasterShape& shape) {
    return CompressionMisfit(*RasterFormatOfKeyword("TIFF"), compression, shape);
}

std::optional<Message> UnnamedInGpkg(StringView path, const RasterLocation& location) {
    if (location.workspaceFormat != DataFormat::Gpkg || !GPCatalogPath(path).NameInWorkspace().empty())
        return std::nullopt;
    return Message{0, Format("{} is a GeoPackage, which holds rasters by their names. Name the raster inside it, such "
                             "as {}/{}.",
                             path, path, fs::path(location.fileName).stem().string())};
}

std::optional<Message> CellsMisfit(StringView path, const RasterCells& cells) {
    const RasterLocation location = LocateRaster(path);
    if (std::optional<Message> unnamed = UnnamedInGpkg(path, location))
        return unnamed;
    const RasterFormat& format =
        location.workspaceFormat == DataFormat::Database ? *location.format : FormatFor(location, cells.format);
    if (std::optional<Message> misfit = CellsMisfit(path, format, cells.bands, cells.pixelType, std::nullopt))
        return misfit;
    return SizeMisfit(path, format, cells.columns, cells.rows);
}

}  // namespace kessaline
