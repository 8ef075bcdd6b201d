#pragma once

#include <algorithm>
#include <climits>
#include <map>
#include <span>

#include "host/data/raster/raster_format.h"

namespace kessaline {

/// The parts of a raster beyond its cells that a store may keep.
enum class RasterPart : unsigned {
    Colormap = 1u << 0,
    Scaling = 1u << 1,
    AttributeTable = 1u << 2,
    System = 1u << 3,
    BandNames = 1u << 4,
    BandItems = 1u << 5,
    HeaderItems = 1u << 6,
    ControlPoints = 1u << 7,
};

/// How a store keeps the cells of a new raster in blocks, where a size of them is asked for.
enum class RasterBlocks {
    /// In none of a size that can be asked for.
    None,
    /// In blocks of the columns and rows asked for, from `smallestBlock` to `largestBlock` cells a side.
    AsAsked,
    /// In tiles of a multiple of 16 cells, or, where it is no wider than a tile, in strips as wide as the raster.
    Sixteens,
    /// In square blocks of the columns asked for, from `smallestBlock` to `largestBlock` cells a side.
    Square,
    /// In blocks of a size of its own.
    Own,
};

/// How a store compresses the cells of a new raster where a compression is asked for.
enum class RasterCodecs {
    /// Not at all.
    None,
    /// With any of a .tif's codecs, by its name; JPEG at the quality asked.
    Tiff,
    /// With a compression of its own, on or off.
    OnOrOff,
    /// Always with loss, at the quality asked.
    Quality,
    /// Without loss, unless a compression with loss is asked at a quality below 100.
    Reversible,
    /// Its tiles of bytes as PNG, or as JPEG where that is asked; its coverages in tiles of their own.
    TileImages,
    /// In pages of PNG, which hold at most four bands of bytes or 16-bit whole numbers without sign; pages of other
    /// cells with DEFLATE.
    Pages,
};

/// What writes a new raster of a store.
enum class RasterWriter {
    /// The format library.
    Library,
    /// Our own writer of a GRID's folder.
    Grid,
    /// Our own writer of a file of bands in sequence or of cells interleaved, with its header.
    Interleaved,
};

/// How a store takes a NoData value given to a raster that is there.
enum class RasterNoDataChange {
    /// In the raster, or in the file beside it where the format has no place for it.
    InPlace,
    /// Not at all: it keeps one only as the raster is written.
    OnlyAsWritten,
    /// In the file beside it, where the raster's own transparent value does not say another.
    BesideUnlessOwn,
};

/// Which coordinate systems a store keeps as they are.
enum class RasterSystems {
    /// Some, others as the nearest that it holds, or none.
    Some,
    /// Any, but one of EPSG by its code alone, without a shift to WGS 84 that it carries.
    AnyByCode,
    /// Any, with its datum's shift.
    Any,
    /// Only those of degrees and the UTM zones, in which it gives the corners of its cells: a raster in another is
    /// refused.
    DegreesOrUtm,
};

/// What a store of rasters keeps of a new raster beyond its cells, and how large a raster it holds: the one table that
/// the writers and the account of what a copy leaves behind read. What a store keeps nowhere, the writer finds by
/// reading it back.
struct RasterStoreKeeps {
    /// That of `RasterFormat`.
    StringView driver;
    /// The format library's driver that reads what it writes, where that is another.
    StringView readBy;
    /// The parts, as bits of `RasterPart`, that it keeps nowhere, so that a writer leaves them out rather than fail.
    unsigned nowhere = 0;
    /// The parts, as bits of `RasterPart`, that it keeps only where our own readers find them, in `oursOnlyPlace`.
    unsigned oursOnly = 0;
    /// As messages name it: "the comment on its raster column".
    StringView oursOnlyPlace;
    /// Whether a file holds one band of heights over a cell of one degree in geographic coordinates, on posts a whole
    /// degree apart at its edges, as many as its level has there.
    bool oneDegreeCells = false;
    /// The most columns, and rows, that a raster may have; 0 where the store sets no limit of its own.
    int64_t largestSide = 0;
    /// What sets that limit, as a clause of a message: "its readers take".
    StringView limitedBy;
    /// Its blocks, and the least and most cells of their side; 0 where it sets no most.
    RasterBlocks blocks = RasterBlocks::None;
    int smallestBlock = 1;
    int largestBlock = 0;
    /// As a message tells a size of blocks other than the one asked for: "keeps square blocks of 32 to 2,048 cells".
    StringView blocksKept = "keeps no blocks of that size";
    RasterCodecs codecs = RasterCodecs::None;
    /// Whether it keeps no cell exactly, whatever it is given.
    bool lossy = false;
    RasterWriter writer = RasterWriter::Library;
    /// Whether it keeps a mask of the whole raster's cells without data, in the file or beside it.
    bool keepsMask = false;
    /// Whether each band keeps a NoData value of its own; the others keep one for all.
    bool noDataOfEachBand = false;
    /// Whether its NoData is its own, whatever the writer gives, and not the nearest value that its cells hold.
    bool noDataOfItsOwn = false;
    /// Whether it keeps whole numbers in cells of 32 bits, which its readers read in the narrowest type that holds
    /// their values and the NoData value.
    bool readsNarrowestType = false;
    /// Whether a NaN can be its NoData.
    bool noDataNaN = true;
    RasterNoDataChange noDataChange = RasterNoDataChange::InPlace;
    /// Whether it keeps cells that are not bytes as a coverage of one band, whose scale and offset its readers apply,
    /// and which takes the unit of its values, and whether they stand for areas or points, only as it is made.
    bool coverages = false;
    /// Whether its tiles give values that share a colour back as one of them: such cells go in as values, with the
    /// colormap beside them where only our own readers find it.
    bool sharedColoursAside = false;
    /// Whether it keeps a colormap on its first band alone, and none where it has three bands or more.
    bool colormapOfFewBands = false;
    /// Whether it takes a colormap only as the raster is written.
    bool colormapOnlyAsWritten = false;
    /// Whether a raster of bytes always keeps a colormap, so that none can be taken from it.
    bool colormapAlways = false;
    /// Whether it keeps its colormap in a file beside it, a .clr, which is read alone.
    bool colormapBeside = false;
    /// Whether its header names its classes, with their colours, separated by commas.
    bool classNamesByCommas = false;
    /// Whether its attribute table holds the names of its classes and the colours of its colormap.
    bool tableHoldsNamesAndColours = false;
    RasterSystems systems = RasterSystems::Some;
    /// Whether it keeps the statistics of its bands in a record of its own, which only our own readers read.
    bool statisticsInOwnRecord = false;
    /// Whether it keeps a median and a mode beside the other statistics, which would otherwise read as 0.
    bool medianAndMode = false;
    /// Whether the format library writes it only as a copy of a raster staged as a .tif, from which it learns what
    /// it keeps.
    bool copiedFromStage = false;
    /// Whether it gives every raster a place, one that lies nowhere too.
    bool placesEveryRaster = false;
    /// Whether a new raster leaves out the blocks that are not written, or fills them with NoData as it closes.
    bool leavesOutEmptyBlocks = false;
    /// Whether the format library writes its statistics into the file beside it even where it is opened to be
    /// written, rather than as it is put in place.
    bool statisticsBeside = false;
    /// The items of its header that tell of its file, not of the raster, which a copy leaves behind: by their keys,
    /// or by the start of their keys where one ends in '*'; "*" for every item.
    std::span<const StringView> fileItems;
    /// Whether it is written as a file of another format first, which goes into it whole, with what that file keeps.
    bool writtenThroughFile = false;

