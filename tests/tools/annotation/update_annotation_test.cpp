/*
 * Runs UpdateAnnotationFeatureClass on annotation classes that lack fields, indexes or subtypes,
 * and checks what the tool adds, what it refuses and what it leaves alone after an error. Most
 * tests start from MakeOldAnnotation, whose three rows cover a placed class with a known symbol,
 * unknown ids, and no element. The class is then read back through OpenTable, FieldNames and
 * ReadGrid. Refusals are tested by taking a snapshot, calling Try for the error id, and comparing
 * with the snapshot afterwards.
 */
#include "host/data/annotation/annotation_class.h"
#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/table_writer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using UpdateAnnotation = ToolTest;

/// An annotation class of an older schema: only some of the fields, no Default class, two classes of its own.
void MakeOldAnnotation(const String& path, FieldType statusType = FieldType::SmallInteger, int textLength = 255) {
    // The symbols stand with id 2 before id 1, so taking the first in the list and taking the
    // least id give different answers; the first test expects 1.
    AnnotationExtension extension{
        .classes = {{.id = 3, .name = "Streets"}, {.id = 5, .name = "Rivers"}},
        .symbols = {{.id = 2, .name = "Blue", .size = 8, .bold = true}, {.id = 1, .name = "Plain"}}};
    // TextString is declared but no row below is given a value for it, so a text read from that
    // field later came from the element. Its length decides which elements can be populated.
    TableSchema schema{.fields = {{.name = "Element", .type = FieldType::Blob},
                                  {.name = "TextString", .type = FieldType::Text, .length = textLength},
                                  {.name = "AnnotationClassID", .type = FieldType::Integer},
                                  {.name = "Status", .type = statusType}},
                       .geometry = {.type = GeometryType::Polygon}};
    schema.featureType = FeatureType::Annotation;
    schema.annotation = extension.ToJson();
    TableWriter writer(path, schema);
    const auto insert = [&](Variant element, Variant classId, Variant status) {
        Row row = writer.NewRow();
        // The numbers count the schema's fields from 0 (Element 0, AnnotationClassID 2, Status 3),
        // and PositionOf turns them into places in the row. Reordering the fields above means
        // changing these numbers too.
        row[*writer.PositionOf(0)] = std::move(element);
        row[*writer.PositionOf(2)] = std::move(classId);
        row[*writer.PositionOf(3)] = std::move(status);
        row.shape = FromWkt("POLYGON ((0 0, 0 1, 4 1, 4 0, 0 0))");
        writer.Insert(std::move(row));
    };
    const Variant unplaced = statusType == FieldType::Text ? Variant("1") : Variant(1);
    // The first row names class 5 and symbol 2, which both exist. The second names symbol 7 and
    // class 99, which do not, and the third has no element or class at all. The tests' expected
    // grids follow this order.
    insert(ElementValue({.text = "Elm Street", .anchor = {0, 0}, .angle = 10, .symbolId = 2}), 5, unplaced);
    insert(ElementValue({.text = "Oak Lane", .symbolId = 7}), 99, null);
    insert(null, null, 4);
    writer.Commit();
    CloseAllWorkspaces();
}

// Only the path is passed, yet the rows are filled, so populating is what the tool does by
// default. Class and status are reset even where a row has no element: the third row goes from
// null and 4 to 3 and 0, while its text, size, bold and angle stay null.
TEST_F(UpdateAnnotation, AddsTheSchemaAndFillsEveryFeaturesFields) {
    for (const String workspace : {"anno.gpkg", "anno.gdb"}) {
        const String path = workspace + "/old";
        MakeOldAnnotation(path);
        const ToolResult result = Run("UpdateAnnotationFeatureClass", {path});
        EXPECT_EQ(result.Output("out_features"), path);
        const TablePtr table = OpenTable(path);
        for (const Field& required : AnnotationFields())
            EXPECT_TRUE(table->GetFields().Find(required.name)) << workspace << " " << required.name;
        const AnnotationExtension extension = AnnotationExtension::FromJson(table->Schema().annotation);
        // An assertion that stops the test, since the next check indexes the list.
        ASSERT_EQ(extension.classes.size(), 2);
        // The first class takes the symbol of the least id.
        EXPECT_EQ(extension.classes[0].symbolId, 1);
        // The class ids double as subtype codes, with the first class, 3, as the default.
        EXPECT_EQ(table->Schema().subtypes.field, "AnnotationClassID");
        EXPECT_EQ(table->Schema().subtypes.defaultCode, 3);
        StringArray indexes;
        for (const TableIndex& index : table->Indexes())
            indexes.push_back(index.name);
        // A .gdb cannot hold an index of a name as long as the first.
        EXPECT_THAT(indexes, testing::Contains("Status_Index")) << workspace;
        // AnnoClassID_Index has 17 characters against 12 for Status_Index, so it is expected in
        // the .gpkg and must be absent from the .gdb.
        EXPECT_EQ(FindNoCase(indexes, "AnnoClassID_Index").has_value(), workspace == "anno.gpkg") << workspace;
        // Every feature is placed in the first class, also one of another class that was unplaced; the fields follow
        // the element and its symbol.
        EXPECT_EQ(ReadGrid(path, "AnnotationClassID, Status, TextString, FontSize, Bold, Angle"),
                  (Grid{{3, 0, "Elm Street", 8, 1, 10}, {3, 0, "Oak Lane", 10, 0, 0}, {3, 0, null, null, null, null}}))
            << workspace;
    }
}

