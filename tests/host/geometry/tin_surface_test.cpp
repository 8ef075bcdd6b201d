/*
 * Checks a surface that carries two values at each site and interpolates between sites, either
 * linearly within triangles or by natural neighbours. Expected values come from sites read back,
 * from a plane that both methods must reproduce, and from weights worked out by hand. Queries are
 * mixed with additions, since the surface must stay usable while it grows.
 */
#include "host/geometry/tin_surface.h"

#include <random>

#include <gtest/gtest.h>

namespace kessaline {
namespace {

const WKSEnvelope c_square{0, 0, 100, 100};

/// The corners of the square, and points inside it in a fixed random order.
TinSurface MakeSurface(const std::function<TinSurface::Values(WKSPoint)>& values, size_t inside, unsigned seed) {
    TinSurface surface(c_square);
    for (const WKSPoint corner : {WKSPoint{0, 0}, WKSPoint{100, 0}, WKSPoint{100, 100}, WKSPoint{0, 100}})
        surface.AddSite(corner, values(corner));
    std::mt19937 random(seed);
    // The range stops short of the border, so the four corners alone make up the hull, and it is
    // the whole square.
    std::uniform_real_distribution<double> coordinate(1, 99);
    for (size_t i = 0; i < inside; ++i) {
        const WKSPoint point{coordinate(random), coordinate(random)};
        surface.AddSite(point, values(point));
    }
    return surface;
}

// Two independent linear functions, one for each value, so a mix-up of the two values shows.
TinSurface::Values Plane(WKSPoint point) {
    return {2 * point.x - 3 * point.y + 1, -0.5 * point.x + 7};
}

TEST(TinSurface, SitesKeepTheirValues) {
    std::vector<WKSPoint> sites;
    TinSurface surface(c_square);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> coordinate(0, 100);
    for (int i = 0; i < 200; ++i) {
        // No corners are added here, so the sites themselves form the hull and some of the queries
        // below fall on its edge.
        sites.push_back({coordinate(random), coordinate(random)});
        surface.AddSite(sites.back(), {static_cast<double>(i), -static_cast<double>(i)});
        // Searches between additions find the sites added since.
        if (i % 50 == 49) {
            EXPECT_EQ(surface.Linear(sites.back()), (TinSurface::Values{1.0 * i, -1.0 * i}));
        }
    }
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(surface.Linear(sites[i]), (TinSurface::Values{1.0 * i, -1.0 * i}));
        EXPECT_EQ(surface.NaturalNeighbour(sites[i]), (TinSurface::Values{1.0 * i, -1.0 * i}));
    }
}

TEST(TinSurface, ALaterSiteReplaces) {
    TinSurface surface = MakeSurface([](WKSPoint) { return TinSurface::Values{1, 1}; }, 0, 1);
    surface.AddSite({50, 50}, {4, 4});
    // The old value must be gone entirely: an average of the two would give 2.
    surface.AddSite({50, 50}, {0, 0});
    EXPECT_EQ(surface.Linear({50, 50}), (TinSurface::Values{0, 0}));
}

TEST(TinSurface, LinearWithinTriangles) {
    TinSurface surface({0, 0, 10, 10});
    surface.AddSite({0, 0}, {0, 3});
    surface.AddSite({10, 0}, {10, 6});
    surface.AddSite({0, 10}, {20, 9});
    // The point (2, 3) has weights 0.5, 0.2 and 0.3 for the three sites in the order they were
    // added, which gives 8 and 5.4.
    const auto [first, second] = surface.Linear({2, 3});
    EXPECT_NEAR(first, 0.5 * 0 + 0.2 * 10 + 0.3 * 20, 1e-12);
    EXPECT_NEAR(second, 0.5 * 3 + 0.2 * 6 + 0.3 * 9, 1e-12);
}

TEST(TinSurface, NaturalNeighbours) {
    // A plane is reproduced, wherever the point lies among the sites.
    const TinSurface surface = MakeSurface(Plane, 60, 9);
    std::mt19937 random(17);
    std::uniform_real_distribution<double> coordinate(0, 100);
    for (int i = 0; i < 500; ++i) {
        const WKSPoint point{coordinate(random), coordinate(random)};
        const auto [first, second] = surface.NaturalNeighbour(point);
        EXPECT_NEAR(first, Plane(point)[0], 1e-8) << point.x << " " << point.y;
        EXPECT_NEAR(second, Plane(point)[1], 1e-8);
    }

    // On a square of four sites, the areas that a point takes are the weights of bilinear interpolation.
    TinSurface square({0, 0, 2, 2});
    const WKSPoint corners[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    // The first corner alone has the value 1, so a result is that corner's weight, (1 - x / 2) *
    // (1 - y / 2). At (1.5, 0.2) this is 0.25 * 0.9 = 0.225.
    for (int i = 0; i < 4; ++i)
        square.AddSite(corners[i], {i == 0 ? 1.0 : 0.0, 0});
    EXPECT_NEAR(square.NaturalNeighbour({1, 1})[0], 0.25, 1e-12);
    EXPECT_NEAR(square.NaturalNeighbour({0.5, 0.5})[0], 0.75 * 0.75, 1e-12);
    EXPECT_NEAR(square.NaturalNeighbour({1.5, 0.2})[0], 0.25 * 0.9, 1e-12);
}

TEST(TinSurface, NaNOutsideTheHull) {
    const TinSurface surface = MakeSurface(Plane, 10, 3);
    // One point lies just left of the hull, one just above it and one far away; the last has a
    // coordinate that is no number and must still end in NaN rather than in a search without end.
    for (const WKSPoint point : {WKSPoint{-1, 50}, WKSPoint{50, 100.5}, WKSPoint{1e5, 1e5}, WKSPoint{c_nan, 5}}) {
        EXPECT_TRUE(std::isnan(surface.Linear(point)[0])) << point.x << " " << point.y;
        EXPECT_TRUE(std::isnan(surface.NaturalNeighbour(point)[1])) << point.x << " " << point.y;
    }
    // The hull itself belongs to the surface.
    EXPECT_NEAR(surface.Linear({100, 30})[0], Plane({100, 30})[0], 1e-9);
    // At (30, 0) the plane's first value is 2 * 30 - 0 + 1 = 61.
    EXPECT_NEAR(surface.NaturalNeighbour({30, 0})[0], Plane({30, 0})[0], 1e-9);
}

}  // namespace
}  // namespace kessaline
