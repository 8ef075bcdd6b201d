/*
 * Compares a box index with a plain scan of the same boxes, both by window search and by a walk
 * outwards from the window, at counts from none to 30,000.
 */
#include "host/geometry/spatial_index.h"

#include <random>

#include <gtest/gtest.h>

namespace kessaline {
namespace {

/// Small boxes on a coarse grid, so that many touch and many are equally far; every tenth is empty.
std::vector<WKSEnvelope> Boxes(size_t count) {
    std::mt19937 random(1);
    std::vector<WKSEnvelope> boxes(count);
    for (size_t i = 0; i < count; ++i) {
        const double x = random() % 100, y = random() % 100;
        if (i % 10 != 9)
            boxes[i] = {x, y, x + random() % 4, y + random() % 4};
    }
    return boxes;
}

TEST(SpatialIndex, FindsWhatAScanFinds) {
    const WKSEnvelope window{20, 30, 60, 45};
    for (size_t count : {0, 1, 8, 9, 72, 1000, 30'000}) {
        const std::vector<WKSEnvelope> boxes = Boxes(count);
        const SpatialIndex index(boxes);
        std::vector<uint32_t> meeting;
        std::vector<std::pair<double, uint32_t>> near, walked;
        for (uint32_t i = 0; i < count; ++i) {
            if (boxes[i].Intersects(window))
                meeting.push_back(i);
            if (const double distance = std::sqrt(SquaredDistance(boxes[i], window)); distance <= 25)
                near.emplace_back(distance, i);
        }
        // Pairs sort by distance and then by item, so boxes that are equally far must leave the
        // walk in index order. The comparison is exact, so the root taken in the scan must equal
        // the walk's distance to the last bit.
        std::ranges::sort(near);
        EXPECT_EQ(index.Search(window), meeting) << count;

        SpatialIndex::NearestWalk walk(index);
        walk.Start(window);
        while (const auto hit = walk.Next(25))
            walked.emplace_back(hit->distance, hit->item);
        EXPECT_EQ(walked, near) << count;
    }
}

}  // namespace
}  // namespace kessaline
