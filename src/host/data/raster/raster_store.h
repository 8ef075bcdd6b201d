#pragma once

#include <array>

#include "host/data/raster/raster_format.h"
#include "host/geometry/coordinates.h"
#include "platform/parallel.h"
#include "platform/variant.h"

namespace kessaline {

class RpcModel;

/// The cells of a raster: how many, and where they lie. Rows run down from the top edge.
struct RasterGrid {
    int64_t columns = 0, rows = 0;
    /// The upper left corner.
    double left = 0, top = 0;
    /// Both positive.
    double cellWidth = 1, cellHeight = 1;

    bool operator==(const RasterGrid&) const = default;

    double Right() const { return left + static_cast<double>(columns) * cellWidth; }
    double Bottom() const { return top - static_cast<double>(rows) * cellHeight; }
    WKSEnvelope Extent() const { return {left, Bottom(), Right(), top}; }
    int64_t CellCount() const { return columns * rows; }
    /// The centre of a cell.
    WKSPoint CellCenter(int64_t column, int64_t row) const {
        return {left + (static_cast<double>(column) + 0.5) * cellWidth,
                top - (static_cast<double>(row) + 0.5) * cellHeight};
    }
    /// Fractional: the centre of cell (0, 0) is (0.5, 0.5).
    double ColumnAt(double x) const { return (x - left) / cellWidth; }
    double RowAt(double y) const { return (top - y) / cellHeight; }
};

/// An affine map from cell positions to the ground, in the order x0, dx/dcolumn, dx/drow, y0, dy/dcolumn, dy/drow.
using GeoTransform = std::array<double, 6>;

/// Where the geotransform puts a position of the cells, counted in cells from the upper left corner.
inline WKSPoint GroundOf(const GeoTransform& t, double column, double row) {
    return {t[0] + t[1] * column + t[2] * row, t[3] + t[4] * column + t[5] * row};
}
/// The position of the cells, as x the column and as y the row, that the geotransform puts at a place; none where
/// its cells have no area.
inline std::optional<WKSPoint> CellOf(const GeoTransform& t, WKSPoint ground) {
    const double determinant = t[1] * t[5] - t[2] * t[4];
    if (determinant == 0)
        return std::nullopt;
    const double dx = ground.x - t[0], dy = ground.y - t[3];
    return WKSPoint{(t[5] * dx - t[2] * dy) / determinant, (t[1] * dy - t[4] * dx) / determinant};
}

/// A rectangle of cells.
struct CellWindow {
    int64_t column = 0, row = 0, columns = 0, rows = 0;

    int64_t CellCount() const { return columns * rows; }
};

/// The text of a raster's coordinate system, which a store may leave unread until it is asked for: reading it can
/// cost a run more than the rest of opening the raster (the format library builds the system through PROJ's
/// database), and many runs, such as those that compute statistics or pyramids, never ask. Copies share what the
/// first of them reads; a read that fails throws at every ask.
class SystemText {
public:
    SystemText() = default;
    SystemText(String text) : m_text(std::move(text)) {}
    SystemText(const char* text) : m_text(text) {}
    /// Read by `read`, on whichever thread first asks. `ahead`, where given, starts reading it on a thread of its own,
    /// for whichever asks to find it read (`ReadAhead`).
    static SystemText Deferred(std::function<String()> read, std::function<void()> ahead = {});
    /// Where it is unread and can be read ahead, starts reading it on a thread of its own, for a run that asks for it
    /// only once it has done other work: it then need not wait as long, or at all.
    void ReadAhead() const;

