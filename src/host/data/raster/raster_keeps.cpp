#include "host/data/raster/raster_keeps.h"

namespace kessaline {
namespace {

constexpr unsigned c_tables = static_cast<unsigned>(RasterPart::AttributeTable);
// A PostgreSQL raster keeps what its tiles have no place for in the comment on its column.
constexpr unsigned c_inComment =
    static_cast<unsigned>(RasterPart::Colormap) | static_cast<unsigned>(RasterPart::Scaling) | c_tables |
    static_cast<unsigned>(RasterPart::System) | static_cast<unsigned>(RasterPart::BandNames) |
    static_cast<unsigned>(RasterPart::BandItems) | static_cast<unsigned>(RasterPart::HeaderItems);

// clang-format off
constexpr RasterStoreKeeps c_keeps[] = {
    // libjpeg and GIF's own fields of 16 bits.
    {"JPEG", 0, "", 65500, "libjpeg writes"},
    {"GIF", 0, "", 65535, "its header holds"},
    // libpng's readers refuse a wider or taller image, though it could be written.
    {"PNG", 0, "", 1000000, "its readers take"},
    // These keep a table only in the .aux.xml beside them, which GDAL's readers of them pass over.
    {"EHdr", c_tables, "the .aux.xml beside it"},
    {"kessaline.bsq", c_tables, "the .aux.xml beside it"},
    {"kessaline.bip", c_tables, "the .aux.xml beside it"},
    {"kessaline.postgres", c_inComment, "the comment on its raster column"},
};
// clang-format on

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
