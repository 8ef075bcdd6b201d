/*
 * Answers what each kind of cell can hold and converts cells between their stored form and
 * doubles. One table gives the keyword, range and bits of each type, and the small queries read it
 * by the type's code. The conversions choose a template by type: plain cells are widened or
 * narrowed one by one, and complex cells are handled as pairs of parts. `HoldsEveryValue`,
 * `WiderType` and `CommonType` compare types, so that a caller can pick one that loses nothing or
 * as little as the types allow.
 */
#include "host/data/raster/pixel_type.h"

#include <algorithm>
#include <limits>

#include "platform/error.h"

namespace kessaline {
namespace {

// The rows of the table stand in the order of `PixelType`, because the code of a type is its
// index: a type added to one must be added at the same place in the other. The four complex types
// come after the first `c_pixelTypeCount`, so loops up to that count leave them out.
struct PixelTypeRow {
    StringView keyword;
    PixelRange range;
    int bits;
};

// Of a complex type: the range of each part, and the bits of the whole cell.
constexpr PixelTypeRow c_pixelTypes[c_pixelTypeCount + 4] = {
    {"1_BIT", {0, 1}, 1},
    {"2_BIT", {0, 3}, 2},
    {"4_BIT", {0, 15}, 4},
    {"8_BIT_UNSIGNED", {0, 255}, 8},
    {"8_BIT_SIGNED", {-128, 127}, 8},
    {"16_BIT_UNSIGNED", {0, 65535}, 16},
    {"16_BIT_SIGNED", {-32768, 32767}, 16},
    {"32_BIT_UNSIGNED", {0, 4294967295.0}, 32},
    {"32_BIT_SIGNED", {-2147483648.0, 2147483647.0}, 32},
    {"32_BIT_FLOAT", {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()}, 32},
    {"64_BIT", {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}, 64},
    {"COMPLEX_16_BIT_SIGNED", {-32768, 32767}, 32},
    {"COMPLEX_32_BIT_SIGNED", {-2147483648.0, 2147483647.0}, 64},
    {"COMPLEX_32_BIT_FLOAT", {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()}, 64},
    {"COMPLEX_64_BIT", {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}, 128},
};

const PixelTypeRow& RowOf(PixelType type) {
    return c_pixelTypes[static_cast<int>(type)];
}

}  // namespace

PixelRange RangeOf(PixelType type) {
    return RowOf(type).range;
}

StringView KeywordOf(PixelType type) {
    return RowOf(type).keyword;
}

// Finds the types of codes 0 to 10 alone: " 8_bit_unsigned " gives U8, while "COMPLEX_64_BIT"
// gives none, as an unknown word does.
std::optional<PixelType> PixelTypeOfKeyword(StringView keyword) {
    keyword = Trim(keyword);
    for (int code = 0; code < c_pixelTypeCount; ++code) {
        if (EqualsNoCase(c_pixelTypes[code].keyword, keyword))
            return static_cast<PixelType>(code);
    }
    return std::nullopt;
}

String PixelTypeKeywords() {
    String list;
    for (int code = 0; code < c_pixelTypeCount; ++code)
        list += (list.empty() ? "" : ",") + String(c_pixelTypes[code].keyword);
    return list;
}

bool IsFloatingPoint(PixelType type) {
    return type == PixelType::F32 || type == PixelType::F64;
}

// Follows from the range, so reals and the complex types count as signed too.
bool IsSigned(PixelType type) {
    return RowOf(type).range.minimum < 0;
}

int BitsOf(PixelType type) {
    return RowOf(type).bits;
}

// Types smaller than a byte give 0, which a caller must not use as a size. S16 gives 16 / 8 = 2,
// and CF64 gives 128 / 8 = 16 for both its parts.
int StoredBytes(PixelType type) {
    return type == PixelType::U1 || type == PixelType::U2 || type == PixelType::U4 ? 0 : BitsOf(type) / 8;
}

PixelType PartTypeOf(PixelType type) {
    switch (type) {
        case PixelType::CS16: return PixelType::S16;
        case PixelType::CS32: return PixelType::S32;
        case PixelType::CF32: return PixelType::F32;
        case PixelType::CF64: return PixelType::F64;
        default: return type;
    }
}

namespace {

/// The real parts of complex cells, each of two `Part`s.
template <class Part>
void WidenRealParts(const void* stored, std::span<double> cells) {
    // The parts lie in turn, real then imaginary, so cell i starts at part 2i and `stored` must
    // hold twice as many parts as there are cells.
    const auto* from = static_cast<const Part*>(stored);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<double>(from[2 * i]);
}

// The cast is not checked, so `real` must lie within the range of the part. For two cells, 7 is
// written as 7, 0, 7, 0.
template <class Part>
void FillParts(double real, void* stored, size_t count) {
    auto* to = static_cast<Part*>(stored);
    for (size_t i = 0; i < count; ++i) {
        to[2 * i] = static_cast<Part>(real);
        to[2 * i + 1] = Part{};
    }
}

}  // namespace

void FillComplex(PixelType type, double real, void* stored, size_t count) {
    switch (type) {
        case PixelType::CS16: return FillParts<int16_t>(real, stored, count);
        case PixelType::CS32: return FillParts<int32_t>(real, stored, count);
        case PixelType::CF32: return FillParts<float>(real, stored, count);
        case PixelType::CF64: return FillParts<double>(real, stored, count);
        default: throw Error(Format("Cells of {} are not complex.", KeywordOf(type)), E_INVALIDARG);
    }
}

void RealPartsToDoubles(PixelType type, const void* stored, std::span<double> cells) {
    switch (type) {
        case PixelType::CS16: return WidenRealParts<int16_t>(stored, cells);
        case PixelType::CS32: return WidenRealParts<int32_t>(stored, cells);
        case PixelType::CF32: return WidenRealParts<float>(stored, cells);
        case PixelType::CF64: return WidenRealParts<double>(stored, cells);
        default: throw Error(Format("Cells of {} are not complex.", KeywordOf(type)), E_INVALIDARG);
    }
}

namespace {

template <class Cell>
void Widen(const void* stored, std::span<double> cells) {
    const auto* from = static_cast<const Cell*>(stored);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<double>(from[i]);
}

/// Whole numbers within the range of `Cell`, cast; false at the first value of another kind, NaN among them.
template <class Cell>
bool Narrow(std::span<const double> cells, void* stored) {
    auto* to = static_cast<Cell*>(stored);
    // Both limits are exact as doubles because the cells have at most 32 bits. The limits of
    // 64-bit whole numbers would be rounded, and the test below with them.
    constexpr auto least = static_cast<double>(std::numeric_limits<Cell>::min());
    constexpr auto most = static_cast<double>(std::numeric_limits<Cell>::max());
    bool held = true;
    // Without an early exit, which would keep the compiler from running the loop over several values at once.
    for (size_t i = 0; i < cells.size(); ++i) {
        const double value = cells[i];
        // NaN fails both comparisons. The test has to come before the cast, since casting a value
        // beyond the range of `Cell` is undefined.
        const bool fits = value >= least && value <= most;
        const Cell cell = fits ? static_cast<Cell>(value) : Cell{};
        // Casting back finds fractions: 3.5 becomes 3, which is not 3.5, so the result is false.
        // For U8, 255 is held and 256 already fails the range.
        held &= fits && static_cast<double>(cell) == value;
        to[i] = cell;
    }
    return held;
}

}  // namespace

// Types smaller than a byte and complex types give false, where `StoredToDoubles` throws for them.
bool DoublesToStored(PixelType type, std::span<const double> cells, void* stored) {
    switch (type) {
        case PixelType::S8: return Narrow<int8_t>(cells, stored);
        case PixelType::U8: return Narrow<uint8_t>(cells, stored);
        case PixelType::U16: return Narrow<uint16_t>(cells, stored);
        case PixelType::S16: return Narrow<int16_t>(cells, stored);
        case PixelType::U32: return Narrow<uint32_t>(cells, stored);
        case PixelType::S32: return Narrow<int32_t>(cells, stored);
        case PixelType::F32:
            std::transform(cells.begin(), cells.end(), static_cast<float*>(stored),
                           [](double value) { return static_cast<float>(value); });
            return true;
        case PixelType::F64: std::ranges::copy(cells, static_cast<double*>(stored)); return true;
        default: return false;
    }
}

void StoredToDoubles(PixelType type, const void* stored, std::span<double> cells) {
    switch (type) {
        case PixelType::S8: return Widen<int8_t>(stored, cells);
        case PixelType::U16: return Widen<uint16_t>(stored, cells);
        case PixelType::S16: return Widen<int16_t>(stored, cells);
        case PixelType::U32: return Widen<uint32_t>(stored, cells);
        case PixelType::S32: return Widen<int32_t>(stored, cells);
        case PixelType::F32: return Widen<float>(stored, cells);
        case PixelType::F64: return Widen<double>(stored, cells);
        case PixelType::U8: return Widen<uint8_t>(stored, cells);
        default: throw Error(Format("Cells of {} are not stored in whole bytes.", KeywordOf(type)), E_INVALIDARG);
    }
}

// Reals of 64 bits are taken to hold everything, and no other type holds the values of a different
// real type, so what remains to compare is whole numbers.
bool HoldsEveryValue(PixelType type, PixelType of) {
    if (type == of || type == PixelType::F64)
        return true;
    const PixelRange own = RangeOf(type), theirs = RangeOf(of);
    if (IsFloatingPoint(of))
        return false;
    // Whole numbers beyond 2^24 are rounded by 32-bit reals.
    const double exact = IsFloatingPoint(type) ? 16777216 : own.maximum;
    // The last condition bounds negative numbers for 32-bit reals. F32 holds U16, since 16777216
    // is above 65535, but not S32, whose 2147483647 is beyond it. U8 does not hold S8, as 0 is
    // above -128.
    return own.minimum <= theirs.minimum && std::min(own.maximum, exact) >= theirs.maximum &&
           (!IsFloatingPoint(type) || -exact <= theirs.minimum);
}

// Signed types stay signed. U32 and S32 go straight to F64, since 32-bit reals would round their
// large values, and CS32 skips CF32 for the same reason.
std::optional<PixelType> WiderType(PixelType type) {
    switch (type) {
        case PixelType::U1:
        case PixelType::U2:
        case PixelType::U4: return PixelType::U8;
        case PixelType::U8: return PixelType::U16;
        case PixelType::S8: return PixelType::S16;
        case PixelType::U16: return PixelType::U32;
        case PixelType::S16: return PixelType::S32;
        case PixelType::U32:
        case PixelType::S32:
        case PixelType::F32: return PixelType::F64;
        case PixelType::F64: return std::nullopt;
        case PixelType::CS16: return PixelType::CF32;
        case PixelType::CS32: return PixelType::CF64;
        case PixelType::CF32: return PixelType::CF64;
        case PixelType::CF64: return std::nullopt;
    }
    // Reached only by a value outside the enumeration.
    return std::nullopt;
}

// Takes the first code whose range spans both types, and the codes rise with size. U8 and S8 span
// -128 to 255, which U16 misses below and S16 holds. If either type is real, only reals are
// considered.
PixelType CommonType(PixelType a, PixelType b) {
    const PixelRange x = RangeOf(a), y = RangeOf(b);
    const double least = std::min(x.minimum, y.minimum), most = std::max(x.maximum, y.maximum);
    const bool floating = IsFloatingPoint(a) || IsFloatingPoint(b);
    for (int code = 0; code < c_pixelTypeCount; ++code) {
        const auto type = static_cast<PixelType>(code);
        if (IsFloatingPoint(type) == floating && RangeOf(type).minimum <= least && RangeOf(type).maximum >= most)
            return type;
    }
    // No whole type spans, for example, U32 and S8, from -128 to 4294967295, so such pairs end
    // here.
    return PixelType::F64;
}

}  // namespace kessaline