    const String& Text() const;
    operator const String&() const { return Text(); }
    operator StringView() const { return Text(); }
    bool empty() const { return Text().empty(); }
    const char* c_str() const { return Text().c_str(); }
    bool operator==(const SystemText& other) const { return Text() == other.Text(); }

private:
    struct Unread;
    String m_text;
    std::shared_ptr<Unread> m_unread;
};

/// What an open raster dataset holds.
struct RasterShape {
    RasterGrid grid;
    int bands = 1;
    PixelType pixelType = PixelType::U8;
    /// One for each band.
    std::vector<std::optional<double>> noData;
    /// Empty for an unknown coordinate system.
    SystemText wkt;
    /// The size of the blocks in which it is stored.
    int blockColumns = 256, blockRows = 256;
    /// As read, of a raster whose bands hold complex cells: their type, of the first band (`PixelType::CS16` to
    /// `CF64`); `pixelType` is then F64, as its cells are read as their real parts wherever they are computed with.
    /// Of a new dataset: that its bands store cells of that type, which only a writing that copies them as they are
    /// asks for (`ReadStored`); values written into them take an imaginary part of 0.
    std::optional<PixelType> complexCells;
    /// Of the main band, in the order in which they are stored.
    int overviews = 0;
    /// As read: how the stored cells are compressed, as the format library names it ("JPEG", "YCbCr JPEG",
    /// "JPEG2000", "DEFLATE", ...); empty for none or unknown. Writing ignores it.
    String compression;
    /// As read, of a raster whose geotransform turns, flips or mirrors its cells: that geotransform. The grid then
    /// has its upper left corner and the lengths of its cells' sides, as if it were not turned. Writing ignores it.
    std::optional<GeoTransform> turned;
    /// Of an image whose last band is its transparency, as read: that band. A copy of as many bands keeps it where
    /// the format tags bands.
    std::optional<int> alphaBand;
    /// Whether the colours beside that band are premultiplied by it (a .tif's ExtraSamples 1): they are then kept so,
    /// and resampled as they are, as their weights are in them already.
    bool alphaPremultiplied = false;
    /// As read: whether a mask of the whole dataset, in its file or beside it (a .msk), marks cells of its bands as
    /// without data beyond their NoData. Reads give those cells as NaN, in every type.
    bool masked = false;
    /// As read: whether the format gave the raster a place of its own, whatever it is. A raster placed on the very
    /// grid that one without a place is read on still has one. Of a new dataset: whether its grid is its place, with
    /// or without a system, as that of an extent that the user gave is.
    bool placed = false;
    /// Of a new dataset: whether its cells are drawn from rasters that all lie nowhere (see `LiesNowhere`), so that
    /// a grid other than the one they are read on gives them a place that they had not, which writing tells.
    bool drawnFromNowhere = false;

    /// Whether the raster lies nowhere: without a coordinate system and without a place of its own, on the grid that
    /// a raster without a georeference is read on, a cell a unit from the origin up.
    bool LiesNowhere() const {
        return !placed && wkt.empty() && grid.left == 0 && grid.top == static_cast<double>(grid.rows) &&
               grid.cellWidth == 1 && grid.cellHeight == 1;
    }
};

/// Statistics of the cells of one band, NoData apart. The deviation is that of the population.
struct BandStatistics {
    double minimum = 0, maximum = 0, mean = 0, standardDeviation = 0;
    /// Every how many columns and rows a cell was counted.
    int skipX = 1, skipY = 1;
    /// Values that were left out as well as NoData, as the user gave them.
    String excludedValues;

    bool operator==(const BandStatistics&) const = default;
};

/// Counts of cells in equal bins from the least to the greatest value.
struct Histogram {
    double minimum = 0, maximum = 0;
    std::vector<uint64_t> counts;

    bool operator==(const Histogram&) const = default;
};

/// What turns a band's cells into the values that they stand for, as a format keeps it beside them: value = cell *
/// scale + offset, in `unit`. Cells are read and written as they are stored, as GDAL reads them, unscaled.
struct ValueScaling {
    double scale = 1, offset = 0;
    /// What the values are measured in, as the band names it, such as "metre" or "degree_C"; empty where it names
    /// nothing.
    String unit;

    bool operator==(const ValueScaling&) const = default;
    /// Whether the values are the cells, whatever their unit.
    bool IsIdentity() const { return scale == 1 && offset == 0; }
    /// Whether there is nothing to keep beside the cells.
    bool IsNone() const { return IsIdentity() && unit.empty(); }
};

/// One row of a colormap: a value and its colour.
struct ColormapEntry {
    int value = 0;
    int red = 0, green = 0, blue = 0;
    /// How opaque the colour is: 0 transparent, 255 opaque.
    int alpha = 255;

