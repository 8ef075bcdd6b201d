/*
 * Checks the server layer's small building blocks: hash tables, a skip list, an enumerator, angle
 * and rounding helpers, text columns and the defaults of value lists. The skip list runs beside a
 * std::set that serves as its model, while the other tests compare with values worked out by hand.
 * IItem, IEnumItem and Item exist only to give the enumerator objects whose references can be
 * counted.
 */
#include <random>

#include <gmock/gmock.h>

#include "server/hash_table.h"
#include "server/parameter_checks.h"
#include "server/simple_enumerator.h"
#include "server/skip_list.h"
#include "server/small_helpers.h"
#include "server/text_column.h"

namespace kessaline {
namespace {

using testing::ElementsAre;
using testing::Pair;

// The expected order is that of the remainders by 17: 17 leaves 0, 5 and 22 leave 5, and 6 leaves
// 6. Within remainder 5 the smaller key comes first, although 22 was added earlier.
TEST(HashTable, ListsIntegerKeysByBucketThenByKey) {
    IntKeyHashTable<char> table;
    for (uint32_t key : {22, 6, 17, 5})
        EXPECT_FALSE(table.SetAt(key, 'a'));
    // True tells that the key was there already: its value is replaced and no second entry
    // appears.
    EXPECT_TRUE(table.SetAt(5, 'b'));
    EXPECT_THAT(table.Entries(), ElementsAre(Pair(17, 'a'), Pair(5, 'b'), Pair(22, 'a'), Pair(6, 'a')));
}

TEST(HashTable, TextKeysDifferByCase) {
    StringKeyHashTable<int> table;
    table.SetAt("name", 1);
    table.SetAt("NAME", 2);
    EXPECT_FALSE(table.RemoveKey("Name"));
    EXPECT_TRUE(table.RemoveKey("NAME"));
    EXPECT_EQ(table.Lookup("NAME"), nullptr);
    EXPECT_EQ(*table.Lookup("name"), 1);
}

TEST(SkipList, AgreesWithAPlainSetWhereverTheLastSearchEnded) {
    SkipList<int> list;
    std::set<int> expected;
    std::mt19937 random(1);
    for (int step = 1; step < 3000; ++step) {
        const int key = random() % 30;
        const auto [position, exact] = list.Find(key);
        ASSERT_EQ(exact, expected.contains(key));
        // Find has to end at the first key not less than the one sought, even when that key is
        // missing, which is what lower_bound gives.
        ASSERT_EQ(std::distance(list.begin(), position), std::distance(expected.begin(), expected.lower_bound(key)));
        if (exact) {
            list.Remove(position);
            expected.erase(key);
        }
        // Drawn independently of the key sought above, so Insert cannot rely on the last search
        // having been for the same key.
        const int added = random() % 30;
        ASSERT_EQ(list.Insert(added), expected.insert(added).second);
        if (step % 100 == 0) {
            // Steps 100, 300 and so on clear the list, and steps 200, 400 and so on free its
            // blocks; after either it must be empty and still usable.
            step % 200 ? list.Clear() : list.FreeBlocks();
            expected.clear();
        }
    }
}

TEST(SkipList, CursorSeeksBothWaysStepsBackAndRemoves) {
    SkipList<int> list;
    for (int key : {1, 2, 3, 5})
        list.Insert(key);
    EXPECT_EQ(*list.Seek(4), 5);
    EXPECT_EQ(*list.Seek(2), 2);
    EXPECT_EQ(list.Seek(6), nullptr);
    list.SeekEnd();
    std::vector<int> backwards;
    while (const int* key = list.Previous())
        backwards.push_back(*key);
    EXPECT_THAT(backwards, ElementsAre(5, 3, 2, 1));
    EXPECT_EQ(list.Previous(), nullptr);
    // RemoveAtCursor deletes the key under the cursor and returns the one after it. The walk back
    // ended on 1, so 1 goes and 2 is returned; later 5 goes with nothing after it, which leaves 2
    // and 3.
    EXPECT_EQ(*list.RemoveAtCursor(), 2);
    list.Seek(5);
    EXPECT_EQ(list.RemoveAtCursor(), nullptr);
    EXPECT_EQ(list.Count(), 2u);
    list.Seek(2);
    EXPECT_EQ(*list.RemoveAtCursor(), 3);
    EXPECT_EQ(list.RemoveAtCursor(), nullptr);
    EXPECT_EQ(list.RemoveAtCursor(), nullptr);
    EXPECT_EQ(list.Count(), 0u);
}

struct IItem : IUnknown {
    static constexpr Guid c_iid = "30000000-0000-0000-0000-000000000001"_guid;
};

struct IEnumItem : IUnknown {
    static constexpr Guid c_iid = "30000000-0000-0000-0000-000000000002"_guid;
    virtual HRESULT Next(IItem** item) = 0;
    virtual HRESULT Reset() = 0;
};

struct Item final : Component<Item, IItem> {
    static constexpr ClassInfo c_info{"Item"};
};

TEST(SimpleEnumerator, HandsOutEachItemOncePerRoundAndReleasesThem) {
    {
        const Ref<IItem> only = MakeRef<Item>();
        const auto items = MakeRef<SimpleEnumerator<IEnumItem, IItem>>(std::vector{only}).As<IEnumItem>();
        for (int round = 0; round < 2; ++round) {
            IItem* item = nullptr;
            EXPECT_EQ(items->Next(&item), S_OK);
            // Adopt takes over the reference that Next handed out, so the counts balance only if
            // Next added one for its caller.
            EXPECT_EQ(Ref<IItem>::Adopt(item), only);
            EXPECT_EQ(items->Next(&item), S_FALSE);
            EXPECT_EQ(item, nullptr);
            items->Reset();
        }
    }
    // Read after the inner block, once the item and the enumerator have gone; a reference left
    // over would keep the count above zero.
    EXPECT_EQ(ModuleLockCount, 0);
}

TEST(SmallHelpers, DirectionsRunCounterClockwiseFromEast) {
    // Each row holds dx, dy and the expected angle. Two equal points and a NaN offset both give 0.
    const double cases[][3] = {{1, 0, 0},    {0, 1, 90},    {-1, 0, 180}, {0, -1, 270},        {-1, 1, 135},
                               {1, -1, 315}, {-1, -1, 225}, {0, 0, 0},    {std::nan(""), 1, 0}};
    for (const auto& [dx, dy, degrees] : cases)
        EXPECT_EQ(DirectionAngleDegrees(2, 3, 2 + dx, 3 + dy), degrees);
    EXPECT_NEAR(DirectionAngleDegrees(0, 0, -1, std::sqrt(3)), 120, 1e-12);
}

TEST(SmallHelpers, HalvesRoundAwayFromZero) {
    // Rounding halves to even would turn 0.5 into 0 and 2.5 into 2, so these values tell the two
    // rules apart.
    for (const auto& [value, rounded] : {std::pair{0.4, 0}, {-0.4, 0}, {0.5, 1}, {-0.5, -1}, {2.5, 3}, {-2.5, -3}})
        EXPECT_EQ(RoundToLong(value), rounded);
}

TEST(TextColumn, AlignsByCharactersAndJoinsOnlyEqualColumns) {
    using enum TextColumn::Alignment;
    // In UTF-8 "äb" is three bytes but two characters, so it takes two spaces to fill the width of
    // 4: both after it, one on each side, or both before it.
    const StringArray lines{"äb", "wxyz"};
    std::vector<TextColumn> columns{{Left, lines}, {Centre, lines}, {Right, lines}};
    EXPECT_THAT(TextColumn::GetLines(columns), ElementsAre("äb    äb     äb", "wxyz wxyz  wxyz"));
    // One line beside columns of two: nothing is returned, not even the lines that could be
    // joined.
    columns.push_back({Left, {"one"}});
    EXPECT_THAT(TextColumn::GetLines(columns), ElementsAre());
}

TEST(ParameterChecks, AValueListDefaultsOnlyARequiredSingleEmptyParameter) {
    ParameterList parameters;
    ParameterListBuilder list(parameters);
    list.Input("required", {0, "Required"}, DataType::Text);
    list.Input("given", {0, "Given"}, DataType::Text);
    list.Input("optional", {0, "Optional"}, DataType::Text).Optional();
    list.Input("members", {0, "Members"}, DataType::MultiValue(DataType::Text));
    list.Input("untouched", {0, "Untouched"}, DataType::Text);
    const Environment environment;
    Validation validation(parameters, environment, true);
    validation.Set(1, "north");
    const Domain replicas = Domain::Keywords("south,north,east"), none = Domain::Keywords(StringArray{});
    // Only index 0 takes the first keyword. Index 1 keeps its text, and 2 and 3 stay empty, though
    // the domain is set on the multivalue parameter too.
    for (int index : {0, 1, 2, 3})
        SetValueListDomainAndDefault(validation, index, &replicas);
    SetValueListDomainAndDefault(validation, 4, nullptr);
    const StringArray values = {validation.Text(0), validation.Text(1), validation.Text(2), validation.Text(3),
                                validation.Text(4)};
    EXPECT_EQ(values, (StringArray{"south", "north", "", "", ""}));
    EXPECT_EQ(parameters[3].domain.Names(), (StringArray{"south", "north", "east"}));
    EXPECT_TRUE(parameters[4].domain.Names().empty());
    // An empty list has no first keyword to offer, so the required parameter stays empty.
    SetValueListDomainAndDefault(validation, 4, &none);
    EXPECT_EQ(validation.Text(4), "");
}

}  // namespace
}  // namespace kessaline
