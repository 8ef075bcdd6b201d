#include "platform/arc_tangents.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "platform/random.h"

namespace kessaline {
namespace {

/// What the degrees of each tangent round to as 32-bit reals, against the mathematics library's.
void ExpectSameFloats(const std::vector<double>& tangents) {
    std::vector<double> degrees(tangents.size());
    ArcTangentsInDegreesForFloats(tangents, degrees);
    size_t differ = 0;
    for (size_t i = 0; i < tangents.size(); ++i) {
        const auto ours = static_cast<float>(degrees[i]);
        const auto library = static_cast<float>(std::atan(tangents[i]) * (180 / std::numbers::pi));
        if (std::bit_cast<uint32_t>(ours) != std::bit_cast<uint32_t>(library) &&
            !(std::isnan(ours) && std::isnan(library))) {
            if (++differ < 10)
                ADD_FAILURE() << std::hexfloat << tangents[i] << ": " << ours << " where " << library;
        }
    }
    EXPECT_EQ(differ, 0);
}

TEST(ArcTangents, RoundToTheLibrarysFloatsOverEveryRange) {
    RandomGenerator random(11);
    std::vector<double> tangents{0.0,      -0.0,      1.0,     -1.0,     0.41421356237309503, 2.414213562373095,
                                 1e-300,   0x1p-1074, 1e300,   INFINITY, -INFINITY,           NAN,
                                 0x1p-140, 0x1p-100,  0x1p-60, 1e-8,     0.4142135623730951,  2.4142135623730954};
    for (int i = 0; i < 3'000'000; ++i) {
        tangents.push_back(random.Uniform(0, 3));
        tangents.push_back(std::pow(10.0, random.Uniform(-20, 20)) * (i % 5 == 0 ? -1 : 1));
        // About the bounds of the three ranges.
        tangents.push_back(0.41421356237309503 * (1 + random.Uniform(-1e-6, 1e-6)));
        tangents.push_back(2.414213562373095 * (1 + random.Uniform(-1e-6, 1e-6)));
    }
    ExpectSameFloats(tangents);
}

TEST(ArcTangents, TakeTheLibrarysWhereADegreeIsNearlyHalfwayBetweenFloats) {
    // The tangents of degrees halfway between two 32-bit reals, where a unit in the last place of a double decides.
    RandomGenerator random(5);
    std::vector<double> tangents;
    for (int i = 0; i < 1'000'000; ++i) {
        const auto below = static_cast<float>(random.Uniform(1e-6, 89.99));
        const double halfway = (static_cast<double>(below) + std::nextafter(below, 90.0f)) / 2;
        tangents.push_back(std::tan(halfway / (180 / std::numbers::pi)));
    }
    ExpectSameFloats(tangents);
}

}  // namespace
}  // namespace kessaline
