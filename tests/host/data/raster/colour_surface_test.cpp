/*
 * Checks a surface of gains and offsets that corrects a band's value by its place: the nodes'
 * values are blended between them, an optional curve is applied first, and the result is kept
 * within a range. The second test takes the surface through JSON and back, and feeds it texts that
 * must be refused.
 */
#include "host/data/raster/colour_surface.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace kessaline {
namespace {

// Nodes lie on the corners of the extent and are listed from the top row down, so the place (0,
// 100) has gain 1 and (100, 0) has gain 4.
ColourSurface TwoByTwo() {
    // Gains 1, 2 along the top and 3, 4 along the bottom; offsets 10 times them.
    ColourSurface surface{.extent = {0, 0, 100, 100}, .columns = 2, .rows = 2, .minimum = 0, .maximum = 255};
    surface.bands.push_back({.curve = {}, .gain = {1, 2, 3, 4}, .offset = {10, 20, 30, 40}});
    return surface;
}

TEST(ColourSurface, NodesHoldTheirValues) {
    const ColourSurface surface = TwoByTwo();
    struct Case {
        WKSPoint place;
        double expected;
    };
    // At the centre the four nodes weigh the same: gain 2.5 and offset 25 turn 5 into 37.5. Places
    // outside take the value at the nearest edge, so (-50, 200) counts as the top left corner.
    for (const Case& c : {Case{{0, 100}, 1 * 5 + 10.0}, Case{{100, 0}, 4 * 5 + 40.0}, Case{{50, 50}, 2.5 * 5 + 25.0},
                          Case{{-50, 200}, 1 * 5 + 10.0}, Case{{200, 100}, 2 * 5 + 20.0}})
        EXPECT_DOUBLE_EQ(surface.Apply(0, 5, c.place), c.expected) << c.place.x << " " << c.place.y;
    // Kept within the range; other bands left.
    EXPECT_EQ(surface.Apply(0, 100, {100, 0}), 255);
    EXPECT_EQ(surface.Apply(1, 7, {0, 0}), 7);
    // A curve comes first.
    ColourSurface curved = TwoByTwo();
    // The curve turns 5 into 10, and then gain 1 and offset 10 give 20.
    curved.bands[0].curve = {{0, 0}, {10, 20}};
    EXPECT_DOUBLE_EQ(curved.Apply(0, 5, {0, 100}), 10 + 10.0);
}

TEST(ColourSurface, StoredAsJson) {
    ColourSurface surface = TwoByTwo();
    surface.bands[0].curve = {{0, 3}, {255, 250}};
    const ColourSurface back = ColourSurface::FromJson(surface.ToJson());
    EXPECT_EQ(back.ToJson(), surface.ToJson());
    // Among the refused are a range that runs backwards, a count of rows too large for an integer,
    // a fractional count of columns, one gain for four nodes, and a curve whose inputs fall from 5
    // to 1.
    for (
        const char* text :
        {"[]", "{\"extent\": [0, 0, 1]}", "not json",
         R"({"extent":[0,0,1,1],"range":[9,1],"columns":1,"rows":1,"bands":[]})",
         R"({"extent":[0,0,1,1],"range":[0,1],"columns":1,"rows":99999999999999999999999,"bands":[]})",
         R"({"extent":[0,0,1,1],"range":[0,1],"columns":1.5,"rows":1,"bands":[]})",
         R"({"extent":[0,0,1,1],"range":[0,1],"columns":2,"rows":2,"bands":[{"curve":[],"gain":[1],"offset":[1]}]})",
         R"({"extent":[0,0,1,1],"range":[0,1],"columns":1,"rows":1,"bands":[{"curve":[[5,1],[1,2]],"gain":[],"offset":[]}]})"})
        EXPECT_THROW(ColourSurface::FromJson(text), Error) << text;
}

}  // namespace
}  // namespace kessaline