// The class has all the annotation fields from the start but an extension without classes. The
// Status of 7 shows that rows are left alone, as a populating run would set it to 0.
TEST_F(UpdateAnnotation, DoNotPopulateLeavesTheRowsAndAClassWithoutClassesGetsDefault) {
    TableSchema schema{.fields = AnnotationFields(), .geometry = {.type = GeometryType::Polygon}};
    schema.featureType = FeatureType::Annotation;
    schema.annotation = AnnotationExtension().ToJson();
    TableWriter writer("anno.gpkg/bare", schema);
    Row row = writer.NewRow();
    row[*writer.PositionOf(*AnnotationFields().Find("Status"))] = 7;
    row.shape = FromWkt("POLYGON ((0 0, 0 1, 4 1, 4 0, 0 0))");
    writer.Insert(std::move(row));
    writer.Commit();
    CloseAllWorkspaces();
    Run("UpdateAnnotationFeatureClass", {"anno.gpkg/bare", "DO_NOT_POPULATE"});
    const TablePtr table = OpenTable("anno.gpkg/bare");
    const AnnotationExtension extension = AnnotationExtension::FromJson(table->Schema().annotation);
    ASSERT_EQ(extension.classes.size(), 1);
    EXPECT_EQ(extension.classes[0].name, "Default");
    EXPECT_FALSE(table->Schema().subtypes.HasField());
    EXPECT_EQ(ReadColumn("anno.gpkg/bare", "Status"), (Values{7}));
}

// Each case fails for its own reason: a Status field of type text, a feature class that is not
// annotation, a shapefile, and a class that has a subtype field already.
TEST_F(UpdateAnnotation, BadInputIsRefusedAndChangesNothing) {
    MakeOldAnnotation("anno.gpkg/texts", FieldType::Text);
    MakeFeatures("anno.gpkg/plain", "name TEXT", {{"POINT (0 0)", "a"}});
    MakeFeatures("plain.shp", "name TEXT", {{"POINT (0 0)", "a"}});
    MakeOldAnnotation("anno.gpkg/typed");
    // Makes AnnotationClassID the subtype field beforehand, with the code 3 that the tool would
    // otherwise set up itself.
    Run("SetSubtypeField", {"anno.gpkg/typed", "AnnotationClassID"});
    Run("AddSubtype", {"anno.gpkg/typed", "3", "Streets"});
    const struct {
        const char* path;
        int error;
    } cases[] = {{"anno.gpkg/texts", 56}, {"anno.gpkg/plain", 430}, {"plain.shp", 15}, {"anno.gpkg/typed", 76}};
    for (const auto& c : cases) {
        const String before = FieldNames(c.path);
        EXPECT_EQ(Try("UpdateAnnotationFeatureClass", {c.path}).ErrorId(), c.error) << c.path;
        EXPECT_EQ(FieldNames(c.path), before) << c.path;
    }
}

// The failure comes from a row's value and not from the schema, so fields, extension, subtypes,
// indexes and rows must all return to what they were.
TEST_F(UpdateAnnotation, AFeatureThatCannotBePopulatedUndoesTheWholeRun) {
    // The first feature's text fits a text field of 10 characters, the second's does not.
    for (const String workspace : {"anno.gpkg", "anno.gdb"}) {
        const String path = workspace + "/old";
        // "Elm Street" has exactly 10 characters and fits.
        MakeOldAnnotation(path, FieldType::SmallInteger, 10);
        {
            // The inner block ends the edit session before the workspaces are closed below.
            AutoEditSession edit(OpenTable(path));
            // Row 2 held "Oak Lane"; the new text has 15 characters, 5 more than TextString takes.
            edit.SetValue(2, edit.GetTable().FieldIndex("Element"), ElementValue({.text = "Chestnut Avenue"}));
            edit.Commit();
        }
        CloseAllWorkspaces();
        // These snapshots are taken after the edit, so they describe the class just as the tool
        // finds it.
        const String fields = FieldNames(path);
        const String extension = OpenTable(path)->Schema().annotation;
        const Grid rows = ReadGrid(path, "AnnotationClassID, Status, TextString");
        const size_t indexes = OpenTable(path)->Indexes().size();
        EXPECT_EQ(Try("UpdateAnnotationFeatureClass", {path, "POPULATE"}).ErrorId(), 526) << workspace;
        EXPECT_EQ(FieldNames(path), fields) << workspace;
        EXPECT_EQ(OpenTable(path)->Schema().annotation, extension) << workspace;
        EXPECT_FALSE(OpenTable(path)->Schema().subtypes.HasField()) << workspace;
        EXPECT_EQ(OpenTable(path)->Indexes().size(), indexes) << workspace;
        EXPECT_EQ(ReadGrid(path, "AnnotationClassID, Status, TextString"), rows) << workspace;
        // Nothing of the failed run holds the class: its schema can be brought up to date at once.
        Run("UpdateAnnotationFeatureClass", {path, "DO_NOT_POPULATE"});
        // The long text is still in row 2, but without populating it is never written to
        // TextString, so the schema changes and the rows do not.
        EXPECT_NE(FieldNames(path), fields) << workspace;
        EXPECT_EQ(ReadGrid(path, "AnnotationClassID, Status, TextString"), rows) << workspace;
    }
}

// With POPULATE the run is refused before any field is added; the same class then accepts the
// schema change alone.
TEST_F(UpdateAnnotation, AVersionedClassGetsItsSchemaButIsNotPopulated) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    MakeOldAnnotation("db.brv/old");
    Run("RegisterAsVersioned", {"db.brv/old"});
    const String before = FieldNames("db.brv/old");
    EXPECT_EQ(Try("UpdateAnnotationFeatureClass", {"db.brv/old", "POPULATE"}).ErrorId(), 527);
    EXPECT_EQ(FieldNames("db.brv/old"), before);
    Run("UpdateAnnotationFeatureClass", {"db.brv/old", "DO_NOT_POPULATE"});
    EXPECT_NE(FieldNames("db.brv/old"), before);
}

}  // namespace
}  // namespace kessaline
