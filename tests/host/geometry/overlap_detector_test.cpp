#include "host/geometry/overlap_detector.h"

#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace kessaline {
namespace {

std::vector<int> Found(OverlapDetector<int>& detector, const WKSEnvelope& query) {
    std::vector<int> ids;
    for (const int* item : detector.Query(query))
        ids.push_back(*item);
    return ids;
}

WKSEnvelope Around(WKSPoint point, double half) {
    return {point.x - half, point.y - half, point.x + half, point.y + half};
}

TEST(OverlapDetector, WalkOrder) {
    OverlapDetector<int> detector;
    detector.Init({0, 0, 100, 100});
    detector.Add(1, Around({95, 5}, 1));  // column 9, row 0
    detector.Add(2, Around({5, 95}, 1));  // column 0, row 9
    detector.Add(3, Around({5, 5}, 1));   // column 0, row 0
    detector.Add(4, Around({6, 6}, 1));   // column 0, row 0, after 3
    detector.Add(5, {0, 0, 100, 100});    // every cell
    EXPECT_EQ(Found(detector, {0, 0, 100, 100}), (std::vector<int>{3, 4, 5, 2, 1}));
    // Appended to what the list holds.
    std::vector<int*> items;
    detector.Query(Around({5, 5}, 0.5), items);
    detector.Query(Around({5, 5}, 0.5), items);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(*items[3], 3);
}

/// Adds `count` items of the sizes that `size` gives at random places about the extent (0 0 100 100), some of them
/// points and lines without width, some reaching beyond the extent, and checks what queries find against a model:
/// it walks the cells of the query column by column and row by row, and each cell's items in the order of addition,
/// reporting each item that meets the query once. The grid is laid out for queries after the first half of the items
/// and again after the last, and queried both before and after that.
void CheckWalkOrder(int count, const std::function<double(std::mt19937&)>& size, int queries) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> place(-15, 115), querySize(0, 30);
    struct Item {
        WKSEnvelope meets;
        int firstColumn, firstRow, lastColumn, lastRow;
    };
    const auto cell = [](double v) { return static_cast<int>(std::clamp(std::trunc(v / 10), 0.0, 9.0)); };
    OverlapDetector<int> detector;
    detector.Init({0, 0, 100, 100});
    std::vector<Item> items;
    for (int i = 0; i < count; ++i) {
        const double x = place(random), y = place(random);
        const double w = i % 5 == 0 ? 0 : size(random) * (i % 7 == 0 ? 4 : 0.2), h = i % 9 == 0 ? 0 : size(random);
        const WKSEnvelope b{x, y, x + w, y + h};
        // Wholly outside: refused.
        if (b.xMin >= 100 || b.yMin >= 100 || b.xMax <= -10 || b.yMax <= -10)
            continue;
        if (i == count / 2)
            detector.Pack();
        detector.Add(static_cast<int>(items.size()), b);
        // An item without width counts as the square of its height about its centre.
        const WKSEnvelope meets = b.xMin == b.xMax ? Around({b.xMin, (b.yMin + b.yMax) / 2}, (b.yMax - b.yMin) / 2) : b;
        items.push_back({meets, cell(b.xMin), cell(b.yMin), cell(b.xMax), cell(b.yMax)});
    }
    for (int round = 0; round < 2 * queries; ++round) {
        if (round == queries)
            detector.Pack();
        const double x = place(random), y = place(random), half = querySize(random) / 4;
        const WKSEnvelope query = Around({x, y}, half);
        std::vector<size_t> meeting;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].meets.Intersects(query))
                meeting.push_back(i);
        }
        std::vector<int> expected;
        std::vector<bool> seen(items.size());
        for (int column = cell(query.xMin); column <= cell(query.xMax); ++column) {
            for (int row = cell(query.yMin); row <= cell(query.yMax); ++row) {
                for (const size_t i : meeting) {
                    const Item& item = items[i];
                    const bool inCell = item.firstColumn <= column && column <= item.lastColumn &&
                                        item.firstRow <= row && row <= item.lastRow;
                    if (inCell && !seen[i]) {
                        seen[i] = true;
                        expected.push_back(static_cast<int>(i));
                    }
                }
            }
        }
        if (query.xMin >= 100 || query.yMin >= 100 || query.xMax <= -10 || query.yMax <= -10)
            expected.clear();
        EXPECT_EQ(Found(detector, query), expected) << count << " items, query " << round;
    }
}

