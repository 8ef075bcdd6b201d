/*
 * Checks how work is split by partition polygons, how features are loaded for one partition, and
 * how the weighted-area tuning is read from the settings. Recorder stands in for a tool: it passes
 * an extent to ExecuteForPartitions and keeps what the callbacks deliver. The partition tests
 * choose their polygons through the partitionFeatures environment value, and without it the work
 * arrives as a single partition with no shape.
 */
#include "engines/generalization/partition.h"

#include "engines/generalization/tuning.h"
#include "platform/settings.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using Partitions = ToolTest;

struct Recorder : GPPartitionFunction {
    std::vector<Partition> seen;
    int ends = 0;
    void Run(Execution& run, const WKSEnvelope& extent) {
        ExecuteForPartitions(run, SpatialReference::FromEpsg(32633), extent, 2.0);
    }
    // Stores a copy, so the test can inspect the partitions after the run has ended.
    void ProcessPartition(Execution&, const Partition& partition) override { seen.push_back(partition); }
    void EndPartitions(Execution&) override { ++ends; }
};

TEST_F(Partitions, AreOnePolygonEachThatMeetsTheInputInObjectIdOrder) {
    MakeFeatures("in_memory/cells", "",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"},
                  {"POLYGON ((100 100, 100 110, 110 110, 110 100, 100 100))"},  // away from the input
                  {"POLYGON ((10 0, 10 10, 20 10, 20 0, 10 0))"}});
    ParameterList parameters;
    GPMessages messages;
    Recorder single;
    {
        // The block ends this run before partitionFeatures is set for the second one.
        Execution run(parameters, environment, nullptr, messages);
        single.Run(run, {0, 0, 20, 10});
    }
    // ASSERT stops the test here on a wrong size, since the lines below index into the vector.
    ASSERT_EQ(single.seen.size(), 1u);
    EXPECT_FALSE(single.seen[0].shape);
    EXPECT_FALSE(single.seen[0].Window());
    EXPECT_EQ(single.ends, 1);

    environment.Set("partitionFeatures", "in_memory/cells");
    Recorder split;
    {
        Execution run(parameters, environment, nullptr, messages);
        split.Run(run, {0, 0, 20, 10});
    }
    ASSERT_EQ(split.seen.size(), 2u);
    EXPECT_EQ(split.seen[0].oid, 1);
    EXPECT_EQ(split.seen[1].oid, 3);
    // The count covers the partitions that meet the input, 2, not the 3 features in the class;
    // object IDs keep their gap.
    EXPECT_EQ(split.seen[1].count, 2);
    // The window is the polygon's envelope grown by the 2.0 given in Run: 10, 0, 20, 10 becomes 8,
    // -2, 22, 12.
    EXPECT_EQ(*split.seen[1].Window(), (WKSEnvelope{8, -2, 22, 12}));
    EXPECT_EQ(split.ends, 1);
}

TEST_F(Partitions, LoadWhatMeetsTheirWindowAndReportShapelessFeatures) {
    MakeFeatures("in_memory/lines", "",
                 {{"LINESTRING (1 1, 5 5)"}, {"LINESTRING (11 1, 15 5)"}, {"LINESTRING (30 30, 40 40)"}, {"NULL"}});
    ParameterList parameters;
    GPMessages messages;
    Execution run(parameters, environment, nullptr, messages);
    GeometryCache cache;
    const int lines = cache.AddSourceClass("lines", true);
    // With the margin of 2.0 the window runs from -2 to 12 both ways. The second line starts at
    // (11, 1), outside the polygon but inside the window, so it must be loaded; the third is too
    // far away and the fourth has no shape.
    const Partition partition{FromWkt("POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"), 1, 2.0};
    LoadPartition(run, cache, lines, FeatureSource(OpenTable("in_memory/lines")), SpatialReference::FromEpsg(32633),
                  partition, true);
    EXPECT_EQ(cache.FeaturesOf(lines).size(), 2u);
    EXPECT_TRUE(cache.GetFeatureElement(lines, 2));
}

TEST_F(Partitions, MustBePolygons) {
    MakeFeatures("in_memory/lines", "", {{"LINESTRING (1 1, 5 5)"}});
    environment.Set("partitionFeatures", "in_memory/lines");
    ParameterList parameters;
    GPMessages messages;
    Execution run(parameters, environment, nullptr, messages);
    // The class holds lines, so asking for the partition value must throw rather than yield
    // partitions.
    EXPECT_THROW(GPPartitionFunction::GetPartitionValue(run), Error);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

using Tuning = ToolTest;

TEST_F(Tuning, ComesFromTheSettingsAndFallsBackToOneWithAWarning) {
    // Collects the names warned about over all three reads and is never cleared, so later
    // expectations include earlier warnings.
    std::vector<String> refused;
    const auto warn = [&](StringView name, StringView) { refused.emplace_back(name); };
    const WeightedAreaTuning defaults = ReadWeightedAreaTuning(warn);
    EXPECT_EQ(defaults.baseFactor, 1.0);
    EXPECT_EQ(defaults.heightExponent, 1.0);
    EXPECT_EQ(defaults.baseExponent, 1.0);

    Settings::Edit(Settings::Root::CurrentUser, [](Settings& settings) {
        // Only the leading number counts, so this reads as 2.5, while "much" has none and falls
        // back to 1.
        settings.SetValue(R"(Software\KAVO\SylvarZelt\Settings)", "wea_base_factor", " 2.5 and more");
        settings.SetValue(R"(Software\KAVO\SylvarZelt\Settings)", "wea_h_exp", "much");
        settings.SetValue(R"(Software\KAVO\SylvarZelt\Settings)", "wea_b_exp", "0.5");
    });
    const WeightedAreaTuning tuned = ReadWeightedAreaTuning(warn);
    EXPECT_EQ(tuned.baseFactor, 2.5);
    EXPECT_EQ(tuned.heightExponent, 1.0);
    EXPECT_EQ(tuned.baseExponent, 0.5);
    // This also shows that the first read, with nothing set, gave no warning: a missing value is
    // not a refused one.
    EXPECT_EQ(refused, StringArray{"wea_h_exp"});

    Settings::Edit(Settings::Root::CurrentUser, [](Settings& settings) {
        // A negative factor parses as a number but is still refused.
        settings.SetValue(R"(Software\KAVO\SylvarZelt\Settings)", "wea_base_factor", "-1");
    });
    EXPECT_EQ(ReadWeightedAreaTuning(warn).baseFactor, 1.0);
    // The first name is from the second read. The third read adds the base factor, then the height
    // exponent again, because "much" is still stored; the order shows that the factor is checked
    // first.
    EXPECT_EQ(refused, (StringArray{"wea_h_exp", "wea_base_factor", "wea_h_exp"}));
}

}  // namespace
}  // namespace kessaline
