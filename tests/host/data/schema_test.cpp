/*
 * Checks that copies of a `Fields` list share their storage until one is changed, and that a
 * change made through one copy is not seen through another.
 */
#include "host/data/schema.h"

namespace kessaline {
namespace {

using testing::ElementsAre;

TEST(Fields, ACopyThatIsChangedLeavesTheOthersAsTheyWere) {
    const Fields original = {{"a"}, {"b"}, {"c"}};

    Fields inserted = original;
    EXPECT_TRUE(inserted.Shares(original));
    // A position taken while the list was shared stands where it stood.
    inserted.insert(std::as_const(inserted).begin() + 1, Field{"x"});
    inserted[0].name = "A";
    EXPECT_FALSE(inserted.Shares(original));
    EXPECT_THAT(inserted.Names(), ElementsAre("A", "x", "b", "c"));

    Fields erased = original;
    erased.erase(std::as_const(erased).begin(), std::as_const(erased).begin() + 2);
    EXPECT_THAT(erased.Names(), ElementsAre("c"));

    // Looping over a list that is not const is enough to part it from `original`, whose fields
    // keep the type Integer.
    Fields edited = original;
    for (Field& field : edited)
        field.type = FieldType::Text;
    EXPECT_EQ(edited.EraseIf([](const Field& field) { return field.name == "b"; }), 1u);
    EXPECT_THAT(edited.Names(), ElementsAre("a", "c"));

    EXPECT_THAT(original.Names(), ElementsAre("a", "b", "c"));
    EXPECT_EQ(original[0].type, FieldType::Integer);
    EXPECT_EQ(Fields(original), original);
    EXPECT_NE(edited, original);
}

TEST(Fields, AssigningInPlaceKeepsReferencesToTheFieldsThatThereWere) {
    Fields fields = {{"a"}, {"b"}};
    // Read through `std::as_const`, so that taking the reference does not itself part the list. It
    // must still refer to the first field after the assignment, now named "p".
    const Field& first = std::as_const(fields)[0];
    const Fields replacement = {{"p", FieldType::Text}, {"q"}};
    fields.AssignInPlace(replacement);
    EXPECT_EQ(first.name, "p");
    EXPECT_EQ(fields, replacement);
}

}  // namespace
}  // namespace kessaline
