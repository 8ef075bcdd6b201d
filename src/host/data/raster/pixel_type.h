#pragma once

#include "platform/string.h"

namespace kessaline {

/// The kinds of cell value, in the order of their codes 0 to 10, which stored settings and scripts use. After them come
/// the complex cells, a real and an imaginary part each, of 16-bit and 32-bit whole numbers and of 32-bit and 64-bit
/// reals: no tool computes with them or offers them as a pixel type. A raster that holds them has the type F64, which
/// holds their real parts, as every reader that computes reads them; only a copy of the cells as they are keeps them
/// (`RasterShape::complexCells`, `RasterStore::ReadStored`).
enum class PixelType { U1, U2, U4, U8, S8, U16, S16, U32, S32, F32, F64, CS16, CS32, CF32, CF64 };

/// The types of codes 0 to 10, which tools offer.
inline constexpr int c_pixelTypeCount = 11;

/// Whether its cells are complex numbers.
inline bool IsComplex(PixelType type) {
    return type == PixelType::CS16 || type == PixelType::CS32 || type == PixelType::CF32 || type == PixelType::CF64;
}
/// The type of each part of a complex cell; the type itself for any other.
PixelType PartTypeOf(PixelType type);
/// Fills `count` complex cells of `type` as it stores them with `real`, each with an imaginary part of 0.
void FillComplex(PixelType type, double real, void* stored, size_t count);
/// The real parts of complex cells of `type` as it stores them, as doubles.
void RealPartsToDoubles(PixelType type, const void* stored, std::span<double> cells);

/// The least and the greatest value that a cell of the type can hold.
struct PixelRange {
    double minimum = 0, maximum = 0;
};

PixelRange RangeOf(PixelType type);
/// "1_BIT", "8_BIT_UNSIGNED", ..., "64_BIT"; "COMPLEX_16_BIT_SIGNED", ..., "COMPLEX_64_BIT" for complex cells.
StringView KeywordOf(PixelType type);
/// Reads a keyword without regard to case and to blanks around it.
std::optional<PixelType> PixelTypeOfKeyword(StringView keyword);
/// The keywords in the order of the codes, joined by commas.
String PixelTypeKeywords();

bool IsFloatingPoint(PixelType type);
bool IsSigned(PixelType type);
int BitsOf(PixelType type);
/// The bytes of a cell of the type as it is stored, for a type of whole bytes (from `U8`), else 0.
int StoredBytes(PixelType type);
/// Cells of a type of whole bytes as it stores them, as doubles.
void StoredToDoubles(PixelType type, const void* stored, std::span<double> cells);
/// Values as a type of whole bytes stores them, where it holds each as it is: whole numbers within its range for a
/// type of whole numbers, and any value for reals, those of 32 bits rounded to the nearest as the format library
/// rounds them. False where one of them is not held so, with `stored` then undefined.
bool DoublesToStored(PixelType type, std::span<const double> cells, void* stored);
/// The smallest type that holds every value of both.
PixelType CommonType(PixelType a, PixelType b);
/// Whether cells of `type` hold every value of cells of `of` exactly: 32-bit reals hold whole numbers only up to 2^24.
bool HoldsEveryValue(PixelType type, PixelType of);
/// The type that holds every value of a type and more above them; none for 64-bit reals.
std::optional<PixelType> WiderType(PixelType type);

/// What the cells of a raster yet to be written are, as a tool knows them before it computes them: its bands, their
/// pixel type, the format keyword that it is written in (empty where its path chooses), and its columns and rows
/// where they are known (0 where not).
struct RasterCells {
    int bands = 1;
    PixelType pixelType = PixelType::U8;
    String format;
    int64_t columns = 0, rows = 0;
};

}  // namespace kessaline
