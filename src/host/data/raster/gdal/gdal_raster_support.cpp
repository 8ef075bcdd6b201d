/*
 * Maps cell types between the format library and `PixelType`, and reads a band's type and NoData
 * from what its header keeps. `PixelTypeOf` narrows a byte band by its metadata, and `NoDataOf`
 * judges the stored value against that narrowed type. Warping is split by recursion until a part
 * fits the memory limit, with source boxes found anew for each part. One TIFF tag is read straight
 * from the file's bytes, without opening a dataset. Nothing is kept between calls but a flag for
 * each thread in `QuietHdf5`.
 */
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
    // Complex types fall to the default too, and the caller picks the fallback: `PixelTypeOf`
    // takes F64, `KeywordOfGdalType` keeps the name it was given.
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
    // Set before the lookup, so that a thread that finds no such function does not search for it
    // on every call.
    quiet = true;
    // H5Eset_auto2(H5E_DEFAULT, no function, no data), where the format library brought HDF5 in.
    using SetAuto = int (*)(int64_t stack, void* function, void* data);
    // Looked up by name at run time, so that this code needs no link to HDF5; a null result means
    // there is nothing to call.
    if (auto* setAuto = reinterpret_cast<SetAuto>(dlsym(RTLD_DEFAULT, "H5Eset_auto2")))
        setAuto(0, nullptr, nullptr);
}

String KeywordOfGdalType(StringView name) {
    const std::optional<PixelType> type = PixelTypeOfGdal(GDALGetDataTypeByName(String(name).c_str()));
    return type ? String(KeywordOf(*type)) : String(name);
}

GDALDataType GdalTypeOf(PixelType type) {
    switch (type) {
        // Bit depth and sign are lost here, as all five become the library's byte; `PixelTypeOf`
        // gets them back from NBITS and PIXELTYPE.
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
        case PixelType::CS16: return GDT_CInt16;
        case PixelType::CS32: return GDT_CInt32;
        case PixelType::CF32: return GDT_CFloat32;
        case PixelType::CF64: return GDT_CFloat64;
    }
    return GDT_Float64;
}

std::optional<PixelType> ComplexTypeOf(GDALDataType type) {
    switch (type) {
        case GDT_CInt16: return PixelType::CS16;
        case GDT_CInt32: return PixelType::CS32;
        case GDT_CFloat32: return PixelType::CF32;
        case GDT_CFloat64: return PixelType::CF64;
        default: return std::nullopt;
    }
}

PixelType PixelTypeOf(GDALRasterBand& band) {
    if (const GDALDataType type = band.GetRasterDataType(); type != GDT_Byte)
        return PixelTypeOfGdal(type).value_or(PixelType::F64);
    const char* bits = band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    const char* kind = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    if (kind && EqualsNoCase(kind, "SIGNEDBYTE"))
        return PixelType::S8;
    // A missing or unreadable NBITS counts as 8, and any width but 1, 2 or 4 is taken as U8: a
    // band with NBITS=7 gives U8.
    const int64_t nbits = bits ? ParseInteger(bits).value_or(8) : 8;
    return nbits == 1 ? PixelType::U1 : nbits == 2 ? PixelType::U2 : nbits == 4 ? PixelType::U4 : PixelType::U8;
}

std::optional<double> NoDataOf(GDALRasterBand& band) {
    int has = 0;
    const double value = band.GetNoDataValue(&has);
    if (!has)
        return std::nullopt;
    // A value that a band of whole numbers cannot hold marks no cell: the band has none, and its mask is that of
    // its dataset or alpha band, as the format library takes it.
    if (const PixelType type = PixelTypeOf(band); !IsFloatingPoint(type)) {
        // The range is that of the narrowed type. In a band of unsigned bytes, -9999 and 0.5 both
        // give none.
        const PixelRange range = RangeOf(type);
        if (std::isnan(value) || value < range.minimum || value > range.maximum || std::nearbyint(value) != value)
            return std::nullopt;
    }
    // NaN and infinities pass through unchanged. The bound comes before the cast because
    // converting a finite double beyond a float's range is undefined. A header's 0.1 comes back as
    // about 0.100000001490116, which equals the cell's float.
    if (band.GetRasterDataType() == GDT_Float32 && std::isfinite(value) &&
        std::abs(value) <= std::numeric_limits<float>::max())
        return static_cast<double>(static_cast<float>(value));
    return value;
}

