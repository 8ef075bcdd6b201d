#include "support/tool_test.h"

namespace kessaline {
namespace {

using GenerateEdgematchLinks = ToolTest;
using EdgematchFeatures = ToolTest;

constexpr const char* c_source = "in_memory/source";
constexpr const char* c_adjacent = "in_memory/adjacent";
constexpr const char* c_links = "in_memory/links";
constexpr const char* c_border = "in_memory/border";

TEST_F(GenerateEdgematchLinks, LinksFreeEndsAcrossTheBorder) {
    MakeFeatures(c_source, "", {{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (0 5, 10 5)"}, {"LINESTRING (0 9, 10 9)"}});
    MakeFeatures(c_adjacent, "",
                 {{"LINESTRING (10.5 0.2, 20 0)"}, {"LINESTRING (10.6 5, 20 5)"}, {"LINESTRING (30 30, 40 30)"}});
    Run("GenerateEdgematchLinks", {c_source, c_adjacent, c_links, "2 Meters"});
    EXPECT_EQ(ReadGrid(c_links, "SRC_FID, TGT_FID, EM_CONF, @wkt"),
              (Grid{{1, 1, 100, "LINESTRING (10 0, 10.5 0.2)"}, {2, 2, 100, "LINESTRING (10 5, 10.6 5)"}}));
}

TEST_F(GenerateEdgematchLinks, FreeEndsOnly) {
    // The source end at (10 0) is shared with another source line, so neither of them is linked there.
    MakeFeatures(c_source, "", {{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (10 0, 10 -3)"}});
    MakeFeatures(c_adjacent, "", {{"LINESTRING (10.5 0.2, 20 0)"}});
    Run("GenerateEdgematchLinks", {c_source, c_adjacent, c_links, "2 Meters"});
    EXPECT_EQ(ReadGrid(c_links, "SRC_FID, TGT_FID"), Grid{});
}

TEST_F(GenerateEdgematchLinks, OneLinkPerAdjacentLine) {
    // Both ends of the short line find the two ends of one adjacent line: only the nearer end is linked.
    MakeFeatures(c_source, "", {{"LINESTRING (0 0, 1 0)"}});
    MakeFeatures(c_adjacent, "", {{"LINESTRING (1.5 0, 3 0, 3 1, -0.6 1, -0.6 0.1)"}});
    Run("GenerateEdgematchLinks", {c_source, c_adjacent, c_links, "1 Meters"});
    EXPECT_EQ(ReadGrid(c_links, "SRC_FID, TGT_FID, @wkt"), (Grid{{1, 1, "LINESTRING (1 0, 1.5 0)"}}));

    // A straight line whose two ends choose one point of two adjacent lines gets none. Attributes that disagree
    // keep the confidences below 1, so that the directions and lengths decide: the start takes the line that heads
    // on west, the end the longer one that heads east.
    MakeFeatures(c_source, "name TEXT 10", {{"LINESTRING (0 0, 1 0)", "A"}});
    MakeFeatures(c_adjacent, "label TEXT 10",
                 {{"LINESTRING (0.6 0.6, -1.9 3.1)", "B"}, {"LINESTRING (0.6 0.6, 4.6 4.6)", "B"}});
    Run("GenerateEdgematchLinks", {c_source, c_adjacent, "in_memory/none", "1 Meters", "name label"});
    EXPECT_EQ(ReadGrid("in_memory/none", "SRC_FID"), Grid{});
}

TEST_F(GenerateEdgematchLinks, EveryPartsEndsAreCandidates) {
    // Borders cut at x = 10, the adjacent side moved by (0.8 0.5): the ends of each part of a feature are free ends,
    // on either side, and the links name the features.
    MakeFeatures(c_source, "",
                 {{"MULTILINESTRING ((0 0, 10 0), (0 20, 10 20), (0 40, 10 40))"}, {"LINESTRING (0 60, 10 60)"}});
    MakeFeatures(c_adjacent, "",
                 {{"MULTILINESTRING ((10.8 0.5, 20 0.5), (10.8 20.5, 20 20.5))"},
                  {"LINESTRING (10.8 40.5, 20 40.5)"},
                  {"MULTILINESTRING ((30 80, 40 80), (10.8 60.5, 20 60.5))"}});
    Run("GenerateEdgematchLinks", {c_source, c_adjacent, c_links, "2 Meters"});
    EXPECT_EQ(ReadGrid(c_links, "SRC_FID, TGT_FID, @wkt"), (Grid{{1, 1, "LINESTRING (10 0, 10.8 0.5)"},
                                                                 {1, 1, "LINESTRING (10 20, 10.8 20.5)"},
                                                                 {1, 2, "LINESTRING (10 40, 10.8 40.5)"},
                                                                 {2, 3, "LINESTRING (10 60, 10.8 60.5)"}}));
}

TEST_F(GenerateEdgematchLinks, AttributesThatDisagreeLowerTheConfidence) {
    MakeFeatures(c_source, "name TEXT 10", {{"LINESTRING (0 0, 10 0)", "Main"}});
    MakeFeatures(c_adjacent, "label TEXT 10, code LONG", {{"LINESTRING (10.5 0, 20 0)", " main ", 3}});
    Run("GenerateEdgematchLinks", {c_source, c_adjacent, c_links, "2 Meters", "name label"});
    EXPECT_EQ(ReadColumn(c_links, "EM_CONF"), (Values{100}));
    MakeFeatures(c_adjacent, "label TEXT 10, code LONG", {{"LINESTRING (10.5 0, 20 0)", "Side", 3}});
    Run("GenerateEdgematchLinks", {c_source, c_adjacent, "in_memory/other", "2 Meters", "name label"});
    EXPECT_EQ(ReadColumn("in_memory/other", "EM_CONF"), (Values{50}));
}

TEST_F(GenerateEdgematchLinks, RefusesBadParameters) {
    MakeFeatures(c_source, "name TEXT 10", {{"LINESTRING (0 0, 10 0)", "Main"}});
    MakeFeatures(c_adjacent, "label TEXT 10, code LONG", {{"LINESTRING (10.5 0, 20 0)", "Main", 3}});
    const struct {
        StringArray values;
        int error;
    } cases[] = {
        {{c_source, c_source, c_links, "2 Meters"}, 1596},
        {{c_source, c_adjacent, c_links, "0 Meters"}, 398},
        {{c_source, c_adjacent, c_links, "2 Meters", "name nothing"}, 728},
        {{c_source, c_adjacent, c_links, "2 Meters", "name code"}, 1597},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Try("GenerateEdgematchLinks", c.values).ErrorId(), c.error) << c.values[1] << " " << c.values[3];
}

TEST_F(EdgematchFeatures, BringsLinkedEndsToTheirPartners) {
    const struct {
        StringView method;
        bool withAdjacent;
        String input, adjacent;
    } cases[] = {
        {"MOVE_ENDPOINT", false, "LINESTRING (0 0, 5 0, 10.5 0.2)", "LINESTRING (10.5 0.2, 20 0)"},
        {"add_segment", false, "LINESTRING (0 0, 5 0, 10 0, 10.5 0.2)", "LINESTRING (10.5 0.2, 20 0)"},
        {"MOVE_ENDPOINT", true, "LINESTRING (0 0, 5 0, 10.25 0.1)", "LINESTRING (10.25 0.1, 20 0)"},
        {"ADD_SEGMENT", true, "LINESTRING (0 0, 5 0, 10 0, 10.25 0.1)", "LINESTRING (10.25 0.1, 10.5 0.2, 20 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.withAdjacent);
        MakeFeatures(c_source, "", {{"LINESTRING (0 0, 5 0, 10 0)"}});
        MakeFeatures(c_adjacent, "", {{"LINESTRING (10.5 0.2, 20 0)"}});
        MakeFeatures(c_links, "SRC_FID LONG, TGT_FID LONG", {{"LINESTRING (10 0, 10.5 0.2)", 1, 1}});
        // A second run with the same links finds every end where it is to go, and adds or moves nothing.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            Run("EdgematchFeatures", {c_source, c_links, String(c.method), c.withAdjacent ? c_adjacent : "#"});
            EXPECT_EQ(ReadColumn(c_source, "@wkt"), (Values{c.input}));
            EXPECT_EQ(ReadColumn(c_adjacent, "@wkt"), (Values{c.adjacent}));
        }
    }
}

TEST_F(EdgematchFeatures, MovesTheEndsOfEveryPart) {
    // The links that Generate Edgematch Links writes from the ends of inner parts move those ends, on both sides,
    // and each method changes only the part whose end it moves.
    const struct {
        StringView method;
        String input, adjacent;
    } cases[] = {
        {"MOVE_ENDPOINT", "MULTILINESTRING ((0 0, 10.4 0.25), (0 20, 10.4 20.25), (0 40, 10 40))",
         "MULTILINESTRING ((10.4 0.25, 20 0.5), (10.4 20.25, 20 20.5))"},
        {"ADD_SEGMENT", "MULTILINESTRING ((0 0, 10 0, 10.4 0.25), (0 20, 10 20, 10.4 20.25), (0 40, 10 40))",
         "MULTILINESTRING ((10.4 0.25, 10.8 0.5, 20 0.5), (10.4 20.25, 10.8 20.5, 20 20.5))"},
        {"ADJUST_VERTICES", "MULTILINESTRING ((0 0, 10.4 0.25), (0 20, 10.4 20.25), (0 40, 10 40))",
         "MULTILINESTRING ((10.4 0.25, 20 0.5), (10.4 20.25, 20 20.5))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        MakeFeatures(c_source, "", {{"MULTILINESTRING ((0 0, 10 0), (0 20, 10 20), (0 40, 10 40))"}});
        MakeFeatures(c_adjacent, "", {{"MULTILINESTRING ((10.8 0.5, 20 0.5), (10.8 20.5, 20 20.5))"}});
        const String links = Format("in_memory/links_{}", c.method);
        Run("GenerateEdgematchLinks", {c_source, c_adjacent, links, "2 Meters"});
        Run("EdgematchFeatures", {c_source, links, String(c.method), c_adjacent});
        EXPECT_EQ(ReadColumn(c_source, "@wkt"), (Values{c.input}));
        EXPECT_EQ(ReadColumn(c_adjacent, "@wkt"), (Values{c.adjacent}));
    }
}

TEST_F(EdgematchFeatures, AdjustsVerticesAsARubbersheet) {
    MakeFeatures(c_source, "", {{"LINESTRING (0 0, 5 0, 10 0)"}, {"LINESTRING (0 50, 10 50)"}});
    MakeFeatures(c_links, "src_fid LONG, tgt_fid LONG", {{"LINESTRING (10 0, 10.5 0.2)", 1, 7}});
    Run("EdgematchFeatures", {c_source, c_links, "ADJUST_VERTICES"});
    const std::vector<Geometry> shapes = ReadShapes(c_source);
    EXPECT_EQ(shapes[0].XY()[0], (WKSPoint{0, 0}));
    EXPECT_NEAR(shapes[0].XY()[2].x, 10.5, 1e-9);
    EXPECT_NEAR(shapes[0].XY()[2].y, 0.2, 1e-9);
    EXPECT_GT(shapes[0].XY()[1].x, 5);
    EXPECT_LT(shapes[0].XY()[1].x, 10.5);
    EXPECT_EQ(ReadColumn(c_source, "@wkt")[1], Variant("LINESTRING (0 50, 10 50)"));
}

TEST_F(EdgematchFeatures, LinksByTheirOwnIdsWithoutIdFields) {
    // Without the id fields a link names the feature whose id is its own: link 1 moves line 1, but not line 2.
    MakeFeatures(c_source, "", {{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (0 5, 10 5)"}});
    MakeFeatures(c_links, "", {{"LINESTRING (10 0, 11 0)"}, {"LINESTRING (10 5, 11 5)"}});
    Run("EdgematchFeatures", {c_source, c_links});
    EXPECT_EQ(ReadColumn(c_source, "@wkt"), (Values{"LINESTRING (0 0, 11 0)", "LINESTRING (0 5, 11 5)"}));
    MakeFeatures(c_links, "", {{"LINESTRING (20 0, 21 0)"}, {"LINESTRING (10 0, 12 0)"}});
    MakeFeatures(c_source, "", {{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (0 5, 10 5)"}});
    Run("EdgematchFeatures", {c_source, c_links});
    EXPECT_EQ(ReadColumn(c_source, "@wkt"), (Values{"LINESTRING (0 0, 10 0)", "LINESTRING (0 5, 10 5)"}));
}

TEST_F(EdgematchFeatures, MeetsOnTheBorder) {
    MakeFeatures(c_source, "", {{"LINESTRING (0 0, 10 0)"}});
    MakeFeatures(c_adjacent, "", {{"LINESTRING (10.5 0.2, 20 0)"}});
    MakeFeatures(c_links, "SRC_FID LONG, TGT_FID LONG", {{"LINESTRING (10 0, 10.5 0.2)", 1, 1}});
    MakeFeatures(c_border, "", {{"POLYGON ((0 -10, 0 10, 10.4 10, 10.4 -10, 0 -10))"}});
    Run("EdgematchFeatures", {c_source, c_links, "MOVE_ENDPOINT", c_adjacent, c_border});
    EXPECT_EQ(ReadColumn(c_source, "@wkt"), (Values{"LINESTRING (0 0, 10.4 0.1)"}));
    EXPECT_EQ(ReadColumn(c_adjacent, "@wkt"), (Values{"LINESTRING (10.4 0.1, 20 0)"}));
    EXPECT_EQ(Try("EdgematchFeatures", {c_source, c_source}).ErrorId(), 1596);
}

}  // namespace
}  // namespace kessaline
