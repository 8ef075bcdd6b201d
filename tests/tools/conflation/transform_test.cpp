/*
 * Tests the fitting of a transformation to links, from the tools down to the method objects.
 * TransformFeatures fits, moves its input in place and can write a table of residuals, while
 * CalculateTransformationErrors takes the links alone and writes the residuals. The links are
 * lines whose first point is the source and whose last is the destination. The last two tests skip
 * the tools and create the methods by class id, where a method has to be defined from links before
 * it transforms anything. Run is used where a tool should succeed, Try where it should fail.
 */
#include <cmath>

#include "platform/class_registry.h"
#include "support/tool_test.h"
#include "tools/conflation/transform_method.h"

namespace kessaline {
namespace {

using CalculateTransformErrors = ToolTest;

constexpr const char* c_lines = "in_memory/lines";
constexpr const char* c_links = "in_memory/links";

// An exact affine transformation: x' = 100 + 2x, y' = 50 + x + y.
const Grid c_affineLinks = {{"LINESTRING (0 0, 100 50)"}, {"LINESTRING (10 0, 120 60)"}, {"LINESTRING (0 10, 100 60)"}};

// Shares one pair of lines among the tests that check that a refused or empty run leaves the input
// as it was.
class TransformFeatures : public ToolTest {
protected:
    static void MakeLines() {
        MakeFeatures(c_lines, "name TEXT 10", {{"LINESTRING (1 1, 2 3)", "a"}, {"LINESTRING (5 5, 6 5)", "b"}});
    }
};

TEST_F(TransformFeatures, MovesTheFeaturesAndWritesEachLinksResidual) {
    // Worked through the formula above, (4, 4) goes to (100 + 8, 50 + 4 + 4) = (108, 58) and (5,
    // 1) to (110, 56). The row without a shape stays in the data as it is.
    MakeFeatures(c_lines, "", {{"LINESTRING (1 1, 2 3)"}, {"LINESTRING (4 4, 5 1)"}, {"NULL"}});
    MakeFeatures(c_links, "", c_affineLinks);
    const ToolResult result = Run("TransformFeatures", {c_lines, c_links, "AFFINE", "out.gpkg/table"});
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"),
              (Values{"LINESTRING (102 52, 104 55)", "LINESTRING (108 58, 110 56)", "NULL"}));
    EXPECT_EQ(
        ReadGrid("out.gpkg/table", "Orig_FID, X_Source, Y_Source, X_Destination, Y_Destination, Residual_Error"),
        (Grid{{1, 0.0, 0.0, 100.0, 50.0, 0.0}, {2, 10.0, 0.0, 120.0, 60.0, 0.0}, {3, 0.0, 10.0, 100.0, 60.0, 0.0}}));
    EXPECT_NEAR(*result["out_rmse"].value.Number(), 0, 1e-9);
    EXPECT_THAT(result.Log(), testing::HasSubstr("The root mean square error (RMSE) is 0.000000."));
    // The output parameter names the input dataset, since the features are edited where they are.
    EXPECT_EQ(result.Output("out_feature_class"), c_lines);
}

TEST_F(TransformFeatures, TwoLinksFitNoAffineTransformationAndTheInputStaysAsItWas) {
    MakeFeatures(c_lines, "", {{"LINESTRING (2 0, 0 1)"}});
    // A similarity would fit these two links exactly: a quarter turn, twice the size and a shift
    // of 10 in x. The failure under both keywords therefore shows that the tool asks for the three
    // links of the affine method.
    MakeFeatures(c_links, "", {{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (1 0, 10 2)"}});
    // SIMILARITY is the affine method too.
    for (const char* method : {"AFFINE", "similarity"}) {
        SCOPED_TRACE(method);
        const ToolResult affine = Try("TransformFeatures", {c_lines, c_links, method, "out.gpkg/table"});
        EXPECT_EQ(affine.ErrorId(), 1598) << affine.Log();
        EXPECT_THAT(affine.ErrorText(),
                    testing::HasSubstr("Affine transformation cannot be fitted to the links: it needs at least 3 "
                                       "links"));
        EXPECT_THAT(affine.Log(), testing::HasSubstr("(RMSE) is 0.000000."));
        EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (2 0, 0 1)"}));
        // The failure has to come before the residual table is created, or an unfinished output
        // would be left behind.
        EXPECT_FALSE(DatasetExists("out.gpkg/table"));
    }
}

TEST_F(TransformFeatures, ArcsGoAsStraightSegmentsUnderATransformationThatBendsThemAndStayUnderASimilarity) {
    // A half circle of radius 50 about (50, 0), twice.
    for (const char* name : {"arcs.gpkg/bent", "arcs.gpkg/turned"})
        MakeFeatures(name, "", {{"CIRCULARSTRING (0 0, 50 50, 100 0)"}}, "EPSG:32633");
    // x' = 2x + y / 2, y' = y takes it into half an ellipse.
    MakeFeatures("in_memory/shear", "",
                 {{"LINESTRING (0 0, 0 0)"}, {"LINESTRING (10 0, 20 0)"}, {"LINESTRING (0 10, 5 10)"}}, "EPSG:32633");
    // The top of the arc, (50, 50), goes to (2 * 50 + 50 / 2, 50) = (125, 50). An affine
    // transformation with unequal scales or a shear turns circles into ellipses, which a circular
    // arc cannot hold.
    const ToolResult sheared = Run("TransformFeatures", {"arcs.gpkg/bent", "in_memory/shear", "AFFINE"});
    EXPECT_THAT(sheared.Log(), testing::HasSubstr("The affine transformation takes no arc into an arc, so the arcs of "
                                                  "1 feature(s) of bent are moved as the straight segments"));
    const Geometry moved = ReadShapes("arcs.gpkg/bent").at(0);
    EXPECT_FALSE(moved.HasCurves());
    // The arc was given by three points; more than ten vertices show that it was cut into chords
    // and not joined up through those three.
    EXPECT_GT(moved.XY().size(), 10U);
    for (const WKSPoint& point : moved.XY()) {
        // Back through the shear, each vertex lies on the circle.
        const double x = (point.x - point.y / 2) / 2, y = point.y;
        // Taken back, (125, 50) gives (125 - 25) / 2 = 50 and y = 50, a distance of 50 from the
        // centre (50, 0). The check covers the vertices, not the middles of the chords between
        // them.
        EXPECT_NEAR(std::hypot(x - 50, y), 50, 0.01) << point.x << " " << point.y;
    }
    // A quarter turn and a shift keep it an arc, as it stays.
    MakeFeatures("in_memory/turn", "",
                 {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (10 0, 100 10)"}, {"LINESTRING (0 10, 90 0)"}},
                 "EPSG:32633");
    // These links give x' = 100 - y, y' = x. The keyword is AFFINE as before, so what decides
    // whether arcs survive is the fitted transformation and not the name of the method.
    const ToolResult turned = Run("TransformFeatures", {"arcs.gpkg/turned", "in_memory/turn", "AFFINE"});
    EXPECT_THAT(turned.Log(), testing::Not(testing::HasSubstr("takes no arc")));
    EXPECT_TRUE(ReadShapes("arcs.gpkg/turned").at(0).HasCurves());
}

TEST_F(TransformFeatures, ProjectiveFitsFourLinks) {
    MakeFeatures(c_lines, "", {{"POINT (5 5)"}});
    MakeFeatures(c_links, "",
                 {{"LINESTRING (0 0, 0 0)"},
                  {"LINESTRING (10 0, 20 0)"},
                  {"LINESTRING (0 10, 0 10)"},
                  {"LINESTRING (10 10, 20 10)"}});
    // The four links double x and leave y alone, so (5, 5) goes to (10, 5).
    Run("TransformFeatures", {c_lines, c_links, "PROJECTIVE"});
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"POINT (10 5)"}));
    MakeFeatures("in_memory/three", "",
                 {{"LINESTRING (0 0, 0 0)"}, {"LINESTRING (10 0, 20 0)"}, {"LINESTRING (0 10, 0 10)"}});
    // The same links without the fourth: the count is checked against the least number for the
    // method, and the message gives both.
    const ToolResult three = Try("TransformFeatures", {c_lines, "in_memory/three", "PROJECTIVE"});
    EXPECT_EQ(three.ErrorId(), 1598);
    EXPECT_THAT(three.ErrorText(), testing::HasSubstr("it needs at least 4 links, and 3 were given."));
}

TEST_F(TransformFeatures, WithoutLinksItWarnsAndChangesNothing) {
    MakeLines();
    MakeFeatures(c_links, "use LONG", {{"LINESTRING (0 0, 1 1)", 0}});
    // The only link has use = 0, so the layer hands the tool an empty selection. That ends in a
    // warning and not in an error.
    MakeLayer("chosen", c_links, "use = 1");
    const ToolResult result = Run("TransformFeatures", {c_lines, "chosen"});
    EXPECT_TRUE(result.Warned(401));
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (1 1, 2 3)", "LINESTRING (5 5, 6 5)"}));
}

TEST_F(TransformFeatures, RefusesLinksOfAnotherDatumOrOfTheInputItself) {
    MakeLines();
    // These links get a coordinate system that the lines are not given, and the run has to fail
    // before it writes the table or moves a line.
    MakeFeatures(c_links, "", c_affineLinks, "EPSG:4267");
    EXPECT_EQ(Try("TransformFeatures", {c_lines, c_links, "AFFINE", "out.gpkg/table"}).ErrorId(), 1737);
    EXPECT_FALSE(DatasetExists("out.gpkg/table"));
    EXPECT_EQ(Try("TransformFeatures", {c_lines, c_lines}).ErrorId(), 1596);
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (1 1, 2 3)", "LINESTRING (5 5, 6 5)"}));
}

TEST_F(CalculateTransformErrors, WritesResidualsWithoutMovingAnything) {
    MakeFeatures(c_links, "",
                 {{"LINESTRING (0 0, 1 0)"},
                  {"LINESTRING (10 0, 11 0)"},
                  {"LINESTRING (0 10, 1 10)"},
                  {"LINESTRING (10 10, 12 10)"}});
    const ToolResult result = Run("CalculateTransformationErrors", {c_links, "out.gpkg/errors"});
    // No affine transformation maps the square onto the sheared one; each link misses the best by 0.25.
    EXPECT_EQ(ReadColumn("out.gpkg/errors", "Residual_Error"), (Values{0.25, 0.25, 0.25, 0.25}));
    // In x the links ask for shifts of 1, 1, 1 and 2. The best plane through these gives 0.75,
    // 1.25, 1.25 and 1.75, so each misses by 0.25. The mean of the squares is taken over the four
    // links: the root of 4 * 0.0625 / 4 is 0.25.
    EXPECT_NEAR(*result["out_rmse"].value.Number(), 0.25, 1e-12);
    EXPECT_THAT(result.Log(), testing::HasSubstr("(RMSE) is 0.250000."));
    EXPECT_EQ(ReadColumn(c_links, "@wkt")[0], "LINESTRING (0 0, 1 0)");

    // SIMILARITY fits the affine transformation, and misses the links as much.
    const ToolResult similarity = Run("CalculateTransformationErrors", {c_links, "out.gpkg/similar", "SIMILARITY"});
    EXPECT_EQ(ReadColumn("out.gpkg/similar", "Residual_Error"), (Values{0.25, 0.25, 0.25, 0.25}));
    EXPECT_NEAR(*similarity["out_rmse"].value.Number(), 0.25, 1e-12);
}

// Puts each method through the same sequence on one instance: use before definition, a good
// definition, a failed one, and a good one again. The expected least count of links is part of the
// table because it differs between the methods.
TEST(TransformMethods, AnswerThroughTheirInterfaces) {
    const struct {
        Guid classId;
        StringView name;
        int leastLinks;
    } methods[] = {
        {"8265D385-0449-4BD8-BC7E-7CA5DCA308C8"_guid, "Affine", 3},
        {"4F2F829E-A5E0-4A18-A197-0B99F0527912"_guid, "Similarity", 2},
        {"5A2C88CB-016A-4092-9EE5-DA4F8530A12E"_guid, "Projective", 4},
    };
    const WKSPoint from[] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}}, to[] = {{1, 1}, {11, 1}, {1, 11}, {11, 11}};
    // Three links from one and the same place. Three are enough in number for the first two
    // methods, so there it is the coinciding points that make the fit fail; the third method needs
    // four.
    const WKSPoint line[] = {{0, 0}, {0, 0}, {0, 0}};
    for (const auto& [classId, name, leastLinks] : methods) {
        SCOPED_TRACE(name);
        const auto method = AfCreateInstance<ITransformMethod>(classId);
        ASSERT_TRUE(method);
        String text;
        int32_t count = 0;
        // Starts as true so that the false checked below has to have been written by the call.
        bool piecewise = true;
        EXPECT_EQ(method->get_Name(&text), S_OK);
        EXPECT_EQ(text, name);
        EXPECT_EQ(method->get_MinimumLinkCount(&count), S_OK);
        EXPECT_EQ(count, leastLinks);
        EXPECT_EQ(method->get_IsPiecewise(nullptr), E_FAIL);
        EXPECT_EQ(method->get_IsPiecewise(&piecewise), S_OK);
        EXPECT_FALSE(piecewise);

        // Undefined until defined, and again after a failed definition.
        const auto errors = method.As<ITransformMethodRMSError>();
        ASSERT_TRUE(errors);
        double rmse = -1;
        Geometry point = Geometry::Point({5, 5});
        EXPECT_EQ(errors->GetRMSError(&rmse), E_FAIL);
        EXPECT_EQ(method->TransformGeometry(&point), E_FAIL);
        // The links shift everything by (1, 1), so (5, 5) goes to (6, 6) and a text keeps its
        // angle.
        EXPECT_EQ(method->DefineFromLinks(4, from, to, {}, nullptr), S_OK);
        EXPECT_EQ(errors->GetRMSError(&rmse), S_OK);
        EXPECT_NEAR(rmse, 0, 1e-9);
        EXPECT_EQ(method->TransformGeometry(&point), S_OK);
        EXPECT_NEAR(point.XY()[0].x, 6, 1e-9);
        // The failed definition also drops the good one before it; a caller cannot go on with the
        // earlier fit.
        EXPECT_EQ(method->DefineFromLinks(3, line, to, {}, nullptr), E_FAIL);
        EXPECT_EQ(method->TransformGeometry(&point), E_FAIL);
        AnnotationElement element{.text = "Mill Lane", .anchor = {5, 5}, .angle = 30};
        // The method is undefined at this point, yet a null element is answered with E_POINTER and
        // not E_FAIL: the argument is checked first.
        EXPECT_EQ(method->TransformElement(nullptr), E_POINTER);
        EXPECT_EQ(method->TransformElement(&element), E_FAIL);
        EXPECT_EQ(method->DefineFromLinks(4, from, to, {}, nullptr), S_OK);
        EXPECT_EQ(method->TransformElement(&element), S_OK);
        EXPECT_NEAR(element.anchor.x, 6, 1e-9);
        EXPECT_NEAR(element.anchor.y, 6, 1e-9);
        EXPECT_NEAR(element.angle, 30, 1e-9);

        const auto log = method.As<ITransformErrorImpl>();
        ASSERT_TRUE(log);
        EXPECT_EQ(log->GetErrors(&text), S_OK);
        EXPECT_EQ(text, "");
    }
}

TEST(TransformMethods, TurnTheTextOfAnElementWithTheGround) {
    const auto method = AfCreateInstance<ITransformMethod>("4F2F829E-A5E0-4A18-A197-0B99F0527912"_guid);
    ASSERT_TRUE(method);
    // A quarter turn anticlockwise about the origin, and twice the size.
    const WKSPoint from[] = {{0, 0}, {10, 0}}, to[] = {{0, 0}, {0, 20}};
    // Two links are enough here, as this class is the one listed above with a least count of 2.
    ASSERT_EQ(method->DefineFromLinks(2, from, to, {}, nullptr), S_OK);
    AnnotationElement element{.text = "Mill Lane", .anchor = {10, 0}, .angle = 30};
    EXPECT_EQ(method->TransformElement(&element), S_OK);
    EXPECT_NEAR(element.anchor.x, 0, 1e-9);
    EXPECT_NEAR(element.anchor.y, 20, 1e-9);
    // The quarter turn adds its 90 degrees to the 30 that the text had. The doubling shows in the
    // anchor, which goes from 10 to 20 units from the origin.
    EXPECT_NEAR(element.angle, 120, 1e-9);
    EXPECT_EQ(element.text, "Mill Lane");
}

}  // namespace
}  // namespace kessaline
