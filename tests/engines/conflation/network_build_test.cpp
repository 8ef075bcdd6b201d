#include <gtest/gtest.h>

#include "engines/conflation/feature_network.h"
#include "support/tool_test.h"

namespace kessaline::conflation {
namespace {

constexpr const char* c_base = "in_memory/base";

using NetworkBuild = ToolTest;

TEST_F(NetworkBuild, KeepsTheTextOfItsAttributeField) {
    MakeFeatures(c_base, "name TEXT 10, lanes LONG",
                 {{"LINESTRING (0 0, 100 0)", "Main", 2}, {"LINESTRING (0 50, 100 50)", Variant(), 4}});
    const auto table = OpenTable(c_base);
    ParameterList parameters;
    GPMessages messages;
    Execution run(parameters, Environment(), nullptr, messages);
    // Numbers as text, a null as empty text; without a field nothing is read, and the object id field is never kept.
    for (const auto& [field, expected] : std::vector<std::pair<String, std::map<ObjectId, String>>>{
             {"lanes", {{1, "2"}, {2, "4"}}}, {"name", {{1, "Main"}, {2, ""}}}, {"", {}}, {"OBJECTID", {}}}) {
        FeatureNetwork network;
        network.attributeField = field.empty() ? -1 : table->FieldIndex(field);
        network.Build(run, FeatureNetwork::c_target, FeatureSource(table), SpatialReference::FromEpsg(32633), {}, true);
        EXPECT_EQ(network.attributeValues, expected) << field;
    }
}

}  // namespace
}  // namespace kessaline::conflation

namespace kessaline::conflation {
namespace {

TEST_F(NetworkBuild, NodesFollowTheCellsOfTheInputsExtent) {
    // Ends Y and X lie apart by more than twice the tolerance, and a third end between them could join either: it
    // joins the node that the node index finds first. Over the whole input's extent, which a line that the selection
    // leaves out stretches far to the west, a cell ends between them, so X comes first; over the lines read, one
    // cell holds both, and Y, made first, would.
    const SpatialReference reference = SpatialReference::FromEpsg(32633);
    const double t = reference.XYTolerance();
    const double west = -820 + 2 * t;
    MakeFeatures(c_base, "",
                 {{Format("LINESTRING (100 0, {} 0)", 8 + 2.5 * t)},
                  {"LINESTRING (0 50, 8 0)"},
                  {Format("LINESTRING ({0} 0, {0} -40)", 8 + 1.25 * t)},
                  {Format("LINESTRING ({0} 0, {0} 10)", west)}});
    ParameterList parameters;
    GPMessages messages;
    Execution run(parameters, Environment(), nullptr, messages);
    FeatureNetwork network;
    ASSERT_TRUE(network.Build(run, FeatureNetwork::c_source, FeatureSource(OpenTable(c_base)).Where("OBJECTID < 4"),
                              reference, {}, true));
    EXPECT_EQ(network.GetNodeIncidentIds({8, 0}, 0), (std::vector<int64_t>{-2, 3}));
    EXPECT_EQ(network.GetNodeIncidentIds({8 + 2.5 * t, 0}, 0), (std::vector<int64_t>{-1}));
}

}  // namespace
}  // namespace kessaline::conflation
