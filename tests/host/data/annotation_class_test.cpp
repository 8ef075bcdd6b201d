/*
 * Checks that annotation keeps its meaning on the way from C++ values to storage and back. The
 * samples SomeExtension and c_element go into a table through WriteAnnotation, which drops the
 * open workspaces before it reopens the table, so that the tests see what was stored. The
 * AnnotationClass tests do this for the workspace kinds, and one more has GDAL read the result.
 * The remaining tests need no table: they pin down the JSON of elements and extensions, the
 * completing of a field list, and the measuring and placing of text.
 */
#include "host/data/annotation/annotation_class.h"

#include "host/data/annotation/text_extent.h"
#include "host/data/workspace_kinds.h"
#include "support/gdal_peer.h"

namespace kessaline {
namespace {

// The second class refers to the second symbol by its id 1. The first class and symbol leave most
// members unset, so a round trip covers defaults as well as set values.
AnnotationExtension SomeExtension() {
    return {
        .referenceScale = 2500,
        .requireSymbolId = true,
        .linkedClass = "parcels",
        .classes = {{.id = 0, .name = "Default"}, {.id = 3, .name = "Streets", .symbolId = 1, .expression = "[NAME]"}},
        .symbols = {{.id = 0, .name = "Plain"},
                    {.id = 1,
                     .name = "Bold red",
                     .size = 12.5,
                     .rgb = {200, 0, 0},
                     .bold = true,
                     .angle = 30,
                     .horizontal = HorizontalAlignment::Center,
                     .vertical = VerticalAlignment::Top,
                     .xOffset = 1.5}}};
}

TableSchema AnnotationSchema() {
    TableSchema schema{.fields = AnnotationFields(), .geometry = {.type = GeometryType::Polygon}};
    schema.featureType = FeatureType::Annotation;
    schema.annotation = SomeExtension().ToJson();
    return schema;
}

const AnnotationElement c_element{.text = "Main Street \u00e9", .anchor = {10, 20}, .angle = 45, .symbolId = 1};

/// Writes a class with one feature of `c_element`, and opens it afresh.
TablePtr WriteAnnotation(const String& path) {
    TableWriter writer(path, AnnotationSchema());
    Row row = writer.NewRow();
    row[*writer.PositionOf(AnnotationFields().Find("Element").value())] = ElementValue(c_element);
    row[*writer.PositionOf(AnnotationFields().Find("TextString").value())] = c_element.text;
    row[*writer.PositionOf(AnnotationFields().Find("Status").value())] = 0;
    // A plain rectangle of 20 by 2 with its lower left corner on the anchor (10, 20). It is not
    // turned by the element's 45 degrees, since the tests look no further than the kind of the
    // shape.
    row.shape = FromWkt("POLYGON ((10 20, 10 22, 30 22, 30 20, 10 20))");
    writer.Insert(std::move(row));
    writer.Commit();
    // The table is opened by the path that the writer reports. Forgetting the workspaces in
    // between matters, because one still held open could answer from memory and hide a loss in
    // storage.
    const String written = writer.Path();
    ForgetOpenWorkspaces();
    return OpenTable(written);
}

// Runs its tests once per workspace kind. SetUp stores the workspace that the tests build their
// table paths from, and a kind that yields no path or cannot hold shapes is skipped there, before
// the test body runs.
class AnnotationClass : public testing::TestWithParam<WorkspaceKind> {
protected:
    void SetUp() override {
        m_workspace = GetParam().prepare();
        if (m_workspace.empty() || !GetParam().holdsShapes)
            GTEST_SKIP();
    }
    // Runs before the members are destroyed, so the workspaces are closed while m_sandbox still
    // exists.
    void TearDown() override { CloseAllWorkspaces(); }

