/*
 * Checks the tiled dissolve against the dissolve in one graph, which serves as the reference for
 * area, rings and parts. A second test feeds it rings that cross themselves, then shapes with
 * unusable coordinates, and looks at the heights and at the name in the error.
 */
#include "host/planar/tiled_dissolve.h"

#include <gtest/gtest.h>

#include "host/geometry/buffer/buffer.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/wkt.h"
#include "platform/random.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

TEST(TiledDissolve, AgreesWithTheUnionInOneGraph) {
    // From scattered groups, over a network with holes and islands in them, to one solid area.
    for (double radius : {0.8, 1.6, 2.2, 6.0}) {
        // Seeded anew for each radius, so the centres stay the same and only the cover grows.
        RandomGenerator random(5);
        std::vector<Geometry> discs;
        for (int i = 0; i < 1500; ++i) {
            const WKSPoint center{random.Uniform(0, 100), random.Uniform(0, 100)};
            // Each fourth disc is small, 0.2, whatever the radius of the rest, which leaves
            // islands in the holes.
            discs.push_back(BufferShape(Geometry::Point(center), i % 4 ? radius : 0.2, {.verticesPerCircle = 12}));
        }
        const Geometry expected = TE_Dissolve_Into_Feature(discs, {1e-7});
        // The discs are valid, so telling the function so must not change the result.
        for (Validity validity : {Validity::Unknown, Validity::Known}) {
            const Geometry tiled = TE_Areas_Dissolve_Tiled(discs, {1e-7}, validity);
            EXPECT_NEAR(tiled.Area(), expected.Area(), 1e-5);
            EXPECT_EQ(tiled.PathCount(), expected.PathCount());
            EXPECT_EQ(tiled.PartCount(), expected.PartCount());
            EXPECT_FALSE(CheckShape(tiled, SpatialReference()));
        }
    }
}

TEST(TiledDissolve, RepairsRingsKeepsHeightsAndNamesWhatItRefuses) {
    std::vector<Geometry> bowTies(1000, FromWkt("POLYGON Z((0 0 5,2 2 5,2 0 5,0 2 5,0 0 5))"));
    for (size_t i = 0; i < bowTies.size(); ++i) {
        // Ties are 2 wide and 3 apart, so none touch. Each covers 2, which gives 2000 in all.
        for (WKSPoint& point : bowTies[i].XY())
            point.x += 3 * i;
    }
    const TE_Context context{0.001, {}, [](const Source& source) { return Format("tie {}", source.id); }};
    const Geometry result = TE_Areas_Dissolve_Tiled(bowTies, context);
    EXPECT_EQ(result.Area(), 2000);
    // The crossing in the middle of each tie is a new vertex and must have the height 5 as well.
    EXPECT_EQ(std::ranges::count(result.Z(), 5), std::ssize(result.XY()));

    for (double bad : {c_nan, 1e30}) {
        // Ids count from zero here, so the shape at index 700 is "tie 700". The second round
        // overwrites the same tie.
        std::ranges::fill(bowTies[700].XY(), WKSPoint{bad, bad});
        const Message failure = FailureOf([&] { TE_Areas_Dissolve_Tiled(bowTies, context); });
        EXPECT_TRUE(ContainsNoCase(failure.text, "tie 700")) << failure.text;
    }
}

}  // namespace
}  // namespace kessaline