    bool operator==(const ColormapEntry&) const = default;
};

/// How a band marks the cells that have no data, beyond a value that is its NoData.
enum class BandMask {
    /// It marks none: every cell that is not its NoData has data.
    None,
    /// A mask of the whole dataset, in its file or beside it, marks them.
    OfDataset,
    /// An alpha band marks them where it is 0.
    Alpha,
};

/// A place of the cells, as fractions of cells from the top left corner, and where it lies on the ground.
struct GroundControlPoint {
    double column = 0, row = 0;
    WKSPoint ground;

    bool operator==(const GroundControlPoint&) const = default;
};

/// A field of an attribute table beside Value and Count.
struct RasterTableField {
    /// What the field tells of a value beyond its own: nothing in particular, its name, or a part of its colour.
    enum class Role { Other, Name, Red, Green, Blue, Alpha };

    String name;
    /// Integer, Real or Text.
    Variant::Kind kind = Variant::Kind::Text;
    Role role = Role::Other;

    bool operator==(const RasterTableField&) const = default;
};

/// One row of an attribute table.
struct RasterTableRow {
    double value = 0;
    int64_t count = 0;
    /// Of the table's other fields, in their order: each a value of its kind, or null.
    std::vector<Variant> others;

    bool operator==(const RasterTableRow&) const = default;
};

/// An attribute table: a row for each value, and the fields that its rows hold beside Value and Count.
struct RasterValueTable {
    std::vector<RasterTableField> fields;
    std::vector<RasterTableRow> rows;
    /// The names of the fields of the values and their counts, as the table was read, which another program may
    /// have called otherwise (an .img's counts are its Histogram): a table written anew keeps them. They tell nothing
    /// of the values, and two tables that differ in them alone are alike.
    String valueField = "Value", countField = "Count";

    bool operator==(const RasterValueTable& other) const { return fields == other.fields && rows == other.rows; }
};

/// The field of a table that names the classes of its values: the one marked as their names, else, where `orText`,
/// its only field of text, as a land cover's class often is; none where it has neither.
std::optional<size_t> ClassNamesField(const RasterValueTable& table, bool orText);
/// A class's name as an ENVI header holds it, which separates its names by commas: each comma a semicolon.
String EnviClassName(StringView name);

/// A point of a band's cells, with its image in the cells of another grid, that the edges of a window of that grid
/// may not reach: one on the band's outline, or on a pole, whose whole row maps onto one point.
struct CellLandmark {
    double column, row;
    double viewColumn, viewRow;
};

/// Maps points between the cells of two grids, in place, as fractions of cells from the top left corner, so that
/// the centre of the first cell is (0.5, 0.5). Gives false for a point that has no image.
struct CellMapping {
    /// From positions in cells of the grid being made, as columns (x) and rows (y), to those in the dataset's own
    /// grid, in place; a position that has none there becomes NaN.
    std::function<void(std::span<WKSPoint> cells)> toSource;
    /// The other way; may be absent.
    std::function<bool(double& column, double& row)> fromSource;
    /// How far, in cells, the warper may interpolate between mapped points rather than map each: 0 maps every one.
    double tolerance = 0;
    /// A value of the band's cells that has no data, beside its NoData.
    std::optional<double> ignored;
    /// Whether the band's NoData is taken as data, so that only its mask and what lies beyond it have none.
    bool noDataIsData = false;
    /// A band of the same dataset, its transparency, whose cells of 0 have no data in this band: the resampling leaves
    /// them out.
    std::optional<int> alpha;
    /// Points of the band that a window takes where their images lie in it (`SourceWindowOf`); may be absent.
    std::shared_ptr<const std::vector<CellLandmark>> landmarks;
    /// The columns after which the band's cells come round, as a band's in degrees do after 360; 0 where they do not.
    double period = 0;