    Sandbox m_sandbox;
    String m_workspace;
};

TEST_P(AnnotationClass, KeepsItsFeatureTypeExtensionAndElementsWhereTheFormatCanSaySo) {
    if (!GetParam().holdsBlobs)
        GTEST_SKIP();
    const TablePtr table = WriteAnnotation(Format("{}/anno{}", m_workspace, GetParam().featureExtension));
    const DataElement element = Describe(*table);
    ASSERT_EQ(element.featureType, FeatureType::Annotation);
    EXPECT_EQ(AnnotationExtension::FromJson(table->Schema().annotation), SomeExtension());
    const std::vector<Row> rows = ReadRows(*table);
    ASSERT_EQ(rows.size(), 1);
    const Blob& blob = rows[0][table->FieldIndex("Element")].Bytes();
    EXPECT_EQ(AnnotationElement::FromJson(String(blob.begin(), blob.end())), c_element);
    // The required fields stay in their order.
    StringArray names;
    // A table may have columns besides the annotation fields, so these are left out before the
    // order is compared. A missing annotation field fails too, as the two lists then differ in
    // length.
    for (const Field& field : table->GetFields()) {
        if (IsAnnotationField(field.name))
            names.push_back(field.name);
    }
    StringArray wanted;
    for (const Field& field : AnnotationFields())
        wanted.push_back(field.name);
    EXPECT_EQ(names, wanted);
}

// Needs no blobs, so it also covers kinds that the test above skips for lack of them.
TEST_P(AnnotationClass, ASimpleClassStaysSimple) {
    const TablePtr table = MakeFeatures(Format("{}/plain{}", m_workspace, GetParam().featureExtension), Diagonal(2));
    EXPECT_EQ(Describe(*table).featureType, FeatureType::Simple);
    EXPECT_TRUE(table->Schema().annotation.empty());
}

INSTANTIATE_TEST_SUITE_P(, AnnotationClass, testing::ValuesIn(WorkspaceKinds()), testing::PrintToStringParamName());

TEST(AnnotationClassFiles, ReadBackThroughGdal) {
    Sandbox sandbox;
    for (const String path : {"a.gpkg/anno", "a.gdb/anno"}) {
        WriteAnnotation(path);
        const std::vector<PeerFeature> features = ReadFeaturesWithGdal(GPCatalogPath(path).WorkspacePath());
        ASSERT_EQ(features.size(), 1) << path;
        EXPECT_EQ(features[0].fields.at("TextString"), c_element.text) << path;
        EXPECT_EQ(features[0].fields.at("Status"), "0") << path;
        EXPECT_THAT(features[0].wkt, testing::HasSubstr("POLYGON")) << path;
    }
    // Others find the type where they look for it.
    const std::vector<PeerFeature> gdb = ReadFeaturesWithGdal("a.gdb");
    EXPECT_FALSE(gdb.empty());
}

TEST(AnnotationElement, IsNoElementUnlessItsTextIsOne) {
    EXPECT_EQ(AnnotationElement::FromJson(c_element.ToJson()), c_element);
    // A text that is no element gives an empty result, not an exception. Refused here are, among
    // others, an array, an object without a text, a text or angle of the wrong type and a document
    // cut short.
    for (const StringView text : {"", "[]", "{}", R"({"text": 3})", R"({"text": "a", "angle": "x"})", "{\"text\""})
        EXPECT_FALSE(AnnotationElement::FromJson(text)) << text;
    const auto overridden = AnnotationElement::FromJson(R"({"text": "a", "overrides": {"FontSize": 9}})");
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->overrides, R"({"FontSize":9})");
    EXPECT_EQ(overridden->anchor, (WKSPoint{0, 0}));
    // Members in any order, whole numbers for reals, a member twice (the last holds) and members of no meaning.
    const std::pair<StringView, AnnotationElement> c_forms[] = {
        {R"({"symbolId": 4, "anchor": {"y": 2, "x": 1.5}, "text": "b", "angle": 30})",
         {.text = "b", .anchor = {1.5, 2}, .angle = 30, .symbolId = 4}},
        {R"({"text": "a", "text": "c", "anchor": {"x": 1, "x": 3}})", {.text = "c", .anchor = {3, 0}}},
        {R"({"text": "d", "anchor": 5, "colour": [1, null]})", {.text = "d"}},
    };
    // The second anchor ends as (3, 0): the later x replaces the 1, and the missing y stays 0. An
    // anchor that is no object, the 5 of the last form, is passed over and leaves the origin,
    // whereas an angle of the wrong type refuses the whole element.
    for (const auto& [text, element] : c_forms)
        EXPECT_EQ(AnnotationElement::FromJson(text), element) << text;
    // A symbol id has to be whole and fit 32 bits. 4294967296 is 2 to the power of 32, which would
    // turn into 0 if it were merely cut down.
    for (const StringView text : {R"({"text": "a", "symbolId": 2.5})", R"({"text": "a", "symbolId": 4294967296})"})
        EXPECT_FALSE(AnnotationElement::FromJson(text)) << text;
    // What is written reads back, plain ASCII or not, at extreme and small numbers.
    for (const AnnotationElement& element :
         {AnnotationElement{.text = "Main St", .anchor = {-1e300, 5e-324}, .angle = -0.1, .symbolId = -7},
          AnnotationElement{.text = "Stra\u00dfe \"Nord\"\n\\", .anchor = {500000, 6e6}, .angle = 359.9},
          AnnotationElement{.text = "", .symbolId = 2147483647}}) {
        // 5e-324 is the smallest positive double and -0.1 has no exact binary form, so the writer
        // must give enough digits to restore the same value.
        EXPECT_EQ(AnnotationElement::FromJson(element.ToJson()), element) << element.ToJson();
    }
    EXPECT_FALSE(AnnotationElement::FromJson(R"({"text":"a","anchor":{"x":nan,"y":0},"angle":0,"symbolId":0})"));
    // Written as a document of its members, in their order, with bytes of no character replaced.
    const std::pair<AnnotationElement, StringView> c_written[] = {
        {{.text = "Stra\u00dfe \"Nord\"\n\\\x01", .anchor = {500000, -1e300}, .angle = 5e-324, .symbolId = -7},
         "{\"text\":\"Stra\u00dfe "
         R"(\"Nord\"\n\\\u0001","anchor":{"x":500000.0,"y":-1e+300},"angle":5e-324,"symbolId":-7})"},
        {{.text = "a\xff", .anchor = {0.1, -0.0}, .angle = 1e21},
         "{\"text\":\"a\ufffd"
         R"(","anchor":{"x":0.1,"y":-0.0},"angle":1e+21,"symbolId":0})"},
        {{.text = "b", .overrides = R"({"FontSize":9})"},
         R"({"text":"b","anchor":{"x":0.0,"y":0.0},"angle":0.0,"symbolId":0,"overrides":{"FontSize":9}})"},
    };
    // Comparing elements could not show all of this: -0.0 equals 0.0, so the kept sign is visible
    // in the text alone. The lone byte 0xFF becomes U+FFFD, so that element does not read back as
    // it was. Overrides are written when there are some.
    for (const auto& [element, text] : c_written)
        EXPECT_EQ(element.ToJson(), text);
}