TEST(OverlapDetector, WalkOrderOfManyItems) {
    CheckWalkOrder(
        3000, [](std::mt19937& random) { return std::uniform_real_distribution<double>(0, 30)(random); }, 300);
    // So many small items that the grid that finds them grows finer, among a few large ones.
    CheckWalkOrder(
        300'000,
        [](std::mt19937& random) {
            return std::uniform_real_distribution<double>(0, 1)(random) < 0.001
                       ? std::uniform_real_distribution<double>(0, 60)(random)
                       : std::uniform_real_distribution<double>(0, 0.3)(random);
        },
        300);
    // As many items, but most too large for a finer grid to help.
    CheckWalkOrder(
        100'000, [](std::mt19937& random) { return std::uniform_real_distribution<double>(5, 20)(random); }, 50);
}

TEST(OverlapDetector, TruncatedCells) {
    OverlapDetector<int> detector;
    detector.Init({0, 0, 100, 100});
    // Less than a cell (10) to the left of the extent: still in column 0.
    detector.Add(1, {-9, 50, -8, 51});
    // Beyond a cell to the left, and at the right edge: outside.
    detector.Add(2, {-11, 50, -10.5, 51});
    detector.Add(3, {100, 50, 101, 51});
    // Larger than the extent: everywhere.
    detector.Add(4, {-500, -500, 500, 500});
    // Cell (0, 4) holds only the large one, and comes before cell (0, 5).
    EXPECT_EQ(Found(detector, {-9.5, 49, -7, 52}), (std::vector<int>{4, 1}));
    EXPECT_EQ(Found(detector, {-20, 0, 120, 100}), (std::vector<int>{4, 1}));
    EXPECT_EQ(Found(detector, {99, 99, 99.5, 99.5}), (std::vector<int>{4}));
    EXPECT_EQ(detector.Size(), 4u);
}

TEST(OverlapDetector, OutsideFails) {
    OverlapDetector<int> detector;
    std::vector<int*> items;
    EXPECT_FALSE(detector.Query({0, 0, 1, 1}, items));
    detector.Add(1, {0, 0, 1, 1});
    detector.Init({0, 0, 10, 10});
    EXPECT_TRUE(detector.Query({0, 0, 1, 1}, items));
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(detector.Query({20, 20, 30, 30}, items));
    detector.Clear();
    EXPECT_FALSE(detector.Query({0, 0, 1, 1}, items));
    EXPECT_EQ(detector.Size(), 0u);
}

TEST(OverlapDetector, CoarseFilter) {
    OverlapDetector<int> detector;
    detector.Init({0, 0, 100, 100});
    detector.Add(1, {10, 10, 20, 12});
    detector.Add(2, {50, 40, 50, 60});  // no width: the square of side 20 about (50, 50)
    detector.Add(3, {70, 70, 80, 70});  // no height
    const struct {
        WKSEnvelope query;
        std::vector<int> found;
    } cases[] = {
        {{20, 12, 25, 15}, {1}},  // the corners touch
        {{20.01, 0, 25, 15}, {}}, {{12, 0, 14, 9.9}, {}},
        {{59, 50, 61, 51}, {2}},  // within the square, though not on the segment
        {{60.5, 50, 61, 51}, {}}, {{75, 70, 76, 71}, {3}},
        {{75, 70.5, 76, 71}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Found(detector, c.query), c.found) << c.query.xMin << " " << c.query.yMin;
}

TEST(OverlapDetector, ExtentWithoutSize) {
    OverlapDetector<int> detector;
    detector.Init({5, 0, 5, 100});
    detector.Add(1, Around({5, 50}, 1));
    detector.Add(2, Around({300, 50}, 1));
    EXPECT_EQ(Found(detector, {4, 49, 6, 51}), (std::vector<int>{1}));
    EXPECT_EQ(Found(detector, {299, 0, 301, 100}), (std::vector<int>{2}));
}

}  // namespace
}  // namespace kessaline
