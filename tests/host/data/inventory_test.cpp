/*
 * Checks the wording that turns what an output loses into one warning: first the phrase that names
 * a set of bands, then the whole sentence built from a Differences collection. The second test
 * puts a phrase from BandsText into its first difference, so a change in the band wording can
 * break both tests.
 */
#include "host/data/inventory.h"

#include <gtest/gtest.h>

#include "host/data/messages.h"

namespace kessaline {
namespace {

TEST(Inventory, BandsAreNamedAsSpansOrLists) {
    // Order and repeats do not count: {3, 1, 2, 4} is a full run and becomes "1 to 4", while two
    // neighbours stay a pair.
    const std::vector<std::pair<std::vector<int>, String>> cases = {
        {{}, ""},
        {{4}, "of band 4"},
        {{4, 4}, "of band 4"},
        {{1, 2}, "of bands 1 and 2"},
        {{3, 1, 2, 4}, "of bands 1 to 4"},
        {{1, 3, 5}, "of bands 1, 3 and 5"},
    };
    for (const auto& [bands, text] : cases)
        EXPECT_EQ(BandsText(bands), text);
}

TEST(Inventory, OneWarningNamesEachDifferenceOnce) {
    Differences differences;
    EXPECT_FALSE(DifferencesWarning("out.png", ".png", differences));
    const Difference mask{.property = "the mask",
                          .where = BandsText(std::vector{1, 2, 3}),
                          .detail = "masked cells read as data",
                          .count = 300,
                          .formatCannotHold = true};
    // The expected text names the mask once and still says 300 cells, not 600, so a repeat is
    // dropped rather than summed.
    differences.Add(mask);
    differences.Add(mask);
    differences.Add({.property = "the default",
                     .where = NamesText("field", "fields", std::vector<String>{"a", "b"}),
                     .count = 1,
                     .unit = DifferenceUnit::Rows});
    const std::optional<Message> warning =
        DifferencesWarning("out.png", ".png", differences, "Write a .tif to keep them.");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->id, msg::NotKept.id);
    EXPECT_EQ(warning->text, "out.png does not keep all that its input holds: the mask of bands 1 to 3 (300 cells): "
                             "masked cells read as data, which the format .png cannot hold; the default of fields a "
                             "and b (1 row). Write a .tif to keep them.");
}

}  // namespace
}  // namespace kessaline
