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