bool WarpInParts(GDALWarpOperation& operation, const CellWindow& window, const CellWindow& part,
                 const CellMapping& mapping, std::pair<int64_t, int64_t> band, StringView resampling,
                 double bytesPerCell, const std::function<bool(const CellWindow&)>& beyond, const WarpPart& warp) {
    // `part` counts from the window's first cell, while the mapping needs cells of the whole grid:
    // a window at column 1000 with a part at column 256 gives 1256. What is passed on to `beyond`,
    // `warp` and the operation stays relative.
    const CellWindow placed{window.column + part.column, window.row + part.row, part.columns, part.rows};
    const std::optional<CellWindow> box = SourceWindowOf(placed, mapping, band.first, band.second, resampling);
    if (!box)
        return beyond(part);
    const double bytes = static_cast<double>(box->CellCount() + part.CellCount()) * bytesPerCell;
    // Source and target cells both count towards the limit. A single cell cannot be halved, so it
    // is warped even above the limit, which ends the recursion.
    if (bytes > operation.GetOptions()->dfWarpMemoryLimit && (part.columns > 1 || part.rows > 1)) {
        const bool across = part.columns >= part.rows;
        // The longer side is at least 2 here, so neither half is empty; the second takes the odd
        // cell, as 5 columns split into 2 and 3.
        const int64_t half = (across ? part.columns : part.rows) / 2;
        const CellWindow first = across ? CellWindow{part.column, part.row, half, part.rows}
                                        : CellWindow{part.column, part.row, part.columns, half};
        const CellWindow second = across ? CellWindow{part.column + half, part.row, part.columns - half, part.rows}
                                         : CellWindow{part.column, part.row + half, part.columns, part.rows - half};
        // The first half that fails stops the rest, so parts warped before it stay written.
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

std::optional<unsigned> FirstTiffShort(const String& path, int tag) {
    VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    // Each read replaces `bytes`, and `number` indexes into the latest read, so a value needed
    // later must be taken out before the next one. A short read counts as failure.
    const auto read = [&](uint64_t at, size_t size) {
        bytes.assign(size, 0);
        return VSIFSeekL(file, at, SEEK_SET) == 0 && VSIFReadL(bytes.data(), 1, size, file) == size;
    };
    std::optional<unsigned> found;
    if (read(0, 16) && (bytes[0] == 'I' || bytes[0] == 'M') && bytes[0] == bytes[1]) {
        const bool little = bytes[0] == 'I';
        const auto number = [&](size_t at, size_t size) {
            uint64_t value = 0;
            // Puts the lowest byte first whichever order the file uses: after "MM", the bytes 00
            // 2B give 43, as 2B 00 do after "II".
            for (size_t i = 0; i < size; ++i)
                value |= static_cast<uint64_t>(bytes[at + (little ? i : size - 1 - i)]) << (8 * i);
            return value;
        };
        // 43 marks a BigTIFF, whose first directory offset is 8 bytes at 8; any other number is
        // read as classic, with 4 bytes at 4.
        const bool big = number(2, 2) == 43;
        const uint64_t first = big ? number(8, 8) : number(4, 4);
        const size_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, valueSize = big ? 8 : 4;
        if (read(first, countSize)) {
            // The cap bounds what a damaged count can make this allocate, at most 4096 entries of
            // 20 bytes; entries past it are not searched.
            const uint64_t entries = std::min<uint64_t>(number(0, countSize), 4096);
            if (read(first + countSize, static_cast<size_t>(entries) * entrySize)) {
                for (uint64_t entry = 0; entry < entries; ++entry) {
                    const auto at = static_cast<size_t>(entry * entrySize);
                    // Of shorts: the first value inline, within the entry, or where it points.
                    if (number(at, 2) != static_cast<uint64_t>(tag) || number(at + 2, 2) != 3)
                        continue;
                    const size_t values = at + 4 + valueSize;
                    if (const uint64_t count = number(at + 4, valueSize); count > 0) {
                        // A classic entry has 4 bytes for values, so two shorts lie inline and
                        // three are stored elsewhere; a BigTIFF entry holds four.
                        if (count * 2 <= valueSize) {
                            found = static_cast<unsigned>(number(values, 2));
                        } else {
                            const uint64_t offset = number(values, valueSize);
                            if (read(offset, 2))
                                found = static_cast<unsigned>(number(0, 2));
                        }
                    }
                    // The first entry that matches ends the search, even where its count is 0 or
                    // its value could not be read.
                    break;
                }
            }
        }
    }
    VSIFCloseL(file);
    return found;
}

}  // namespace gdal_rasters

}  // namespace kessaline
