/*
 * Checks the in-memory Drawing without writing a file: what a new one contains, how handles are
 * given out, how names are matched, and how owners and dictionaries refer to each other. Objects
 * are reached by going from the named objects through dictionaries by handle, so most of the tests
 * add something and then look it up along that way. The last test covers the pairing of group
 * codes and value types.
 */
#include "host/data/cad/drawing.h"

#include <set>

#include "platform/error.h"

namespace kessaline::cad {
namespace {

TEST(Drawing, StandardRecords) {
    const Drawing drawing;
    // The lookups below run on the copy, so copying has to bring the standard tables along.
    Drawing copy = drawing;
    EXPECT_NE(copy.FindLayer("0"), nullptr);
    // The spellings differ in case, and each must still find its record.
    for (const char* linetype : {"BYBLOCK", "ByLayer", "continuous"})
        EXPECT_NE(copy.FindLinetype(linetype), nullptr) << linetype;
    EXPECT_NE(copy.FindTextStyle("Standard"), nullptr);
    EXPECT_NE(copy.FindAppId("ACAD"), nullptr);
    ASSERT_EQ(drawing.viewports.size(), 1u);
    EXPECT_EQ(drawing.viewports[0].name, "*Active");
    EXPECT_EQ(drawing.ModelSpace().name, "*Model_Space");
    EXPECT_EQ(drawing.blocks[1].name, "*Paper_Space");
    ASSERT_NE(drawing.Entry(drawing.namedObjects, "ACAD_GROUP"), nullptr);
    const Object* styles = drawing.Entry(drawing.namedObjects, "ACAD_MLINESTYLE");
    // An assertion, because the next line follows the pointer to search the inner dictionary.
    ASSERT_NE(styles, nullptr);
    const Object* standard = drawing.Entry(styles->handle, "Standard");
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(std::get<MLineStyle>(standard->data).name, "Standard");
}

TEST(Drawing, UniqueHandles) {
    Drawing drawing;
    drawing.AddLayer("Roads");
    drawing.AddBlock("Tree");
    Polyline2d polyline;
    // The vertices, and the attributes of the insert below, are given no handles here.
    polyline.vertices.resize(3);
    Insert insert{.block = "Tree"};
    insert.attributes.resize(2);
    drawing.Add(drawing.ModelSpace(), {.data = polyline});
    drawing.Add(drawing.ModelSpace(), {.data = insert});
    // A handle that came from a file keeps its value, and new ones stay above it.
    drawing.Add(drawing.ModelSpace(), {.common = {.handle = 0x500}, .data = Line{}});
    const Handle after = drawing.Add(drawing.ModelSpace(), {.data = Line{}}).common.handle;
    EXPECT_GT(after, 0x500u);
    EntityCommon& first = drawing.ModelSpace().entities[0].common;
    // Asking for the extension dictionary creates it, which brings two more handles into the
    // check: the dictionary and its record.
    drawing.AddObject(drawing.ExtensionDictionary(first), "KAVO_Attributes", Xrecord{});

    std::set<Handle> seen;
    for (const auto& [handle, what] : drawing.AllHandles()) {
        EXPECT_NE(handle, 0u) << what;
        // insert reports false in second when the handle is already in the set, so a duplicate is
        // caught at its second holder.
        EXPECT_TRUE(seen.insert(handle).second) << what << " has the handle of another";
    }
    // Guards against a list that is unique only because AllHandles left most of the drawing out.
    EXPECT_GE(seen.size(), 20u);
}

TEST(Drawing, NamesWithoutCase) {
    Drawing drawing;
    Layer& roads = drawing.AddLayer("Roads");
    roads.color = 3;
    // Adding a name that exists returns the existing layer, so the colour 3 set above shows
    // through and the first spelling stays.
    EXPECT_EQ(drawing.AddLayer("ROADS").color, 3);
    EXPECT_EQ(std::ranges::count_if(drawing.layers, [](const Layer& layer) { return layer.name == "Roads"; }), 1);
    EXPECT_EQ(&drawing.AddBlock("tree"), &drawing.AddBlock("TREE"));
    const Handle first = drawing.AddObject(drawing.namedObjects, "KAVO_PRJ", Xrecord{}).handle;
    // The entry is found without regard to case and returned as it is. The new value "other" is
    // dropped, which is why the record is still empty below.
    EXPECT_EQ(drawing.AddObject(drawing.namedObjects, "kavo_prj", Xrecord{{{1, String("other")}}}).handle, first);
    EXPECT_TRUE(std::get<Xrecord>(drawing.Find(first)->data).values.empty());
}

TEST(Drawing, OwnersListTheirs) {
    Drawing drawing;
    EntityCommon& line = drawing.Add(drawing.ModelSpace(), {.data = Line{}}).common;
    EXPECT_EQ(line.owner, drawing.ModelSpace().record);
    const Handle dictionary = drawing.ExtensionDictionary(line);
    // A second request must return the same dictionary and not create another.
    EXPECT_EQ(drawing.ExtensionDictionary(line), dictionary);
    EXPECT_EQ(drawing.Find(dictionary)->owner, line.handle);
    const Object& record = drawing.AddObject(dictionary, "Name", Xrecord{});
    EXPECT_EQ(record.owner, dictionary);
    EXPECT_EQ(drawing.DictionaryAt(dictionary)->Find("NAME"), record.handle);
    const Object& group = drawing.AddGroup("Pair", {.entities = {line.handle}});
    const Object* groups = drawing.Entry(drawing.namedObjects, "ACAD_GROUP");
    EXPECT_EQ(group.owner, groups->handle);
    // The group is reached through the ACAD_GROUP dictionary, and the addresses are compared to
    // show that it is the very object AddGroup returned.
    EXPECT_EQ(drawing.Entry(groups->handle, "Pair"), &group);
}

TEST(Drawing, TypedValues) {
    // The group code alone fixes the type of value, and nothing is converted: 40 takes 1.5 but not
    // the integer 1, and 1070 refuses the text "3". Handles are given as hexadecimal text, so "1F"
    // fits 1005 while "x" does not fit 330. A code without a known type, such as 1234, is refused
    // for text too.
    const struct {
        int code;
        std::variant<String, double, int64_t, Point3> value;
        bool fits;
    } cases[] = {
        {1, String("text"), true},
        {1000, String("text"), true},
        {1, 1.5, false},
        {40, 1.5, true},
        {1040, 1.5, true},
        {40, int64_t{1}, false},
        {70, int64_t{3}, true},
        {1071, int64_t{3}, true},
        {1070, String("3"), false},
        {10, Point3{1, 2, 3}, true},
        {1010, Point3{}, true},
        {10, 1.0, false},
        {1005, String("1F"), true},
        {330, String("x"), false},
        {1004, String("00FF"), true},
        {1234, String("text"), false},
    };
    for (const auto& [code, value, fits] : cases) {
        if (fits)
            EXPECT_EQ(TaggedValue::Of(code, value).code, code);
        else
            EXPECT_THROW(TaggedValue::Of(code, value), Error) << code;
    }
}

}  // namespace
}  // namespace kessaline::cad
