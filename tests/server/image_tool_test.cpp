/*
 * Checks what StartImageRun collects before an image tool works: the opened input, if asked for,
 * and the raster settings of the environment. One validated parameter list serves all the runs,
 * and the environment is changed between them, so the order of the steps matters.
 */
#include "server/image_tool.h"

#include "support/tool_test.h"

namespace kessaline {
namespace {

using ImageTools = ToolTest;

TEST_F(ImageTools, StartByOpeningTheInputAndGatheringTheRasterSettings) {
    MakeTable("in_memory/scenes", "name TEXT 10", {{"a"}});
    ParameterList parameters;
    ParameterListBuilder list(parameters);
    list.Input("in_table", {}, DataType::TableView);
    GPMessages messages;
    {
        Validation validation(parameters, environment, true);
        validation.Set(0, "in_memory/scenes");
        ASSERT_TRUE(validation.InternalValidate());
    }
    // Makes a new Execution each time, so that a run sees the environment as it is at that moment.
    const auto start = [&](int input, bool open) {
        Execution run(parameters, environment, nullptr, messages);
        return StartImageRun(run, input, open);
    };

    // Without settings only the input is there.
    ImageRunSettings plain = start(0, true);
    ASSERT_TRUE(plain.input);
    EXPECT_TRUE(plain.input->Is(DatasetKind::Table));
    EXPECT_FALSE(plain.parallelProcessingFactor || plain.areaOfInterest || plain.statistics || plain.pyramids);
    EXPECT_FALSE(start(0, false).input) << "a tool that opens its input itself";

    environment.Set("parallelProcessingFactor", "50%");
    environment.Set("extent", "0 0 10 20");
    environment.Set("statistics", "STATISTICS 2 2");
    environment.Set("pyramid", "PYRAMIDS 3");
    // With -1 for the input and no opening asked for, only the environment is read.
    const ImageRunSettings settings = start(-1, false);
    EXPECT_EQ(settings.parallelProcessingFactor, "50%");
    ASSERT_TRUE(settings.areaOfInterest);
    EXPECT_EQ(settings.areaOfInterest->envelope, (WKSEnvelope{0, 0, 10, 20}));
    EXPECT_EQ(std::tuple(settings.statistics, settings.pyramids), std::tuple("STATISTICS 2 2", "PYRAMIDS 3"));
    environment.Set("extent", "MAXOF");
    EXPECT_FALSE(start(-1, false).areaOfInterest) << "a rule is no area";

    // With the opening asked for, a tool without an input, or an input that has gone, fails.
    EXPECT_THROW(start(-1, true), Error);
    // The parameter keeps its text after the table has gone, so the failure comes from opening the
    // input and has to name its path.
    DeleteDataset("in_memory/scenes");
    try {
        start(0, true);
        ADD_FAILURE() << "an input that has gone opens";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr("Cannot open in_memory/scenes"));
    }
}

}  // namespace
}  // namespace kessaline