    /// `toSource` of positions evenly spaced along one row, as a warper asks for them, within `tolerance` of their
    /// exact images: those between two mapped ones whose middle lies within it of the line between their images are
    /// put on that line, and the others halved until they are, or are few, and then mapped; each round of halving is
    /// mapped at once. Positions of another kind are all mapped.
    void ToSourceAlongRow(std::span<WKSPoint> cells) const;
    /// `toSource` of one position; false where it has none.
    bool ToSource(double& column, double& row) const {
        WKSPoint cell{column, row};
        toSource({&cell, 1});
        column = cell.x;
        row = cell.y;
        return IsFinite(cell);
    }
};

/// The box of a band of `columns` by `rows` cells, with the margin of the resampling's kernel, from which the cells of
/// the window come: the images of every corner of a cell on the window's edges, of a lattice within, and of the
/// landmarks whose images lie in the window, which the edges miss where the window holds a pole or a corner of the
/// band's outline; every column where that box spans more than half of the band's period, as where the window holds
/// the meridian at which the band's cells come round. None where the window lies beyond the band.
std::optional<CellWindow> SourceWindowOf(const CellWindow& window, const CellMapping& mapping, int64_t columns,
                                         int64_t rows, StringView resampling);

/// One open raster dataset, through the library that reads the formats. Not for several threads at once: open one
/// for each. Every failure throws, naming the file.
class RasterStore {
public:
    virtual ~RasterStore() = default;

    virtual RasterShape Shape() = 0;
    /// Cells in rows of `window.columns`. Bands count from 0. Those that the band's mask (`MaskOf`), of the dataset or
    /// its alpha band, marks as without data are NaN, so that every reader takes a band's validity from here.
    virtual void Read(int band, const CellWindow& window, double* cells) = 0;
    /// The same, but the cells that an alpha band hides keep their stored values: for a view that carries that band
    /// beside them, which keeps their transparency in it.
    virtual void ReadBeneathAlpha(int band, const CellWindow& window, double* cells) { Read(band, window, cells); }
    virtual void Write(int band, const CellWindow& window, const double* cells) = 0;
    /// Cells as the band stores them, of `type` (8 bits or more, for which `StoredBytes` gives the size of a cell), in
    /// rows of `window.columns`, read without a value going through doubles. False, with nothing read, where the band
    /// keeps cells of another type or the store reads none so.
    virtual bool ReadStored(int band, const CellWindow& window, PixelType type, void* cells);
    /// Writes them so into a band of that type.
    virtual void WriteStored(int band, const CellWindow& window, PixelType type, const void* cells);
    /// Whether blocks of a new dataset that are never written read back as NoData.
    virtual bool KeepsUnwrittenBlocksEmpty() const { return false; }
    /// Cells of a window of another grid, resampled from the band through the mapping by the format library's
    /// warper with `resampling` NEAREST, BILINEAR or CUBIC, its kernels never widened. `missing` tells, by position
    /// in the window, the cells that have no data: beyond the band, or where its NoData falls. A store that is only
    /// being written refuses.
    virtual void Warp(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling,
                      double* cells, std::vector<bool>& missing);
    /// The same, as cells of `type` (`ReadStored`), which holds every value of the band's; the cells that have no data
    /// are left as the warper leaves them. False, with nothing read, where the store warps none so.
    virtual bool WarpStored(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling,
                            PixelType type, void* cells, std::vector<bool>& missing);

    virtual std::optional<BandStatistics> GetStatistics(int band) = 0;
    virtual std::optional<Histogram> GetHistogram(int band) = 0;
    virtual void SetStatistics(int band, const BandStatistics& statistics,
                               const std::optional<Histogram>& histogram) = 0;
    virtual void SetNoData(int band, std::optional<double> value) = 0;

    /// Null where the band has none.
    virtual std::optional<std::vector<ColormapEntry>> GetColormap(int band) = 0;
    /// An empty one removes it.
    virtual void SetColormap(int band, const std::vector<ColormapEntry>& entries) = 0;
    virtual ValueScaling GetScaling(int band);
    /// The scale and offset of `GetScaling`, without the unit: a format may find the unit only in the raster's
    /// coordinate system, which the format library builds for each thread anew, at a cost far above that of the read.
    virtual ValueScaling GetScaleAndOffset(int band);
    /// Where the format has a place for it; elsewhere it is not kept, which the writer tells by reading it back.
    virtual void SetScaling(int band, const ValueScaling& scaling);
    virtual std::optional<RasterValueTable> GetAttributeTable(int band) = 0;
    /// An empty one removes it.
    virtual void SetAttributeTable(int band, const RasterValueTable& table) = 0;
    /// Adds a text column `name` of at most `width` characters to the band's attribute table, holding the text of
    /// each row's value. Throws where the band has no table or its format keeps no texts in it.
    virtual void AddTextColumn(int band, const String& name, int width,
                               const std::function<String(double value)>& textOf);

