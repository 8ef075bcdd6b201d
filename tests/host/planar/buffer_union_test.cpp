/*
 * Compares DissolveBuffers with TE_Dissolve_Into_Feature on the same random discs, expecting equal
 * areas within a tolerance and equal path and part counts.
 */
#include "host/planar/buffer_union.h"

#include <gtest/gtest.h>

#include "host/geometry/buffer/buffer.h"
#include "host/geometry/shape_check.h"
#include "platform/random.h"

namespace kessaline {
namespace {

TEST(DissolveBuffers, AgreesWithTheUnionInOneGraph) {
    // From scattered groups, over a network with holes and islands in them, to one solid area.
    for (double radius : {0.8, 1.6, 2.2, 6.0}) {
        // The fixed seed repeats the same centers for each radius, so the cases differ in overlap
        // alone.
        RandomGenerator random(5);
        std::vector<Geometry> discs;
        for (int i = 0; i < 1500; ++i) {
            const WKSPoint center{random.Uniform(0, 100), random.Uniform(0, 100)};
            // Every fourth disc keeps radius 0.2, which leaves small islands inside larger gaps.
            discs.push_back(BufferShape(Geometry::Point(center), i % 4 ? radius : 0.2, {.verticesPerCircle = 12}));
        }
        const Geometry expected = TE_Dissolve_Into_Feature(discs, {1e-7}), tiled = DissolveBuffers(discs, {1e-7});
        EXPECT_NEAR(tiled.Area(), expected.Area(), 1e-5);
        EXPECT_EQ(tiled.PathCount(), expected.PathCount());
        EXPECT_EQ(tiled.PartCount(), expected.PartCount());
        EXPECT_FALSE(CheckShape(tiled, SpatialReference()));
    }
}

}  // namespace
}  // namespace kessaline