    bool KeepsOnlyForUs(RasterPart part) const { return (oursOnly & static_cast<unsigned>(part)) != 0; }
    bool KeepsNowhere(RasterPart part) const { return (nowhere & static_cast<unsigned>(part)) != 0; }
    /// Whether the item of its header of the key `key` is one of `fileItems`.
    bool TellsOfItsFile(StringView key) const;
    /// The side of its blocks for `asked` cells, within its least and most.
    int BlockSide(int asked) const {
        return std::clamp(asked, smallestBlock, largestBlock > 0 ? largestBlock : INT_MAX);
    }
};

/// Whether an item of a netCDF file's header (`header`, as the format library reads it for the variable `variable`)
/// tells of that file rather than of the raster: the file's making (its history, dates, the programs that wrote it and
/// its conventions), the structure of its dimensions and of its variables' storage, what a copy keeps in its own
/// place (the cells' grid, through the coordinate variables and their bounds, its system, through the variable of its
/// grid mapping, and its NoData, scale and offset), and the raster variable's own attributes, which its bands' items
/// carry. The rest, such as the units and calendar of a time axis, the title or the institution, a copy carries and
/// is compared by.
bool NetcdfItemTellsOfItsFile(StringView key, const std::map<String, String>& header, StringView variable);

/// That of a format; one that keeps every part where others read it, without a limit, for a format of no row.
const RasterStoreKeeps& KeepsOf(const RasterFormat& format);
/// That of the format that the format library's driver of the name writes, as of a raster that it opened.
const RasterStoreKeeps& KeepsOfDriver(StringView driver);

}  // namespace kessaline
