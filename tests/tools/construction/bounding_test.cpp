#include "support/tool_test.h"

namespace kessaline {
namespace {

constexpr const char *c_in = "in_memory/in", *c_out = "in_memory/out";

class Bounding : public ToolTest {
protected:
    Bounding() { environment.overwriteOutputs = true; }
};

using MinimumBoundingGeometry = Bounding;
using FeatureEnvelopeToPolygon = Bounding;
using FeatureToPoint = Bounding;

/// A feature without a shape gives nothing, and every tool that leaves it out names it.
TEST_F(Bounding, AFeatureWithoutAShapeIsNamedWhereItIsLeftOut) {
    MakeFeatures("in_memory/parcels", "",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"}, {"NULL"}, {"POLYGON ((20 0, 20 5, 25 5, 20 0))"}});
    for (const char* tool :
         {"FeatureToPoint", "MinimumBoundingGeometry", "FeatureEnvelopeToPolygon", "MultipartToSinglepart"}) {
        SCOPED_TRACE(tool);
        const String output = Format("in_memory/{}", tool);
        const ToolResult result = Run(tool, {"in_memory/parcels", output});
        EXPECT_TRUE(result.Warned(635)) << result.Log();
        EXPECT_THAT(result.Log(), testing::HasSubstr("The feature with the object ID 2 has no usable shape."));
        EXPECT_EQ(OpenTable(output)->Count(), 2);
    }
}

TEST_F(MinimumBoundingGeometry, MeasuresEachTypeAlsoOfLinesAndPoints) {
    constexpr const char *rectangle = "@area, MBG_Width, MBG_Length, MBG_Orientation",
                         *hull = "MBG_Width, MBG_Length, MBG_APodX1, MBG_APodY1, MBG_APodX2, MBG_APodY2";
    const struct {
        const char *shape, *type, *columns;
        Values expected;
    } cases[] = {
        {"MULTIPOINT (0 0, 10 0, 10 4, 0 4)", "RECTANGLE_BY_AREA", rectangle, {40, 4, 10, 90}},
        {"MULTIPOINT (0 0, 4 0, 4 10, 0 10)", "RECTANGLE_BY_WIDTH", rectangle, {40, 4, 10, 0}},
        {"MULTIPOINT (0 0, 4 0, 4 1, 1 4, 0 4)", "RECTANGLE_BY_AREA", rectangle, {16, 4, 4, 0}},
        {"MULTIPOINT (0 0, 4 0, 4 1, 1 4, 0 4)", "RECTANGLE_BY_WIDTH", rectangle, {20, 3.535534, 5.656854, 135}},
        {"MULTIPOINT (0 0, 5 0, 10 0)", "RECTANGLE_BY_AREA", rectangle, {20, 0, 10, 90}},
        {"MULTIPOINT (0.3 0.4, 0.9 1.2, 3.3 4.4)", "RECTANGLE_BY_AREA", rectangle, {10, 0, 5, 36.869898}},
        {"MULTIPOINT (4 0, 0 3, 0 0)", "CONVEX_HULL", hull, {2.4, 5, 0, 3, 4, 0}},
        {"MULTIPOINT (0 0, 4 0, 0 3)", "circle", "@area, MBG_Diameter", {19.634954, 5}},
        {"MULTIPOINT (7 7, 7 7)", "CIRCLE", "@area, MBG_Diameter", {3.141593, 0}},
        {"MULTIPOINT (0 0, 0 10)", "ENVELOPE", "@area, MBG_Width, MBG_Length", {20, 0, 10}},
        {"MULTIPOINT (0 0, 0.5 0)", "ENVELOPE", "@area, MBG_Length", {5, 0.5}},
        {"LINESTRING Z (0 0 1, 0 1 2, 1 0 3)", "CONVEX_HULL", "@wkt", {"POLYGON Z ((0 0 1, 0 1 2, 1 0 3, 0 0 1))"}},
        {"LINESTRING Z (0 0 1, 1 1 2)", "ENVELOPE", "@wkt", {"POLYGON Z ((0 0 0, 0 1 0, 1 1 0, 1 0 0, 0 0 0))"}},
        // A shape drawn in the plane has the default height and unknown measures; a hull keeps both.
        {"LINESTRING ZM (0 0 1 5, 1 1 2 6)",
         "ENVELOPE",
         "@wkt",
         {"POLYGON ZM ((0 0 0 NaN, 0 1 0 NaN, 1 1 0 NaN, 1 0 0 NaN, 0 0 0 NaN))"}},
        {"LINESTRING ZM (0 0 1 5, 0 1 2 6, 1 0 3 7)",
         "CONVEX_HULL",
         "@wkt",
         {"POLYGON ZM ((0 0 1 5, 0 1 2 6, 1 0 3 7, 0 0 1 5))"}},
    };
    for (const auto& [shape, type, columns, expected] : cases) {
        MakeFeatures(c_in, "", {{"NULL"}, {shape}});
        Run("MinimumBoundingGeometry", {c_in, c_out, type, "#", "#", "MBG_FIELDS"});
        EXPECT_EQ(ReadGrid(c_out, columns), Grid{expected}) << type << " of " << shape;
        EXPECT_EQ(ReadColumn(c_out, "ORIG_FID"), Values{2});
    }
}

TEST_F(MinimumBoundingGeometry, HasMeasuresWhereTheInputHasThemOrTheEnvironmentAsks) {
    const struct {
        const char *shape, *type, *outputM, *expected;
    } cases[] = {
        {"LINESTRING (0 0, 1 1)", "ENVELOPE", "Enabled", "POLYGON M ((0 0 NaN, 0 1 NaN, 1 1 NaN, 1 0 NaN, 0 0 NaN))"},
        {"LINESTRING (0 0, 0 1, 1 0)", "CONVEX_HULL", "Enabled", "POLYGON M ((0 0 NaN, 0 1 NaN, 1 0 NaN, 0 0 NaN))"},
        {"LINESTRING M (0 0 5, 0 1 6, 1 0 7)", "CONVEX_HULL", "Enabled", "POLYGON M ((0 0 5, 0 1 6, 1 0 7, 0 0 5))"},
        {"LINESTRING ZM (0 0 1 5, 1 1 2 6)", "ENVELOPE", "Disabled", "POLYGON Z ((0 0 0, 0 1 0, 1 1 0, 1 0 0, 0 0 0))"},
        {"LINESTRING M (0 0 5, 0 1 6, 1 0 7)", "CONVEX_HULL", "Disabled", "POLYGON ((0 0, 0 1, 1 0, 0 0))"},
    };
    for (const auto& [shape, type, outputM, expected] : cases) {
        MakeFeatures(c_in, "", {{shape}});
        environment.Set(GPEnvConstants::c_outputMFlag, outputM);
        Run("MinimumBoundingGeometry", {c_in, c_out, type});
        EXPECT_EQ(ReadColumn(c_out, "@wkt"), Values{expected}) << type << " of " << shape << ", " << outputM;
    }
}

TEST_F(MinimumBoundingGeometry, GroupsByFieldsOrAllTogether) {
    Grid points{{"POINT (0 0)", "b", 1}, {"POINT (50 50)", "a", 2}, {"POINT (52 53)", "a", 3}, {"NULL", "c", 4}};
    for (int i = 1; i <= 12'000; ++i)
        points.push_back({Format("POINT ({} {})", i % 11, i % 7), "b", 5});
    MakeFeatures(c_in, "kind TEXT, other LONG", points);

    Run("MinimumBoundingGeometry", {c_in, c_out, "ENVELOPE", "LIST", "kind", "MBG_FIELDS"});
    EXPECT_EQ(FieldNames(c_out), "kind,MBG_Width,MBG_Length");
    EXPECT_EQ(ReadGrid(c_out, "kind, @area"), (Grid{{"a", 6}, {"b", 60}}));

    EXPECT_EQ(Run("MinimumBoundingGeometry", {c_in, c_out, "ENVELOPE"}).Output("group_option"), "ALL");
    EXPECT_EQ(FieldNames(c_out), "");
    EXPECT_EQ(ReadColumn(c_out, "@area"), Values{52 * 53});

    EXPECT_EQ(Try("MinimumBoundingGeometry", {c_in, c_out, "#", "NONE"}).ErrorId(), 1017);
    EXPECT_EQ(Try("MinimumBoundingGeometry", {c_in, c_out, "#", "LIST"}).ErrorId(), 1145);
}

TEST_F(FeatureEnvelopeToPolygon, BoundsFeaturesOrPartsAndLeavesOutFlatOnes) {
    MakeFeatures(c_in, "name TEXT",
                 {{"LINESTRING (0 0, 9 0)", "flat"}, {"MULTILINESTRING ((0 0, 1 2), (5 5, 5 6), (3 3, 4 4))", "a"}});
    Run("FeatureEnvelopeToPolygon", {c_in, c_out});
    EXPECT_EQ(ReadGrid(c_out, "@wkt, name, ORIG_FID"), (Grid{{"POLYGON ((0 0, 0 6, 5 6, 5 0, 0 0))", "a", 2}}));
    Run("FeatureEnvelopeToPolygon", {c_in, c_out, "MULTIPART"});
    EXPECT_EQ(ReadColumn(c_out, "@area"), Values{3});

    MakeFeatures(c_in, "", {{"MULTIPOINT (0 0, 2 3)"}});
    EXPECT_EQ(Try("FeatureEnvelopeToPolygon", {c_in, c_out}).ErrorId(), 393);
    Run("FeatureEnvelopeToPolygon", {c_in, c_out, "MULTIPART"});
    EXPECT_EQ(ReadColumn(c_out, "@area"), Values{6});
}

TEST_F(FeatureToPoint, PlacesTheCentroidOrAPointOnTheFeature) {
    const struct {
        const char *shape, *centroid, *inside;
    } cases[] = {
        {"POLYGON ((0 0, 0 6, 8 6, 8 0, 0 0), (2 1, 7 1, 7 5, 2 5, 2 1))", "POINT (3.642857 3)", "POINT (1 3)"},
        {"LINESTRING M (0 0 0, 0 4 4, 12 4 16)", "POINT M (4.5 3.5 8)", "POINT M (6 4 10)"},
        {"MULTIPOINT (0 0, 2 0, 10 0)", "POINT (4 0)", "POINT (2 0)"},
        {"POINT Z (1 2 3)", "POINT Z (1 2 3)", "POINT Z (1 2 3)"},
        // A point inside has the height and measure of the nearest place on the outline.
        {"POLYGON ZM ((0 0 1 11, 0 2 2 12, 10 2 3 13, 10 0 4 14, 0 0 1 11))", "POINT ZM (5 1 2.5 12.5)",
         "POINT ZM (5 1 2.5 12.5)"},
    };
    for (const auto& [shape, centroid, inside] : cases) {
        MakeFeatures(c_in, "name TEXT", {{"NULL", "none"}, {shape, "a"}});
        Run("FeatureToPoint", {c_in, c_out});
        EXPECT_EQ(ReadGrid(c_out, "@wkt, name, ORIG_FID"), (Grid{{centroid, "a", 2}}));
        Run("FeatureToPoint", {c_in, c_out, "INSIDE"});
        EXPECT_EQ(ReadColumn(c_out, "@wkt"), Values{inside});
    }
}

}  // namespace
}  // namespace kessaline