TEST(AnnotationElement, ReadWithoutItsAnchorIsTheSameElementAtTheOrigin) {
    const String wholeDigits(301, '9');
    const String c_anchors[] = {"\"x\":450141.44271570013,\"y\":-4950000.0",
                                "\"x\":-1e+300,\"y\":5e-324",
                                "\"x\":" + wholeDigits + ".5,\"y\":0.0",
                                "\"x\":1e999,\"y\":0.0",
                                "\"x\":-nan,\"y\":0.0",
                                "\"x\":1.,\"y\":0.0",
                                "\"x\":-,\"y\":0.0",
                                "\"x\":007.50,\"y\":1.5E3",
                                "\"x\":1.5.3,\"y\":0.0",
                                "\"x\":2,\"y\":-0.0"};
    for (const String& anchor : c_anchors) {
        const String text = "{\"text\":\"Mill Lane\",\"anchor\":{" + anchor + "},\"angle\":12.5,\"symbolId\":3}";
        std::optional<AnnotationElement> whole = AnnotationElement::FromJson(text);
        // The full read sets the measure. Where it refuses the anchor, both sides must be empty,
        // so leaving the anchor out does not mean accepting a malformed one. Where it accepts, the
        // two results may differ in the anchor alone.
        if (whole)
            whole->anchor = {};
        EXPECT_EQ(AnnotationElement::FromJson(text, ElementParts::AllButAnchor), whole) << text;
    }
    EXPECT_EQ(ElementIn(ElementValue(c_element), ElementParts::AllButAnchor)->anchor, (WKSPoint{0, 0}));
}

TEST(AnnotationExtension, RefusesATextThatIsNone) {
    // Unlike an element, a broken extension throws. An empty object is no error and leaves the
    // defaults.
    EXPECT_THROW(AnnotationExtension::FromJson("not json"), Error);
    EXPECT_THROW(AnnotationExtension::FromJson(R"({"referenceScale": "big"})"), Error);
    EXPECT_EQ(AnnotationExtension::FromJson("{}"), AnnotationExtension());
}

