#include "host/data/raster/raster_keeps.h"

namespace kessaline {
namespace {

constexpr unsigned c_tables = static_cast<unsigned>(RasterPart::AttributeTable);
// A PostgreSQL raster keeps what its tiles have no place for in the comment on its column.
constexpr unsigned c_inComment =
    static_cast<unsigned>(RasterPart::Colormap) | static_cast<unsigned>(RasterPart::Scaling) | c_tables |
    static_cast<unsigned>(RasterPart::System) | static_cast<unsigned>(RasterPart::BandNames) |
    static_cast<unsigned>(RasterPart::BandItems) | static_cast<unsigned>(RasterPart::HeaderItems);

constexpr RasterStoreKeeps c_keeps[] = {
    {.driver = "GTiff",
     .blocks = RasterBlocks::Sixteens,
     .blocksKept = "keeps tiles of a multiple of 16 cells",
     .codecs = RasterCodecs::Tiff},
    {.driver = "HFA",
     .blocks = RasterBlocks::Square,
     .smallestBlock = 32,
     .largestBlock = 2048,
     .blocksKept = "keeps square blocks of 32 to 2,048 cells",
     .codecs = RasterCodecs::OnOrOff},
    {.driver = "kessaline.grid", .blocks = RasterBlocks::Own, .blocksKept = "keeps blocks of its own size"},
    {.driver = "GPKG",
     .blocks = RasterBlocks::AsAsked,
     .largestBlock = 4096,
     .blocksKept = "keeps tiles of at most 4,096 cells a side",
     .codecs = RasterCodecs::TileImages},
    {.driver = "MRF", .blocks = RasterBlocks::AsAsked, .codecs = RasterCodecs::Pages},
    {.driver = "JP2OpenJPEG", .blocks = RasterBlocks::AsAsked, .codecs = RasterCodecs::Reversible},
    {.driver = "NITF", .blocks = RasterBlocks::AsAsked},
    // libjpeg and GIF's own fields of 16 bits.
    {.driver = "JPEG", .largestSide = 65500, .limitedBy = "libjpeg writes", .codecs = RasterCodecs::Quality},
    {.driver = "GIF", .largestSide = 65535, .limitedBy = "its header holds"},
    // libpng's readers refuse a wider or taller image, though it could be written.
    {.driver = "PNG", .largestSide = 1000000, .limitedBy = "its readers take"},
    // These keep a table only in the .aux.xml beside them, which GDAL's readers of them pass over.
    {.driver = "EHdr", .oursOnly = c_tables, .oursOnlyPlace = "the .aux.xml beside it"},
    {.driver = "kessaline.bsq", .oursOnly = c_tables, .oursOnlyPlace = "the .aux.xml beside it"},
    {.driver = "kessaline.bip", .oursOnly = c_tables, .oursOnlyPlace = "the .aux.xml beside it"},
    // Its tiles are cut as asked, within what its readers take, as it is installed.
    {.driver = "kessaline.postgres",
     .oursOnly = c_inComment,
     .oursOnlyPlace = "the comment on its raster column",
     .blocks = RasterBlocks::AsAsked,
     .smallestBlock = 16,
     .largestBlock = 1024,
     .blocksKept = "keeps tiles of 16 to 1,024 cells a side"},
};

}  // namespace

const RasterStoreKeeps& KeepsOf(const RasterFormat& format) {
    for (const RasterStoreKeeps& keeps : c_keeps) {
        if (keeps.driver == format.driver)
            return keeps;
    }
    static constexpr RasterStoreKeeps c_all{};
    return c_all;
}

}  // namespace kessaline