    /// The coordinate system of `Shape`, as WKT, read without the rest of it.
    virtual String SystemWkt() { return Shape().wkt; }
    /// Records the dataset's coordinate system, given as WKT. Throws where the format cannot change it.
    virtual void SetSpatialReference(const String& wkt);
    /// The coordinate system, as WKT, that other programs read of the dataset, where the store keeps the one of
    /// `Shape` where only our own readers find it; empty where they read none. None where they read that of `Shape`.
    virtual std::optional<String> SystemOthersRead() { return std::nullopt; }

    /// Where the cells lie, as an affine map from a cell position (column, row, fractions of cells from the top left
    /// corner) to the ground: x = t0 + t1 column + t2 row, y = t3 + t4 column + t5 row. Unlike the grid of `Shape`,
    /// it may be turned. None where the dataset has no such map, as when ground control points place it instead.
    virtual std::optional<GeoTransform> GetGeoTransform();
    /// Replaces the map, and the ground control points with it. Throws where the format cannot change it.
    virtual void SetGeoTransform(const GeoTransform& transform);
    virtual std::vector<GroundControlPoint> GroundControlPoints();
    /// The coordinate system, as WKT, that the ground of the control points is in; empty where none is known.
    virtual String GroundControlWkt() { return {}; }
    /// Replaces the ground control points, and the map with them; an empty list removes them. Throws where the format
    /// cannot change them.
    virtual void SetGroundControlPoints(const std::vector<GroundControlPoint>& points, const String& wkt);

    virtual std::map<String, String> Metadata() = 0;
    virtual void SetMetadata(const String& key, const String& value) = 0;
    /// The name that a band is given, such as "Latitude Offset (arc seconds)"; empty where it has none.
    virtual String BandName(int /*band*/) { return {}; }
    /// The items of a band's own header, such as which way its values point, without its statistics.
    virtual std::map<String, String> BandMetadata(int /*band*/) { return {}; }
    /// Where the format has a place for them; elsewhere they are not kept, which the writer tells by reading them
    /// back.
    virtual void SetBandName(int /*band*/, const String& /*name*/) {}
    virtual void SetBandMetadata(int /*band*/, const String& /*key*/, const String& /*value*/) {}
    /// Whether the item `key` of `Metadata` is one that the format library reads out of the structure of the file
    /// itself, such as a TIFF's own tags, a netCDF file's attributes or the creator that a header names: it tells of
    /// that file rather than of the raster, and no copy into another file keeps it.
    virtual bool TellsOfItsFile(StringView /*key*/) { return false; }
    /// What the band stands for, as the format tags it: "Gray", "Palette", "Red", "Green", "Blue", "Alpha", "Hue",
    /// "Undefined", ...; empty where the store tags none.
    virtual String BandRole(int /*band*/) { return {}; }
    /// Where the format has a place for it; elsewhere it is not kept, which the writer tells by reading it back.
    virtual void SetBandRole(int /*band*/, StringView /*role*/) {}
    virtual BandMask MaskOf(int /*band*/) { return BandMask::None; }
    /// How many cells of the band its mask, of the dataset or an alpha band, marks as without data.
    virtual int64_t MaskedCells(int /*band*/) { return 0; }
    /// Marks the cells of the window of every band as without data where `valid` holds 0, in a mask of the whole
    /// dataset. False, with nothing written, where the format has no place for one.
    virtual bool WriteMask(const CellWindow& /*window*/, const uint8_t* /*valid*/) { return false; }
    /// How many bits of each cell of the band are stored, where fewer than its type holds, as 12 of 16; 0 elsewhere.
    virtual int StoredBits(int /*band*/) { return 0; }
    /// The items of a domain of the dataset's header beside its own, such as "RPC", "GEOLOCATION" or
    /// "IMAGE_STRUCTURE".
    virtual std::map<String, String> DomainItems(StringView /*domain*/) { return {}; }
    /// Replaces them, where the format has a place for them.
    virtual void SetDomainItems(StringView /*domain*/, const std::map<String, String>& /*items*/) {}
    /// The rational polynomial model of the sensor that took the image, through the format library's transformer;
    /// null where it has none.
    virtual std::shared_ptr<const RpcModel> Rpc() { return nullptr; }
    /// Of a file that holds several rasters: the name by which the format library opens each, and its description, in
    /// the file's order. None for other files.
    virtual std::vector<std::pair<String, String>> Subdatasets() { return {}; }

