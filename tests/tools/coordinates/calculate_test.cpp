/*
 * Checks two tools that compute a value and return it as an output parameter, without writing a
 * dataset: the cluster tolerance of a class, and a spatial reference whose domains come from given
 * numbers or from template data.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using Calculate = ToolTest;

TEST_F(Calculate, DefaultClusterToleranceIsThatOfTheData) {
    MakeFeatures("in_memory/in", "id LONG", {{"POINT (0 0)", 1}}, "32633;XYTolerance=0.02");
    EXPECT_EQ(Run("CalculateDefaultClusterTolerance", {"in_memory/in"}).Output("cluster_tolerance"), "0.02");
}

TEST_F(Calculate, SpatialReferenceTakesItsDomainsFromValuesOrTemplates) {
    MakeFeatures("in_memory/utm", "id LONG", {{"POINT (500100 200)", 1}});
    MakeFeatures("in_memory/degrees", "id LONG", {{"POINT (15 0)", 1}}, "4326");
    const auto calculate = [&](const StringArray& values) {
        return Run("CalculateSpatialReference", values).Output("out_spatial_reference");
    };
    EXPECT_EQ(calculate({"--z_domain=0 100 7"}), "Unknown;ZDomain=0,100");
    // Given numbers win over the template beside them. Ten percent is shared by both sides: a
    // width of 10 grows by 0.5 at each end and a height of 20 by 1.
    EXPECT_EQ(calculate({"4326", "in_memory/utm", "0 0 10 20", "#", "1 2", "in_memory/utm", "10"}),
              "EPSG:4326;XYDomain=-0.5,-1,10.5,21;MDomain=1,2");

    // 15 degrees east on the equator is (500000, 0) in the first template's system, so x spans
    // 500000 to 500100 and y 0 to 200. Growing by 100 percent adds 50 and 100 at each side.
    const auto grown = SpatialReference::Parse(
        calculate({"#", "in_memory/utm", "--template=in_memory/utm;in_memory/degrees", "--expand_ratio=100"}));
    EXPECT_EQ(grown.EpsgCode(), 32633);
    EXPECT_NEAR(grown.XYDomain().xMin, 499950, 1e-6);
    EXPECT_NEAR(grown.XYDomain().yMax, 300, 1e-6);
    for (const String domain : {"5", "low high", "9 1"})
        EXPECT_FALSE(Try("CalculateSpatialReference", {"--m_domain=" + domain}).ok) << domain;
}

}  // namespace
}  // namespace kessaline
