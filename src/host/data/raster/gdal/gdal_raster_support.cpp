#include "host/data/raster/gdal/gdal_raster_support.h"

#include <cmath>
#include <functional>

#include <dlfcn.h>
#include <gdal_priv.h>
#include <gdalwarper.h>

namespace kessaline {

using namespace gdal_rasters;

namespace {

/// The type of cells that a type of the format library is, where it is one of ours; its bytes are taken as unsigned.
std::optional<PixelType> PixelTypeOfGdal(GDALDataType type) {
    switch (type) {
        case GDT_Byte: return PixelType::U8;
        case GDT_UInt16: return PixelType::U16;
        case GDT_Int16: return PixelType::S16;
        case GDT_UInt32: return PixelType::U32;
        case GDT_Int32: return PixelType::S32;
        case GDT_Float32: return PixelType::F32;
        case GDT_Float64: return PixelType::F64;
        default: return std::nullopt;
    }
}

}  // namespace

namespace gdal_rasters {

void QuietHdf5() {
    thread_local bool quiet = false;
    if (quiet)
        return;
    quiet = true;
    // H5Eset_auto2(H5E_DEFAULT, no function, no data), where the format library brought HDF5 in.
    using SetAuto = int (*)(int64_t stack, void* function, void* data);
    if (auto* setAuto = reinterpret_cast<SetAuto>(dlsym(RTLD_DEFAULT, "H5Eset_auto2")))
        setAuto(0, nullptr, nullptr);
}

String KeywordOfGdalType(StringView name) {
    const std::optional<PixelType> type = PixelTypeOfGdal(GDALGetDataTypeByName(String(name).c_str()));
    return type ? String(KeywordOf(*type)) : String(name);
}

GDALDataType GdalTypeOf(PixelType type) {
    switch (type) {
        case PixelType::U1:
        case PixelType::U2:
        case PixelType::U4:
        case PixelType::U8:
        case PixelType::S8: return GDT_Byte;
        case PixelType::U16: return GDT_UInt16;
        case PixelType::S16: return GDT_Int16;
        case PixelType::U32: return GDT_UInt32;
        case PixelType::S32: return GDT_Int32;
        case PixelType::F32: return GDT_Float32;
        case PixelType::F64: return GDT_Float64;
    }
    return GDT_Float64;
}

PixelType PixelTypeOf(GDALRasterBand& band) {
    if (const GDALDataType type = band.GetRasterDataType(); type != GDT_Byte)
        return PixelTypeOfGdal(type).value_or(PixelType::F64);
    const char* bits = band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    const char* kind = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    if (kind && EqualsNoCase(kind, "SIGNEDBYTE"))
        return PixelType::S8;
    const int64_t nbits = bits ? ParseInteger(bits).value_or(8) : 8;
    return nbits == 1 ? PixelType::U1 : nbits == 2 ? PixelType::U2 : nbits == 4 ? PixelType::U4 : PixelType::U8;
}

std::optional<double> NoDataOf(GDALRasterBand& band) {
    int has = 0;
    const double value = band.GetNoDataValue(&has);
    if (!has)
        return std::nullopt;
    if (band.GetRasterDataType() == GDT_Float32 && std::isfinite(value) &&
        std::abs(value) <= std::numeric_limits<float>::max())
        return static_cast<double>(static_cast<float>(value));
    return value;
}

bool WarpInParts(GDALWarpOperation& operation, const CellWindow& window, const CellWindow& part,
                 const CellMapping& mapping, std::pair<int64_t, int64_t> band, StringView resampling,
                 double bytesPerCell, const std::function<bool(const CellWindow&)>& beyond, const WarpPart& warp) {
    const CellWindow placed{window.column + part.column, window.row + part.row, part.columns, part.rows};
    const std::optional<CellWindow> box = SourceWindowOf(placed, mapping, band.first, band.second, resampling);
    if (!box)
        return beyond(part);
    const double bytes = static_cast<double>(box->CellCount() + part.CellCount()) * bytesPerCell;
    if (bytes > operation.GetOptions()->dfWarpMemoryLimit && (part.columns > 1 || part.rows > 1)) {
        const bool across = part.columns >= part.rows;
        const int64_t half = (across ? part.columns : part.rows) / 2;
        const CellWindow first = across ? CellWindow{part.column, part.row, half, part.rows}
                                        : CellWindow{part.column, part.row, part.columns, half};
        const CellWindow second = across ? CellWindow{part.column + half, part.row, part.columns - half, part.rows}
                                         : CellWindow{part.column, part.row + half, part.columns, part.rows - half};
        return WarpInParts(operation, window, first, mapping, band, resampling, bytesPerCell, beyond, warp) &&
               WarpInParts(operation, window, second, mapping, band, resampling, bytesPerCell, beyond, warp);
    }
    if (warp)
        return warp(part, *box);
    return operation.WarpRegion(static_cast<int>(part.column), static_cast<int>(part.row),
                                static_cast<int>(part.columns), static_cast<int>(part.rows),
                                static_cast<int>(box->column), static_cast<int>(box->row),
                                static_cast<int>(box->columns), static_cast<int>(box->rows)) == CE_None;
}

}  // namespace gdal_rasters

}  // namespace kessaline
