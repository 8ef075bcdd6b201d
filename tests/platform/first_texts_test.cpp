#include "platform/first_texts.h"

#include <gtest/gtest.h>

#include "platform/string.h"

namespace kessaline {
namespace {

TEST(FirstTexts, GivesTheFirstNumberOfEachTextAlsoBeyondTheRoomMadeAtFirst) {
    // Every third text repeats one that came two places before it.
    StringArray texts;
    for (int i = 0; i < 30'000; ++i)
        texts.push_back(i % 3 == 2 ? texts[i - 2] : Format("t{}", i));
    // The numbers past the list are those of the empty text, added last.
    FirstTexts first(10, [&](size_t number) { return number < texts.size() ? texts[number] : String(); });
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(first.Add(texts[i], i), i % 3 == 2 ? i - 2 : i) << texts[i];
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(first.Add(texts[i], texts.size()), i % 3 == 2 ? i - 2 : i) << "again " << texts[i];
    EXPECT_EQ(first.Add("", texts.size()), texts.size()) << "the empty text is one of them";
    EXPECT_EQ(first.Add("", texts.size() + 1), texts.size());
}

}  // namespace
}  // namespace kessaline