    /// Whether pyramids can be built for it: not where the format library's reader of its format builds none.
    virtual bool TakesPyramids() { return true; }
    /// Each factor halves or more the size of the one before. `resampling` is NEAREST, BILINEAR, CUBIC or AVERAGE;
    /// `compression` is a GDAL compression name or empty.
    virtual void BuildOverviews(std::span<const int> factors, StringView resampling, StringView compression,
                                const Poll& poll) = 0;
    /// Whether its pyramids lie within its own file, as those of a .tif that holds them, or holds a mask of its own,
    /// whose levels go with them: they are then built there, in a copy of the file opened to be written.
    virtual bool KeepsPyramidsWithin() { return false; }
    /// Whether its file is laid out to be read in parts over a network (a cloud-optimised GeoTIFF): tiled, its
    /// headers and pyramids before its cells, or marked so by the writer of such files, also where it has no pyramids.
    virtual bool LaidOutForParts() { return false; }
    /// Writes its file, once its pyramids are built within it, anew in that layout, the same cells, compression and
    /// pyramids, and closes the store. False, with the file as it is, where its cells are compressed with loss (JPEG,
    /// WEBP, LERC), which a new writing would lose more of.
    virtual bool LayOutForParts(const Poll& /*poll*/) { return false; }
    /// Whether `WriteOverviewRows` fills the levels that `BuildOverviews` makes with `resampling` NONE, whose cells it
    /// leaves unwritten.
    virtual bool WritesOverviewRows() { return false; }
    /// Writes `rows` whole rows of cells of level `overview` of the band's pyramids, from `row`, as the band stores
    /// them (of `type`, which it stores). Each level's rows are written in order from the top, once each.
    virtual void WriteOverviewRows(int band, int overview, int64_t row, int64_t rows, PixelType type,
                                   const void* cells);

    /// A level of its pyramids, the finest first, to be read as a dataset of its own. Throws where there is none.
    virtual std::unique_ptr<RasterStore> OpenOverview(int overview);

    /// Why the cells cannot all be read, as of a file that ends before the last of them; none where nothing shows
    /// that. It reads no cells but those of the last block of each band.
    virtual std::optional<String> WhyUnreadable() { return std::nullopt; }

    /// Lets go of the blocks that reading has kept in memory, for a reader that will not read them again.
    virtual void ReleaseBlocks() {}

    /// Of a new store: whether statistics that it is given before it closes are kept as they would be were it opened
    /// again to be given them, so that it need not be.
    virtual bool KeepsStatisticsAsWritten() { return false; }

    /// Writes out what is pending. The store cannot be used afterwards.
    virtual void Close() = 0;

