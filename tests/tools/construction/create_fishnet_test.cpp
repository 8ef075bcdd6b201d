#include "support/tool_test.h"

namespace kessaline {
namespace {

constexpr const char *c_net = "in_memory/net", *c_labels = "in_memory/net_label";

class CreateFishnet : public ToolTest {
protected:
    CreateFishnet() { environment.overwriteOutputs = true; }

    /// The values from the origin on.
    ToolResult TryNet(StringArray values, StringView path = c_net) {
        values.insert(values.begin(), String(path));
        return Try("CreateFishnet", values);
    }
};

TEST_F(CreateFishnet, WritesRowLinesThenColumnLinesAndALabelForEachCell) {
    EXPECT_EQ(TryNet({"0 0", "0 10", "10", "20", "1", "2"}).Output("out_label"), c_labels);
    EXPECT_EQ(ReadColumn(c_net, "@wkt"),
              (Values{"LINESTRING (0 0, 20 0)", "LINESTRING (0 20, 20 20)", "LINESTRING (0 0, 0 20)",
                      "LINESTRING (10 0, 10 20)", "LINESTRING (20 0, 20 20)"}));
    EXPECT_EQ(ReadColumn(c_labels, "@wkt"), (Values{"POINT (5 10)", "POINT (15 10)"}));
}

TEST_F(CreateFishnet, TurnsMirrorsAndDerivesWhatIsMissing) {
    const struct {
        StringArray values;
        size_t cells;
        const char* first;
    } cases[] = {
        {{"0 0", "10 0", "1", "1", "1", "1"}, 1, "POLYGON ((0 0, 1 0, 1 -1, 0 -1, 0 0))"},
        {{"0 0", "0 1", "-1", "1", "2", "3", "99 99"}, 6, "POLYGON ((0 0, -1 0, -1 1, 0 1, 0 0))"},
        {{"0 0", "0 1", "10", "10", "#", "#", "25 15"}, 6, "POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"},
        {{"0 0", "0 1", "0.1", "0.1", "0", "0", "1.1 -5"}, 11, "POLYGON ((0 0, 0 0.1, 0.1 0.1, 0.1 0, 0 0))"},
        {{"0 0", "0 1", "0", "0", "2", "3", "30 10"}, 6, "POLYGON ((0 0, 0 5, 10 5, 10 0, 0 0))"},
        {{"--template=10 20 110 220", "--number_rows=2", "--number_columns=1"},
         2,
         "POLYGON ((10 20, 10 120, 110 120, 110 20, 10 20))"},
    };
    for (auto [values, cells, first] : cases) {
        values.insert(values.end(), {"--geometry_type=POLYGON", "--labels=NO_LABELS"});
        const ToolResult result = TryNet(values);
        ASSERT_TRUE(result.ok) << result.Log();
        EXPECT_EQ(ReadShapes(c_net).size(), cells);
        EXPECT_EQ(ReadColumn(c_net, "@wkt")[0], first);
    }
    EXPECT_FALSE(DatasetExists(c_labels));
}

TEST_F(CreateFishnet, TakesATemplatesSystemAndKeepsItsOriginWhenTheTemplateIsEmpty) {
    MakeFeatures("in_memory/empty", "", {{"POLYGON EMPTY"}});
    ASSERT_TRUE(TryNet({"3 4", "3 5", "2", "2", "1", "1", "--template=in_memory/empty"}).ok);
    EXPECT_EQ(ReadColumn(c_labels, "@wkt"), Values{"POINT (4 5)"});
    EXPECT_EQ(OpenTable(c_labels)->GetSpatialReference().EpsgCode(), 32633);
}

TEST_F(CreateFishnet, RefusesWhatCannotBeMadeAndThenWritesNothing) {
    const std::pair<StringArray, int> cases[] = {
        {{"0 0", "0 1", "0", "5", "2", "2"}, 124},
        {{"0 0", "0 1", "0", "5", "0", "2", "9 9"}, 124},
        {{"0 0", "0 1", "0", "0", "2", "2", "0 9"}, 124},
        {{"1 1", "1 1", "1", "1", "1", "1"}, 1019},
        {{"0 0", "0 1", "1", "1", "50000", "50000"}, 1018},
        {{"0 0", "0 1", "1e-9", "1", "0", "0", "9 9", "NO_LABELS"}, 1018},
    };
    for (const auto& [values, error] : cases)
        EXPECT_EQ(TryNet(values).ErrorId(), error) << Join(values, ", ");
    EXPECT_EQ(
        TryNet({"0 0", "0 1", "1", "1", "4000", "4000", "--geometry_type=POLYGON"}, sandbox / "net.shp").ErrorId(),
        1028);

    environment.overwriteOutputs = false;
    MakeFeatures(c_labels, "", {{"POINT (1 1)"}});
    EXPECT_EQ(TryNet({"0 0", "0 1", "1", "1", "1", "1"}).ErrorId(), 258);
    EXPECT_FALSE(DatasetExists(c_net));
}

}  // namespace
}  // namespace kessaline
