/*
 * Appends annotation feature classes into new and existing ones and checks the merged classes,
 * symbols, texts, subtypes, fields and scale. Most tests start from MakeStreetsAndRivers, which
 * writes two inputs that differ in scale, classes and the type of NAME; the expected ids, sizes
 * and numbered names follow from those values. ExtensionOfClass reads the output's classes and
 * symbols, while ReadGrid and ReadColumn read its rows. Further tests cover a PostgreSQL output, a
 * class laid out as another program's, refused inputs and a cancelled run, after which the output
 * must be absent or as it was before.
 */
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "tools/annotation/annotation_fixture.h"

namespace kessaline {
namespace {

using AppendAnnotation = ToolTest;

// Text here, while the rivers class has a NAME of integers: the two cannot share a column, so an
// output of both gets NAME and NAME_1.
const Field c_name{.name = "NAME", .type = FieldType::Text, .length = 40};

/// Streets at 1:2000 with two classes and their symbols, and rivers at 1:1000 without classes, whose NAME is a number.
void MakeStreetsAndRivers(StringView workspace) {
    // The symbol ids run against the order of the classes: Major uses symbol 1 and Minor symbol 0.
    // Pairing classes and symbols by position would therefore give Major the small symbol, and the
    // tests would notice.
    const AnnotationExtension streets{
        .referenceScale = 2000,
        .classes = {{.id = 0, .name = "Major", .symbolId = 1}, {.id = 1, .name = "Minor", .symbolId = 0}},
        .symbols = {{.id = 0, .name = "Small", .size = 8}, {.id = 1, .name = "Large", .size = 10}}};
    // Nowhere has neither a class id nor a value for NAME, so it covers both a null class and a
    // null extra field.
    MakeAnnotationClass(
        Format("{}/Streets", workspace), streets,
        {{.element = {.text = "High Street", .anchor = {0, 0}, .symbolId = 1},
          .classId = 0,
          .status = 1,
          .extra = {"a"}},
         {.element = {.text = "Mill Lane", .anchor = {10, 0}, .symbolId = 0}, .classId = 1, .extra = {"b"}},
         {.element = {.text = "Nowhere", .anchor = {20, 0}, .symbolId = 0}, .classId = null}},
        {c_name});
    // Lost has no shape, so of the five texts in both inputs four reach an output. There is no
    // class list here, though the texts carry the id 0; the output gets a class rivers_Default for
    // them.
    MakeAnnotationClass(Format("{}/rivers", workspace), {.referenceScale = 1000},
                        {{.element = {.text = "Avon", .anchor = {0, 50}}, .classId = 0, .extra = {7}},
                         {.element = {.text = "Lost", .anchor = {0, 60}}, .classId = 0, .withShape = false}},
                        {{.name = "NAME", .type = FieldType::Integer}});
}

TEST_F(AppendAnnotation, CreatesAClassForEachInputClassWithItsSymbolsAtTheOutputScale) {
    for (const String workspace : {"anno.gpkg", "anno.gdb"}) {
        MakeStreetsAndRivers(workspace);
        const String output = workspace + "/all";
        const ToolResult result =
            Run("AppendAnnotationFeatureClasses", {workspace + "/Streets;" + workspace + "/rivers", output, "1000"});
        // The text without a shape is left out, and said to be: as warnings, since the run succeeds.
        EXPECT_TRUE(result.Warned(278)) << result.Log();
        EXPECT_TRUE(result.Warned(16)) << result.Log();
        const AnnotationExtension extension = ExtensionOfClass(output);
        EXPECT_EQ(extension.referenceScale, 1000);
        ASSERT_EQ(extension.classes.size(), 3) << workspace;
        EXPECT_EQ(extension.classes[0].name, "Streets_Major");
        EXPECT_EQ(extension.classes[1].name, "Streets_Minor");
        EXPECT_EQ(extension.classes[2].name, "rivers_Default");
        ASSERT_EQ(extension.symbols.size(), 3);
        EXPECT_EQ(extension.symbols[0].name, "Streets_Small");
        // Half the scale, twice the size: the text covers as much ground as before.
        EXPECT_EQ(extension.symbols[0].size, 16);
        EXPECT_EQ(extension.symbols[1].size, 20);
        // Ties the two lists together by id: Major must still point to the large symbol, which is
        // at index 1 of the merged list with size 10 * 2000 / 1000 = 20.
        EXPECT_EQ(extension.classes[0].symbolId, extension.symbols[1].id);
        // A NAME of another type is kept apart; a class id that is null goes to the class of id 0.
        EXPECT_EQ(ReadGrid(output, "TextString, AnnotationClassID, Status, NAME, NAME_1"),
                  (Grid{{"High Street", 0, 1, "a", null},
                        {"Mill Lane", 1, 0, "b", null},
                        {"Nowhere", 0, 0, null, null},
                        {"Avon", 2, 0, null, 7}}))
            << workspace;
        const TablePtr table = OpenTable(output);
        EXPECT_EQ(table->Schema().subtypes.field, "AnnotationClassID");
        EXPECT_EQ(table->Schema().subtypes.subtypes.size(), 3);
        StringArray indexes;
        for (const TableIndex& index : table->Indexes())
            indexes.push_back(index.name);
        // A .gdb cannot hold an index of a name as long as the first.
        EXPECT_THAT(indexes, testing::Contains("Status_Index")) << workspace;
        // Compares presence with the kind of workspace, so the check fails both when the
        // GeoPackage lacks the index and when the .gdb has it.
        EXPECT_EQ(FindNoCase(indexes, "AnnoClassID_Index").has_value(), workspace == "anno.gpkg") << workspace;
    }
}

TEST_F(AppendAnnotation, OneClassOnlyPutsEveryTextIntoTheDefaultClass) {
    MakeStreetsAndRivers("anno.gpkg");
    Run("AppendAnnotationFeatureClasses",
        {"anno.gpkg/Streets;anno.gpkg/rivers", "anno.gpkg/one", "1000", "ONE_CLASS_ONLY"});
    const AnnotationExtension extension = ExtensionOfClass("anno.gpkg/one");
    ASSERT_EQ(extension.classes.size(), 1);
    EXPECT_EQ(extension.classes[0].name, "Default");
    // The single class takes the first symbol of the list, and the other two are carried over
    // although no class refers to them.
    EXPECT_EQ(extension.classes[0].symbolId, extension.symbols.front().id);
    EXPECT_EQ(extension.symbols.size(), 3);
    // Four rows, since Lost is left out, and all with id 0, even Mill Lane, which had class 1 in
    // its input. With one class there are no subtypes to tell apart, so no subtype field is set.
    EXPECT_EQ(ReadColumn("anno.gpkg/one", "AnnotationClassID"), (Values{0, 0, 0, 0}));
    EXPECT_FALSE(OpenTable("anno.gpkg/one")->Schema().subtypes.HasField());
}

TEST_F(AppendAnnotation, AppendsIntoAnExistingClassWithNumberedNamesAndItsOwnScale) {
    MakeStreetsAndRivers("anno.gpkg");
    Run("AppendAnnotationFeatureClasses", {"anno.gpkg/Streets", "anno.gpkg/all", "2000"});
    // No scale is given, so it is taken from the existing output: 2000. Streets has that scale
    // too, which is why its small symbol keeps the size 8 when it is added again.
    const ToolResult again =
        Run("AppendAnnotationFeatureClasses", {"anno.gpkg/Streets;anno.gpkg/rivers", "anno.gpkg/all"});
    EXPECT_EQ(again["reference_scale"].value.Text(), "2000");
    const AnnotationExtension extension = ExtensionOfClass("anno.gpkg/all");
    StringArray names;
    for (const AnnotationSubclass& own : extension.classes)
        names.push_back(own.name);
    // A name that is taken gets a number and a free one does not: the second Streets_Major becomes
    // Streets_Major_1, while rivers_Default stays as it is.
    EXPECT_EQ(names,
              (StringArray{"Streets_Major", "Streets_Minor", "Streets_Major_1", "Streets_Minor_1", "rivers_Default"}));
    EXPECT_EQ(extension.symbols[2].name, "Streets_Small_1");
    EXPECT_EQ(extension.symbols[2].size, 8);
    // The first three rows come from the first run. In the second the new classes follow the two
    // that are there: Major becomes 2, Minor 3 and rivers 4. The null class of Nowhere means id 0
    // of its own input, so it becomes 2 here and not 0.
    EXPECT_EQ(ReadColumn("anno.gpkg/all", "AnnotationClassID"), (Values{0, 1, 0, 2, 3, 2, 4}));
    EXPECT_EQ(ReadColumn("anno.gpkg/all", "NAME_1"), (Values{null, null, null, null, null, null, 7}));
    EXPECT_EQ(OpenTable("anno.gpkg/all")->Schema().subtypes.subtypes.size(), 5);
}

TEST_F(AppendAnnotation, ADatabaseKeepsTheClassAndOthersReadItsTexts) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    MakeStreetsAndRivers("db.brv");
    Run("AppendAnnotationFeatureClasses", {"db.brv/Streets;db.brv/rivers", "db.brv/names", "1000"});
    EXPECT_EQ(ExtensionOfClass("db.brv/names").classes.size(), 3);
    EXPECT_EQ(OpenTable("db.brv/names")->Schema().featureType, FeatureType::Annotation);
    // Closes our own side first, so that what GDAL reads next comes from the database through a
    // connection of its own.
    CloseAllWorkspaces();
    std::vector<String> texts;
    for (const PeerFeature& feature : ReadFeaturesWithGdal(
             Format("PG:host={} port=5432 dbname={} user={} tables={}.names", TestDatabase::ServerFolder(),
                    database.Database(), database.User(), database.User()))) {
        texts.push_back(feature.fields.at("textstring"));
        EXPECT_THAT(feature.wkt, testing::HasSubstr("POLYGON"));
    }
    EXPECT_THAT(texts, testing::UnorderedElementsAre("High Street", "Mill Lane", "Nowhere", "Avon"));
    // A column of the class's own that no input gives takes what the database computes for it.
    database.Sql(Format("ALTER TABLE {}.names ADD COLUMN added timestamptz NOT NULL DEFAULT now()", database.User()));
    Run("AppendAnnotationFeatureClasses", {"db.brv/rivers", "db.brv/names"});
    EXPECT_EQ(
        database.Sql(Format("SELECT count(*) FROM {}.names WHERE added > now() - interval '1 hour'", database.User())),
        "5");
}

TEST_F(AppendAnnotation, AnotherProgramsClassIsReadFromItsFieldsAndShape) {
    // Its elements and extension are closed to us: a blob that is no element of ours, and no extension.
    TableSchema schema{.fields = AnnotationFields(), .geometry = {.type = GeometryType::Polygon}};
    schema.featureType = FeatureType::Annotation;
    TableWriter writer("anno.gdb/theirs", schema);
    Row row = writer.NewRow();
    const auto at = [&](StringView name) { return *writer.PositionOf(*schema.fields.Find(name)); };
    // These four bytes are no element that we can read, so the text and the angle have to come
    // from the plain fields set below, and the place from the shape.
    row[at("Element")] = Blob{0xD0, 0xCF, 0x11, 0xE0};
    row[at("TextString")] = "Weir";
    row[at("Angle")] = 15.0;
    row[at("AnnotationClassID")] = 0;
    row.shape = FromWkt("POLYGON ((3 4, 3 5, 8 5, 8 4, 3 4))");
    writer.Insert(std::move(row));
    writer.Commit();
    CloseAllWorkspaces();
    // Ends the test here if the table does not count as annotation, since the runs below would
    // then fail for another reason.
    ASSERT_TRUE(IsAnnotation(OpenTable("anno.gdb/theirs")->Schema()));

    Run("AppendAnnotationFeatureClasses", {"anno.gdb/theirs", "anno.gdb/ours", "1000"});
    EXPECT_EQ(ReadGrid("anno.gdb/ours", "TextString, Angle, AnnotationClassID"), (Grid{{"Weir", 15, 0}}));
    EXPECT_EQ(ExtensionOfClass("anno.gdb/ours").classes.at(0).name, "theirs_Default");
    // The condition is evaluated first and fills `row`, whose earlier content was moved into the
    // writer, before the branch reads the element from it.
    const std::optional<AnnotationElement> element = ElementIn(
        OpenTable("anno.gdb/ours")->Search()->Next(row) ? row[*OpenTable("anno.gdb/ours")->GetFields().Find("Element")]
                                                        : Variant());
    ASSERT_TRUE(element);
    EXPECT_EQ(element->text, "Weir");
    EXPECT_EQ(element->angle, 15);
    // What cannot be read whole cannot be written either.
    EXPECT_EQ(Try("UpdateAnnotationFeatureClass", {"anno.gdb/theirs"}).ErrorId(), 430);
}

TEST_F(AppendAnnotation, BadInputIsRefusedAndNothingIsMadeOrChanged) {
    MakeStreetsAndRivers("anno.gpkg");
    MakeStreetsAndRivers("other.gpkg");
    MakeFeatures("anno.gpkg/plain", "name TEXT", {{"POINT (0 0)", "a"}});
    Run("AppendAnnotationFeatureClasses", {"anno.gpkg/Streets", "anno.gpkg/two", "2000"});
    // Feature-linked annotation: to parcels, to roads, to parcels but placed otherwise; an output without classes.
    const TestText text{.element = {.text = "7", .anchor = {0, 0}}, .classId = 0};
    MakeAnnotationClass("anno.gpkg/numbers", {.linkedClass = "parcels", .classes = {{.id = 0, .name = "Numbers"}}},
                        {text});
    MakeAnnotationClass("anno.gpkg/widths", {.linkedClass = "roads", .classes = {{.id = 0, .name = "Widths"}}}, {text});
    MakeAnnotationClass("anno.gpkg/areas",
                        {.placement = "maplex", .linkedClass = "parcels", .classes = {{.id = 0, .name = "Areas"}}},
                        {text});
    MakeAnnotationClass("anno.gpkg/empty", {.referenceScale = 1000}, {});
    // A "#" skips the scale so that the fourth parameter can be given. ONE_CLASS_ONLY is refused
    // both for an output that has several classes and for one that has none, with a different
    // error for each.
    const struct {
        StringArray values;
        int error;
    } cases[] = {
        {{"anno.gpkg/Streets;anno.gpkg/plain", "anno.gpkg/out", "1000"}, 85},
        {{"anno.gpkg/Streets;anno.gpkg/Streets", "anno.gpkg/out", "1000"}, 662},
        {{"anno.gpkg/Streets;anno.gpkg/missing", "anno.gpkg/out", "1000"}, 110},
        {{"anno.gpkg/Streets", "anno.gpkg/Streets", "1000"}, 312},
        {{"anno.gpkg/Streets", "anno.gpkg/out", "0"}, 532},
        {{"anno.gpkg/Streets;other.gpkg/rivers", "anno.gpkg/out", "1000"}, 351},
        {{"anno.gpkg/Streets", "other.gpkg/out", "1000"}, 550},
        {{"anno.gpkg/rivers", "anno.gpkg/two", "#", "ONE_CLASS_ONLY"}, 547},
        {{"anno.gpkg/rivers", "anno.gpkg/empty", "#", "ONE_CLASS_ONLY"}, 548},
        {{"anno.gpkg/numbers;anno.gpkg/widths", "anno.gpkg/out", "1000"}, 19},
        {{"anno.gpkg/numbers;anno.gpkg/areas", "anno.gpkg/out", "1000"}, 549},
        {{"anno.gpkg/numbers", "anno.gpkg/two"}, 14},
        {{"anno.gpkg/areas", "anno.gpkg/numbers"}, 545},
    };
    const String before = FieldNames("anno.gpkg/two");
    // Looks for the outputs after each case, so that a refusal that comes too late is found at the
    // case that caused it, before a leftover output can disturb the next one.
    for (const auto& c : cases) {
        EXPECT_EQ(Try("AppendAnnotationFeatureClasses", c.values).ErrorId(), c.error) << Join(c.values, " ");
        EXPECT_FALSE(DatasetExists("anno.gpkg/out"));
        EXPECT_FALSE(DatasetExists("other.gpkg/out"));
    }
    EXPECT_EQ(FieldNames("anno.gpkg/two"), before);
    EXPECT_EQ(ExtensionOfClass("anno.gpkg/two").classes.size(), 2);
    // The refusal names the input at fault, not the whole list.
    EXPECT_THAT(
        Try("AppendAnnotationFeatureClasses", {"anno.gpkg/Streets;anno.gpkg/plain", "anno.gpkg/out"}).ErrorText(),
        testing::StartsWith("anno.gpkg/plain is no annotation feature class."));
    // Another input stands between the two mentions of rivers, so the check for repeats must not
    // be limited to neighbours in the list.
    EXPECT_THAT(
        Try("AppendAnnotationFeatureClasses", {"anno.gpkg/rivers;anno.gpkg/Streets;anno.gpkg/rivers", "anno.gpkg/out"})
            .ErrorText(),
        testing::StartsWith("anno.gpkg/rivers is given more than once."));
}

TEST_F(AppendAnnotation, InputsOfTwoFeatureDatasetsOrCoordinateSystemsAreRefused) {
    Run("CreateFileGDB", {".", "anno"});
    for (const char* dataset : {"north", "south"})
        Run("CreateFeatureDataset", {"anno.gdb", dataset, "EPSG:32633"});
    const TestText text{.element = {.text = "7", .anchor = {0, 0}}, .classId = 0};
    const AnnotationExtension extension{.referenceScale = 1000, .classes = {{.id = 0, .name = "Numbers"}}};
    // Shared by both feature datasets and the classes in them, so that error 18 is about the
    // datasets alone. The pair in the GeoPackage lies in no dataset and differs in its coordinate
    // system, which gives 546.
    const SpatialReference utm = SpatialReference::FromEpsg(32633);
    MakeAnnotationClass("anno.gdb/north/a", extension, {text}, {}, utm);
    MakeAnnotationClass("anno.gdb/south/b", extension, {text}, {}, utm);
    MakeAnnotationClass("anno.gpkg/utm", extension, {text}, {}, utm);
    MakeAnnotationClass("anno.gpkg/lonlat", extension, {text}, {}, SpatialReference::FromEpsg(4326));
    EXPECT_EQ(
        Try("AppendAnnotationFeatureClasses", {"anno.gdb/north/a;anno.gdb/south/b", "anno.gdb/out", "1000"}).ErrorId(),
        18);
    EXPECT_EQ(
        Try("AppendAnnotationFeatureClasses", {"anno.gpkg/utm;anno.gpkg/lonlat", "anno.gpkg/out", "1000"}).ErrorId(),
        546);
    EXPECT_FALSE(DatasetExists("anno.gdb/out"));
    EXPECT_FALSE(DatasetExists("anno.gpkg/out"));
}

TEST_F(AppendAnnotation, ACancelledRunMakesNothingAndChangesNothing) {
    MakeStreetsAndRivers("anno.gpkg");
    Run("AppendAnnotationFeatureClasses", {"anno.gpkg/Streets", "anno.gpkg/two", "2000"});
    const AnnotationExtension before = ExtensionOfClass("anno.gpkg/two");
    // The first output would be new and the second exists, so one run is stopped that would make a
    // class and one that would add to a class. The three rows counted at the end are the texts of
    // Streets from the run before.
    for (const String output : {"anno.gpkg/out", "anno.gpkg/two"}) {
        ProgressLog cancel;
        cancel.stopAt = 0;
        EXPECT_EQ(Try("AppendAnnotationFeatureClasses", {"anno.gpkg/Streets;anno.gpkg/rivers", output, "1000"}, &cancel)
                      .status,
                  E_ABORT);
    }
    EXPECT_FALSE(DatasetExists("anno.gpkg/out"));
    EXPECT_EQ(ExtensionOfClass("anno.gpkg/two"), before);
    EXPECT_EQ(OpenTable("anno.gpkg/two")->Count(), 3);
}

}  // namespace
}  // namespace kessaline