    /// Of a new dataset whose writing failed or was cancelled, and which is thrown away: letting go of it need not
    /// finish the cells that were never written.
    virtual void Abandon() {}
};

/// A dataset to be made.
struct NewRasterStore {
    /// A plain file path for files; "GPKG:<file>:<table>" for a table of a GeoPackage.
    String path;
    const RasterFormat* format = nullptr;
    RasterShape shape;
    /// GDAL creation options, "NAME=VALUE".
    StringArray options;
    /// Whether its writer writes each cell once, in rows of blocks from the top, so that a format copied from a
    /// scratch file may take the rows as they come.
    bool writtenInRowOrder = false;
};

/// An image of bytes, its bands interleaved by pixel: 1 grey, 2 grey and alpha, 3 red, green and blue, 4 with alpha.
/// With a palette, one band of entries.
struct TileImage {
    int width = 0, height = 0, bands = 0;
    std::vector<uint8_t> pixels;
    std::vector<ColormapEntry> palette;
    /// The entry of the palette that is transparent; -1 for none.
    int transparentEntry = -1;
};

/// Throws, where `transform` turns, skews or flips the cells, that the raster at `path` would lose that in `format`,
/// which keeps cells north up only; does nothing where the format keeps them as they are.
void RefuseTurnedCells(StringView path, const RasterFormat& format, const GeoTransform& transform);

/// What the raster layer asks of the library that reads the formats.
class RasterDriver {
public:
    /// `path` is as in `NewRasterStore`, or a folder of a GRID.
    virtual std::unique_ptr<RasterStore> Open(const String& path, bool update) = 0;
    /// A handle for reading cells alone: what is kept beside the dataset, such as statistics, attribute tables and
    /// NoData in an `.aux.xml`, is not read, so that it opens as quickly however large that is.
    virtual std::unique_ptr<RasterStore> OpenCells(const String& path) = 0;
    /// A format that can only be copied is written into a scratch file first, and copied at `Close`.
    virtual std::unique_ptr<RasterStore> Create(const NewRasterStore& spec) = 0;
    /// All files that make up the dataset at `path`, the main one first.
    virtual StringArray FilesOf(const String& path) = 0;
    /// Whether the format of the file at `path` has no place of its own for statistics, so that a store of it puts
    /// them into its `.aux.xml`, however it is opened.
    virtual bool KeepsStatisticsBeside(const String& path) = 0;
    /// Whether the library reads the file as a raster, whatever its extension.
    virtual bool Reads(const String& path) = 0;
    /// Whether a format of the library reads rasters of files of that extension, without the dot, in any case.
    virtual bool ReadsExtension(StringView extension) = 0;
    /// A new folder in memory, where datasets can be made and read as in one on disk; nothing of it outlives the
    /// process. `RemoveScratch` frees it with all it holds.
    virtual String ScratchFolder() = 0;
    virtual void RemoveScratch(const String& folder) = 0;
    /// The image as the bytes of a file of the format, "PNG" or "JPEG", made in memory; `options` are creation
    /// options, "NAME=VALUE". Any thread may call it.
    virtual std::string EncodeImage(StringView format, const TileImage& image, const StringArray& options) = 0;
    /// The image that the bytes of a PNG or JPEG file hold, a palette expanded; throws where they hold none. `shown`
    /// names what holds them, as the user knows it: a failure names it, and so does the warning to the run where
    /// they decode damaged (`GdalWatch::CellsOf`).
    virtual TileImage DecodeImage(std::string_view bytes, StringView shown) = 0;
    /// Heights at the centres of the grid's cells, in rows from the top, by the format library's inverse distance to
    /// the `power` from the at most `most` nearest of the points within `radius`; NaN where none lies within it.
    virtual void InverseDistanceGrid(std::span<const WKSPoint> points, std::span<const double> heights,
                                     const RasterGrid& grid, double power, double radius, int most, double* cells) = 0;

protected:
    ~RasterDriver() = default;
};

/// Loads the library on first use.
RasterDriver& Rasters();
/// Refuses, in place of a guess at its format, a raster file that has no bytes at all; does nothing otherwise.
void RefuseEmptyRasterFile(const String& path);
/// Starts loading the library on a thread of its own, for a run that has work to do before it needs it, such as
/// reading features to rasterize; `Rasters` then waits for that load rather than starting its own. Does nothing
/// once it is loaded.
void LoadRastersAhead();
/// Waits for the load that `LoadRastersAhead` started to end, if it did start one. A process that may have started one
/// calls it before it exits, so that no thread is still loading the library while the process takes itself apart.
void AwaitRastersAhead();

/// `RasterStore::Warp` for a store that the format library does not read itself: the cells of the band that the
/// window's cells map onto, with the margin that the resampling's kernel needs, are read from the store into a dataset
/// of the band's size in memory, which the library's warper resamples as it would the store, to the same cells.
void WarpFromReadCells(RasterStore& store, int band, const CellWindow& window, const CellMapping& mapping,
                       StringView resampling, double* cells, std::vector<bool>& missing);

/// A scratch folder of the library, in memory, for the life of the object.
struct MemoryScratch {
    MemoryScratch() = default;
    MemoryScratch(const MemoryScratch&) = delete;
    MemoryScratch& operator=(const MemoryScratch&) = delete;
    ~MemoryScratch() { Rasters().RemoveScratch(folder); }

    String folder = Rasters().ScratchFolder();
};

}  // namespace kessaline
