#include "platform/arc_tangents.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kessaline {
namespace {

constexpr double c_degrees = 180 / std::numbers::pi;

/// The arc tangent of a row of reals, each within 2 units in the last place of the mathematics library's, in three
/// ranges by one division: below tan(pi/8) as it is, above tan(3pi/8) by its reciprocal from pi/2, between by
/// (x - 1) / (x + 1) from pi/4; each then by u + u z P(z) with z = u^2 no larger than tan^2(pi/8), P the polynomial of
/// degree 10 from the Chebyshev series of (atan(u) / u - 1) / z on 0 to 0.1716, cut after that term. Built for
/// the wider vectors too, where the processor has them: their sums and products are those of the narrower ones.
__attribute__((target_clones("avx512f", "avx2", "default"))) void ArcTangents(const double* __restrict tangents,
                                                                              double* __restrict degrees,
                                                                              size_t count) {
    constexpr double c_eighth = 0.41421356237309503, c_threeEighths = 2.414213562373095;
    // pi/4 and pi/2 as the doubles nearest them and what remains.
    constexpr double c_quarter = 0.78539816339744828, c_quarterRest = 3.061616997868383e-17;
    constexpr double c_half = 1.5707963267948966, c_halfRest = 6.123233995736766e-17;
    for (size_t i = 0; i < count; ++i) {
        const double x = std::fabs(tangents[i]);
        const bool low = !(x > c_eighth), high = x > c_threeEighths;
        const double above = low ? x : high ? -1.0 : x - 1;
        const double below = low ? 1.0 : high ? x : x + 1;
        const double u = above / below, z = u * u;
        // By pairs of terms, so that the products do not each wait for the one before.
        const double z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
        const double p01 = -0.3333333333333333 + 0.19999999999995643 * z;
        const double p23 = -0.14285714284690054 + 0.11111111016993042 * z;
        const double p45 = -0.09090904643318888 + 0.07692184597340589 * z;
        const double p67 = -0.06664529928267222 + 0.058582992548110675 * z;
        const double p89 = -0.05086189029096897 + 0.039251789809503355 * z;
        const double p = ((p01 + p23 * z2) + (p45 + p67 * z2) * z4) + (p89 + -0.019200190093082433 * z2) * z8;
        const double near = u + u * z * p;
        const double base = low ? 0.0 : high ? c_half : c_quarter;
        const double rest = low ? 0.0 : high ? c_halfRest : c_quarterRest;
        degrees[i] = std::copysign(base + (near + rest), tangents[i]) * c_degrees;
    }
}

/// Whether a degree lies within 64 units in the last place of a double from halfway between two 32-bit reals, where
/// the mathematics library's arc tangent, a unit or two away, could round to the other, or where the 32-bit reals are
/// not normal (or it is not a number). A degree of 0 is exact.
bool Uncertain(double degree) {
    constexpr uint32_t c_margin = 64, c_halfway = uint32_t{1} << 28, c_belowFloat = (uint32_t{1} << 29) - 1;
    constexpr uint64_t c_least = std::bit_cast<uint64_t>(0x1p-120), c_infinity = std::bit_cast<uint64_t>(HUGE_VAL);
    const auto bits = std::bit_cast<uint64_t>(degree);
    const uint64_t magnitude = bits & ~(uint64_t{1} << 63);
    // By whole numbers and without a branch, so that a row is looked at several at a time.
    const bool halfway = (static_cast<uint32_t>(bits) & c_belowFloat) - (c_halfway - c_margin) <= 2 * c_margin;
    const bool tiny = magnitude - 1 < c_least - 1;
    return halfway | tiny | (magnitude > c_infinity);
}

/// Whether any of a row of degrees is `Uncertain`.
__attribute__((target_clones("avx512f", "avx2", "default"))) bool AnyUncertain(const double* degrees, size_t count) {
    uint32_t any = 0;
    for (size_t i = 0; i < count; ++i)
        any |= static_cast<uint32_t>(Uncertain(degrees[i]));
    return any != 0;
}

}  // namespace

void ArcTangentsInDegreesForFloats(std::span<const double> tangents, std::span<double> degrees) {
    ArcTangents(tangents.data(), degrees.data(), tangents.size());
    // The mathematics library's where the row's own might round otherwise.
    if (!AnyUncertain(degrees.data(), degrees.size()))
        return;
    for (size_t i = 0; i < tangents.size(); ++i) {
        if (Uncertain(degrees[i]))
            degrees[i] = std::atan(tangents[i]) * c_degrees;
    }
}

}  // namespace kessaline