TEST(AnnotationFields, AreAddedWhereMissingAndMarkedRequired) {
    const Fields fields = WithAnnotationFields({{.name = "OBJECTID", .type = FieldType::Oid},
                                                {.name = "Status", .type = FieldType::SmallInteger},
                                                {.name = "extra", .type = FieldType::Text}});
    // Status is in the list already, so of the N annotation fields N - 1 are appended to the three
    // given. The given fields keep their places, and the first one added lands at index 3.
    ASSERT_EQ(fields.Count(), 3 + AnnotationFields().Count() - 1);
    EXPECT_TRUE(fields[1].required);
    EXPECT_FALSE(fields[2].required);
    EXPECT_EQ(fields[3].name, "FeatureID");
    EXPECT_EQ(AnnotationDomainOf("bold"), "BooleanSymbolValue");
    EXPECT_EQ(AnnotationDomainOf("TextString"), "");
}

// DejaVu Sans has 2048 units to the em, an ascender of 1901 and a descender of -483; its digits advance 1303 units and
// its space 651.
TEST(TextExtent, SumsTheUnhintedAdvancesOfTheFont) {
    const TextExtent extent = MeasureText("10 01", "DejaVu Sans");
    // Four digits and a space come to 4 x 1303 + 651 = 5863 units, about 2.863 em, with one
    // percent of leeway.
    EXPECT_NEAR(extent.width, (4 * 1303 + 651) / 2048.0, 0.01 * extent.width);
    EXPECT_NEAR(extent.ascender, 1901 / 2048.0, 1e-9);
    EXPECT_NEAR(extent.descender, -483 / 2048.0, 1e-9);
    EXPECT_EQ(MeasureText("", "DejaVu Sans").width, 0);
    // A name that the machine lacks gets the best match, and bold is wider.
    EXPECT_GT(MeasureText("10", "No Such Font Anywhere").width, 0);
    EXPECT_GT(MeasureText("10", "DejaVu Sans", true).width, MeasureText("10", "DejaVu Sans").width);
    EXPECT_THAT(FontFileFor("DejaVu Sans", true, false), testing::HasSubstr("DejaVuSans-Bold"));
}

TEST(TextExtent, PlacesTheBoxAboutTheAnchorByTheAlignments) {
    const TextExtent extent{.width = 2, .ascender = 0.75, .descender = -0.25};
    // 10 points at 1:7200 are 0.0254 m x 1000 = 25.4 m to the em.
    const double em = EmInMapUnits(10, 7200, 1);
    EXPECT_NEAR(em, 25.4, 1e-9);
    // Each box is relative to the anchor, for an em of 1: the text is 2 wide and 0.75 + 0.25 = 1
    // high. Baseline leaves the descender below the anchor, Center halves the full height, and
    // Full places the box as Left does.
    struct Case {
        HorizontalAlignment horizontal;
        VerticalAlignment vertical;
        WKSEnvelope box;
    } const cases[] = {
        {HorizontalAlignment::Left, VerticalAlignment::Baseline, {0, -0.25, 2, 0.75}},
        {HorizontalAlignment::Center, VerticalAlignment::Center, {-1, -0.5, 1, 0.5}},
        {HorizontalAlignment::Right, VerticalAlignment::Top, {-2, -1, 0, 0}},
        {HorizontalAlignment::Full, VerticalAlignment::Bottom, {0, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        const WKSEnvelope box = TextOutline(extent, 1, {100, 200}, 0, c.horizontal, c.vertical).Envelope();
        EXPECT_NEAR(box.xMin, 100 + c.box.xMin, 1e-9);
        EXPECT_NEAR(box.yMin, 200 + c.box.yMin, 1e-9);
        EXPECT_NEAR(box.xMax, 100 + c.box.xMax, 1e-9);
        EXPECT_NEAR(box.yMax, 200 + c.box.yMax, 1e-9);
    }
    // Turned a quarter anticlockwise, the text runs up from the anchor.
    const WKSEnvelope turned =
        TextOutline(extent, em, {0, 0}, 90, HorizontalAlignment::Left, VerticalAlignment::Bottom).Envelope();
    // The width of 2 em now runs up to 2 x 25.4 = 50.8, and the height of 1 em lies left of the
    // anchor, as far as x = -25.4.
    EXPECT_NEAR(turned.yMax, 2 * em, 1e-6);
    EXPECT_NEAR(turned.xMin, -em, 1e-6);
    EXPECT_NEAR(turned.xMax, 0, 1e-6);
}

}  // namespace
}  // namespace kessaline
