#include <random>

#include <geos_c.h>

#include "host/geometry/geos/bridge.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class Smooth : public ToolTest {
protected:
    void MakeTessellation(StringView path, int cells, unsigned seed) {
        Grid points;
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> place(0, 1000);
        for (int i = 0; i < cells; ++i)
            points.push_back({Format("POINT ({} {})", place(random), place(random))});
        MakeFeatures("in_memory/seeds", "", points);
        Run("CreateThiessenPolygons", {"in_memory/seeds", String(path), "ONLY_FID"});
    }

    /// The polygons' total area over the area of their union, the area that two of them cover, and whether the
    /// union has holes.
    static std::tuple<double, double, bool> Coverage(const std::vector<Geometry>& shapes) {
        std::vector<geos::Shape> members;
        double total = 0, overlap = 0;
        for (size_t a = 0; a < shapes.size(); ++a) {
            total += shapes[a].Area();
            members.push_back(geos::ToGeos(shapes[a]));
        }
        for (size_t a = 0; a < shapes.size(); ++a) {
            for (size_t b = a + 1; b < shapes.size(); ++b) {
                if (!shapes[a].Envelope().Intersects(shapes[b].Envelope()))
                    continue;
                const geos::Shape common =
                    geos::Own(GEOSIntersection_r(geos::Context(), members[a].get(), members[b].get()));
                double area = 0;
                GEOSArea_r(geos::Context(), common.get(), &area);
                overlap += area;
            }
        }
        const geos::Shape all = geos::Collect(std::move(members));
        const geos::Shape merged = geos::Own(GEOSUnaryUnion_r(geos::Context(), all.get()));
        double area = 0;
        GEOSArea_r(geos::Context(), merged.get(), &area);
        bool holes = false;
        for (int i = 0; i < GEOSGetNumGeometries_r(geos::Context(), merged.get()); ++i)
            holes = holes || GEOSGetNumInteriorRings_r(geos::Context(),
                                                       GEOSGetGeometryN_r(geos::Context(), merged.get(), i)) > 0;
        return {total / area, overlap, holes};
    }
};

TEST_F(Smooth, PolygonWithFlaggedErrorsKeepsATessellationWhole) {
    MakeTessellation("in_memory/cells", 200, 5);
    const ToolResult result =
        Run("SmoothPolygon", {"in_memory/cells", "in_memory/smooth", "PAEK", "30 Meters", "#", "FLAG_ERRORS"});
    const std::vector<Geometry> after = ReadShapes("in_memory/smooth");
    EXPECT_EQ(after.size(), 200u);
    const auto [ratio, overlap, holes] = Coverage(after);
    EXPECT_NEAR(ratio, 1.0, 1e-7);
    EXPECT_LT(overlap, 1e-6);
    EXPECT_FALSE(holes);
    EXPECT_EQ(FieldNames("in_memory/smooth"), "Input_FID,InPoly_FID,SmoPgnFlag");
    EXPECT_EQ(ReadColumn("in_memory/smooth", "InPoly_FID")[7], ReadColumn("in_memory/smooth", "@oid")[7]);
    size_t vertices = 0;
    for (const Geometry& shape : after)
        vertices += shape.VertexCount();
    size_t before = 0;
    for (const Geometry& shape : ReadShapes("in_memory/cells"))
        before += shape.VertexCount();
    EXPECT_GT(vertices, before);  // curves take more vertices than corners

    // Each polygon by itself: neighbours come apart.
    Run("SmoothPolygon", {"in_memory/cells", "in_memory/apart", "PAEK", "30 Meters"});
    EXPECT_GT(std::get<1>(Coverage(ReadShapes("in_memory/apart"))) +
                  std::abs(std::get<0>(Coverage(ReadShapes("in_memory/apart"))) - 1),
              1e-6);
}

TEST_F(Smooth, LineKeepsItsEndsAndWithFlaggedErrorsStaysJoinedWhereLinesCross) {
    MakeFeatures(
        "in_memory/lines", "name TEXT 5",
        {{"LINESTRING (0 0, 50 40, 100 0, 150 40, 200 0)", "a"}, {"LINESTRING (100 -50, 100 50)", "b"}, {"NULL", "c"}});
    const ToolResult plain = Run("SmoothLine", {"in_memory/lines", "in_memory/plain", "PAEK", "50 Meters"});
    EXPECT_TRUE(plain.Warned(635));
    const std::vector<Geometry> shapes = ReadShapes("in_memory/plain");
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].XY().front(), (WKSPoint{0, 0}));
    EXPECT_EQ(shapes[0].XY().back(), (WKSPoint{200, 0}));
    EXPECT_GT(shapes[0].VertexCount(), 5u);

    Run("SmoothLine", {"in_memory/lines", "in_memory/joined", "PAEK", "50 Meters", "#", "FLAG_ERRORS"});
    EXPECT_EQ(ReadGrid("in_memory/joined", "name, InLine_FID, SmoLnFLag"), (Grid{{"a", 1, 0}, {"b", 2, 0}}));
    const std::vector<Geometry> joined = ReadShapes("in_memory/joined");
    // Both still pass through the crossing, cut there and smoothed with its pieces' ends kept.
    const auto passes = [](const Geometry& shape) { return std::ranges::count(shape.XY(), WKSPoint{100, 0}) > 0; };
    EXPECT_TRUE(passes(joined[0]));
    EXPECT_TRUE(passes(joined[1]));
    EXPECT_EQ(joined[0].PathCount(), 1u);
}

TEST_F(Smooth, BezierCurvesPassThroughEveryVertexWithoutATolerance) {
    MakeFeatures("in_memory/lines", "", {{"LINESTRING (0 0, 10 10, 20 0)"}});
    const ToolResult result = Run("SmoothLine", {"in_memory/lines", "in_memory/curve", "BEZIER_INTERPOLATION"});
    EXPECT_EQ(result["tolerance"].value.Text(), "0");
    const Geometry curve = ReadShapes("in_memory/curve")[0];
    EXPECT_EQ(std::ranges::count(curve.XY(), WKSPoint{10, 10}), 1);
    EXPECT_GT(curve.VertexCount(), 10u);
    EXPECT_EQ(Try("SmoothLine", {"in_memory/lines", "in_memory/none", "PAEK", "0 Meters"}).ErrorId(), 181);
    EXPECT_EQ(Try("SmoothPolygon", {"in_memory/lines", "in_memory/none", "PAEK", "1 Meters"}).ok, false);
}

}  // namespace
}  // namespace kessaline
