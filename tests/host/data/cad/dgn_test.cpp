#include <fstream>

#include "host/data/cad/dgn_design.h"
#include "host/data/cad/messages.h"
#include "host/data/gdal_formats.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline::cad {
namespace {

DgnDesign Design() {
    DgnDesign design;
    design.elements = {
        {.type = c_dgnLine, .level = 1, .color = 3, .weight = 2, .vertices = {{0, 0, 0}, {10, 5, 0}}},
        {.type = c_dgnLineString, .level = 12, .color = 7, .style = 2, .vertices = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}},
        {.type = c_dgnShape,
         .level = 63,
         .color = 1,
         .vertices = {{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, {0, 0, 0}},
         .fill = 5},
        {.type = c_dgnArc,
         .level = 2,
         .origin = {5, 5, 0},
         .primaryAxis = 2,
         .secondaryAxis = 2,
         .startAngle = 0,
         .sweepAngle = 90},
        {.type = c_dgnEllipse, .level = 3, .origin = {20, 20, 0}, .primaryAxis = 4, .secondaryAxis = 2, .rotation = 30},
        {.type = c_dgnText,
         .level = 4,
         .color = 2,
         .origin = {1.5, 2.5, 0},
         .rotation = 45,
         .text = "Main Street",
         .lengthMultiplier = 2,
         .heightMultiplier = 2},
    };
    return design;
}

TEST(Dgn, DesignsRoundTrip) {
    const Sandbox sandbox;
    const DgnDesign design = Design();
    Gdal().WriteDgn(design, Gdal().DgnSeed(false), sandbox / "out.dgn");
    const DgnDesign read = Gdal().ReadDgn(sandbox / "out.dgn");
    ASSERT_EQ(read.elements.size(), design.elements.size());
    for (size_t at = 0; at < design.elements.size(); ++at) {
        const DgnElement &got = read.elements[at], &want = design.elements[at];
        SCOPED_TRACE(want.type);
        EXPECT_EQ(std::tie(got.type, got.level, got.color, got.weight, got.style),
                  std::tie(want.type, want.level, want.color, want.weight, want.style));
        ASSERT_EQ(got.vertices.size(), want.vertices.size());
        for (size_t vertex = 0; vertex < got.vertices.size(); ++vertex) {
            EXPECT_NEAR(got.vertices[vertex].x, want.vertices[vertex].x, 1e-3);
            EXPECT_NEAR(got.vertices[vertex].y, want.vertices[vertex].y, 1e-3);
        }
        EXPECT_EQ(got.fill, want.fill);
        EXPECT_EQ(got.text, want.text);
        EXPECT_NEAR(got.origin.x, want.origin.x, 1e-3);
        EXPECT_NEAR(got.origin.y, want.origin.y, 1e-3);
        if (want.type == c_dgnArc || want.type == c_dgnEllipse) {
            EXPECT_NEAR(got.primaryAxis, want.primaryAxis, 1e-3);
            EXPECT_NEAR(got.sweepAngle, want.sweepAngle, 1e-3);
        }
    }
    EXPECT_FALSE(read.threeD);

    const std::vector<PeerFeature> features = ReadFeaturesWithGdal(sandbox / "out.dgn");
    ASSERT_EQ(features.size(), design.elements.size());
    for (size_t at = 0; at < features.size(); ++at) {
        EXPECT_EQ(features[at].fields.at("Level"), std::to_string(design.elements[at].level));
        EXPECT_EQ(features[at].fields.at("ColorIndex"), std::to_string(design.elements[at].color));
        EXPECT_EQ(features[at].fields.at("Weight"), std::to_string(design.elements[at].weight));
        EXPECT_EQ(features[at].fields.at("Type"), std::to_string(design.elements[at].type));
    }
    EXPECT_EQ(features[5].fields.at("Text"), "Main Street");
    EXPECT_EQ(features[2].wkt.find("POLYGON"), 0u) << features[2].wkt;
}

TEST(Dgn, V8IsRefused) {
    const Sandbox sandbox;
    {
        std::ofstream v8(sandbox / "v8.dgn", std::ios::binary);
        v8 << String("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << String(600, '\0');
        std::ofstream other(sandbox / "other.dgn", std::ios::binary);
        other << "not a design file";
    }
    EXPECT_EQ(FailureOf([&] { Gdal().ReadDgn(sandbox / "v8.dgn"); }).id, msg::DgnV8.id);
    EXPECT_EQ(FailureOf([&] { Gdal().WriteDgn(Design(), sandbox / "v8.dgn", sandbox / "out.dgn"); }).id, msg::DgnV8.id);
    EXPECT_FALSE(std::filesystem::exists(sandbox / "out.dgn"));
    EXPECT_EQ(FailureOf([&] { Gdal().ReadDgn(sandbox / "other.dgn"); }).id, msg::DgnNotV7.id);
    EXPECT_TRUE(FitsUors(DgnDesign(), {100000, 0, 0}));
    EXPECT_FALSE(FitsUors(DgnDesign(), {200000, 0, 0}));
}

}  // namespace
}  // namespace kessaline::cad
