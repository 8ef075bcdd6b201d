/*
 * Writes tables and workspaces with our own code, then checks them from the other side, by running
 * GDAL's command-line programs or opening them through GDAL's C++ API, and also reads back with
 * our code what GDAL wrote. The tests share a fixture whose helpers run a command, list indexes
 * and datasets, and cut single elements out of the XML definitions in a geodatabase's catalogue. A
 * typical test makes features, commits an edit session and then compares what our readers and
 * GDAL's report. Order matters: an edit counts once committed, and workspaces are closed before
 * some checks so that what follows opens them again. One test needs no fixture, as it maps message
 * texts to message texts.
 */
#include <future>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "host/data/edit_session.h"
#include "host/data/joined_commits.h"
#include "host/data/library_words.h"
#include "host/data/rules/attachments.h"
#include "host/data/workspace_kinds.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// GoogleTest builds a new fixture object for each test, so tests can use the same names, such as
// t.gdb, without meeting one another's files. The helpers are static because they work on relative
// paths and need nothing from the object.
class ThroughGdal : public testing::Test {
protected:
    /// All that one of GDAL's programs prints; it must succeed without a warning.
    static String Shell(const String& command) {
        // Both output streams go into one file, since GDAL's programs print warnings to stderr and
        // may still exit with 0. The file is overwritten by the next command, so a test that needs
        // an earlier output must keep the returned string.
        EXPECT_EQ(std::system((command + " > .output 2>&1").c_str()), 0) << command;
        const String output = ReadFile(".output");
        // These are plain substring checks on the whole output, so data that a test prints this
        // way must not itself contain "Warning" or "ERROR".
        EXPECT_THAT(output, testing::AllOf(Not(HasSubstr("Warning")), Not(HasSubstr("ERROR"))));
        return output;
    }

    // Gives the index names in the order that the table lists them. A spatial index appears as
    // "spatial" whatever its real name is, so expectations do not depend on how a format names it.
    static StringArray IndexNames(const String& path) {
        StringArray names;
        for (const TableIndex& index : OpenTable(path)->Indexes())
            names.push_back(index.spatial ? "spatial" : index.name);
        return names;
    }

    // Names come back sorted, so tests can compare with ElementsAre without relying on the order
    // in which a workspace lists its datasets. A dataset in a group shows with its path, as in
    // "traffic/roads".
    static StringArray Entries(const String& path) {
        StringArray names;
        for (const DatasetEntry& entry : OpenWorkspace(path)->List())
            names.push_back(entry.name);
        std::ranges::sort(names);
        return names;
    }

    /// The definition that the catalogue of t.gdb keeps of an item.
    static String DefinitionOf(StringView item) {
        // The name is put between single quotes as it stands, so it must contain none itself. The
        // result is the program's whole output, in which ElementAfter then searches.
        return Shell(Format("ogrinfo -ro t.gdb -sql \"SELECT Definition FROM GDB_Items WHERE Name = '{}'\"", item));
    }

    /// The text of the first element `<name>` after `from` in a definition.
    static String ElementAfter(const String& definition, StringView from, StringView name) {
        // A miss at any step carries npos through to the last line, which then gives an empty
        // string. With from "<Name>g</Name>" and name "FieldType", the text
        // "<Name>g</Name><FieldType>abc</FieldType>" gives "abc". An empty from matches at 0, so
        // the search covers the whole definition.
        const size_t at = definition.find(from);
        // The tag is searched without its closing bracket so that an element with attributes is
        // found too. It also matches a longer element name that begins the same way, so the wanted
        // element must come first after from.
        const size_t open = at == String::npos ? at : definition.find(Format("<{}", name), at);
        const size_t text = open == String::npos ? open : definition.find('>', open);
        return text == String::npos ? String() : definition.substr(text + 1, definition.find('<', text) - text - 1);
    }

    /// The beginning that GDAL gives the tokens of a definition, as it spelled the type of the id field.
    static String TokenPrefix(const String& definition) {
        // Taking the beginning from the definition itself keeps the tests from fixing the spelling
        // that GDAL uses. If the type reads "abcFieldTypeOID", the result is "abc", and the other
        // field types are then expected to begin with "abc".
        const String oid = ElementAfter(definition, "<Name>OBJECTID</Name>", "FieldType");
        EXPECT_TRUE(oid.ends_with("FieldTypeOID")) << oid;
        return oid.substr(0, oid.size() - StringView("FieldTypeOID").size());
    }

    // Held as a member so that it exists before the test's body starts and is destroyed after the
    // body's local tables and sessions.
    Sandbox m_sandbox;
};

TEST_F(ThroughGdal, OtherProgramsReadWhatWeWrite) {
    // The second ring is a hole, and the heights differ between vertices, so lost rings, swapped
    // vertices or dropped Z values would show in the output.
    const char* wkt = "POLYGON Z ((0 0 0,0 9 1,9 9 2,9 0 3,0 0 0),(1 1 7,2 1 1,2 2 9,1 1 7))";
    // The first name is the table that we write and the second is what ogrinfo opens. They differ
    // for the geodatabase, where the table lies inside the workspace.
    for (const auto& [path, source] : {std::pair{"t.shp", "t.shp"}, {"t.gdb/t", "t.gdb"}, {"t.csv", "t.csv"}}) {
        AutoEditSession edit(MakeFeatures(path, {wkt}, SpatialReference::FromEpsg(32633)));
        // Text outside ASCII shows whether the encoding that we write is the one that GDAL assumes
        // when it reads the file.
        edit.SetValue(*edit.GetTable().SelectIds().begin(), edit.GetTable().FieldIndex("name"), "東京");
        edit.Commit();
        const String shown = Shell(Format("ogrinfo -al {}", source));
        EXPECT_THAT(shown, HasSubstr("name (String) = 東京\n  n (Integer) = 1"));
        // Spatial reference and rings can be looked for only where the format stores shapes, so
        // the table's schema decides instead of a list of formats.
        if (edit.GetTable().Schema().HasShapes()) {
            EXPECT_THAT(shown, testing::AllOf(HasSubstr("UTM zone 33N"), HasSubstr("0 0 0),(1 1 7,2 1 1")));
        }
    }
}

TEST_F(ThroughGdal, IndexesOfAShpFollowItsEditsAndItsName) {
    // The double quotes in the name test that it is quoted properly wherever it ends up while the
    // indexes are built.
    AutoEditSession indexing(MakeFeatures("my \"roads\".shp", Diagonal(500)));
    indexing.AddIndex({.name = "where", .spatial = true});
    indexing.AddIndex({.name = "by_n", .fields = {"n"}});
    indexing.Commit();
    // Indexes were built under the old name, so the rename has to bring them along for the checks
    // below to find them.
    RenameDataset("my \"roads\".shp", "t.shp");
    AutoEditSession edit(OpenTable("t.shp"));
    // Ids of a .shp start at 0, so this removes the first row. An index still describing the rows
    // as they were before would make the query below miss r7 or find another row.
    edit.Delete(0);
    edit.Commit();
    // The index was added as "by_n" but is listed as "n", after its field, whereas the geodatabase
    // tests below get back the name that they gave.
    EXPECT_THAT(IndexNames("t.shp"), ElementsAre("spatial", "n"));
    // The attribute condition and the box around (7, 7) are combined, so the row must satisfy both
    // to be printed.
    EXPECT_THAT(Shell("ogrinfo -al -where 'n = 7' -spat 6.9 6.9 7.1 7.1 t.shp"), HasSubstr("r7"));

    AutoEditSession dropping(OpenTable("t.shp"));
    // An index cannot outlive the field that it is on: dropping n takes its index away and leaves
    // the spatial one.
    dropping.DeleteField(dropping.GetTable().FieldIndex("n"));
    dropping.Commit();
    EXPECT_THAT(IndexNames("t.shp"), ElementsAre("spatial"));
}

// Puts many kinds of change into a single session, so that they must also work together in one
// commit: a deleted row, indexes added and dropped, a field added and another renamed.
TEST_F(ThroughGdal, AGdbDoesWhatItsDriverCannot) {
    const TablePtr table = MakeFeatures("t.gdb/t", Diagonal(3));
    AutoEditSession edit(table);
    edit.Delete(1);
    edit.AddIndex({.name = "by_name", .fields = {"name"}});
    edit.AddIndex({.name = "by_n", .fields = {"n"}});
    // An index added and deleted within the same session must leave no trace, which the list of
    // index names after the commit confirms.
    edit.DeleteIndex("by_name");
    // The field takes no nulls, so the rows already present must be filled with the default. Five
    // billion exceeds the 32-bit maximum of 2147483647, so a value cut to 32 bits would show.
    edit.AddField({.name = "big", .type = FieldType::BigInteger, .nullable = false, .defaultValue = 5'000'000'000});
    // Renames n while by_n, added above in the same session, indexes it. The index must follow the
    // field to its new name.
    edit.AlterField(table->FieldIndex("n"), {"count", FieldType::Integer});
    // INT64_MAX - 1 is 9223372036854775806, which needs more than the 53 bits that a double holds
    // exactly. The value is refused at the call instead of being rounded, and the session remains
    // usable: row 2 still shows the default after the commit.
    EXPECT_THAT(FailureOf([&] { edit.SetValue(2, table->FieldIndex("big"), INT64_MAX - 1); }).text,
                HasSubstr("digits"));
    edit.Commit();

    EXPECT_THAT(IndexNames("t.gdb/t"), ElementsAre("spatial", "by_n"));
    // Deleting row 1 does not renumber the others, so ids kept elsewhere still point at the same
    // rows.
    EXPECT_EQ(Column(*table, "OBJECTID"), "2 3");
    EXPECT_EQ(Column(*table, "big"), "5000000000 5000000000");
    EXPECT_FALSE(table->GetFields().back().nullable);
    EXPECT_THAT(Shell("ogrinfo -al -where 'count = 3' t.gdb"), HasSubstr("r3"));
}

// Runs three changes in a row on one table, each committed by its own session, and checks after
// each that the indexes are still there and usable. The index added by the first change must
// therefore survive the two that follow.
TEST_F(ThroughGdal, IndexesOfAGdbOutlastTheRewritingOfItsTable) {
    const TablePtr table = MakeFeatures("t.gdb/t", Diagonal(9));
    const std::function<void(AutoEditSession&)> changes[] = {
        [](AutoEditSession& edit) { edit.AddIndex({.name = "by_n", .fields = {"n"}}); },
        [](AutoEditSession& edit) { edit.Delete(1); },
        [](AutoEditSession& edit) {
            // Adds f0 to f8 in one commit, which changes the layout of the rows while both indexes
            // exist.
            for (int i = 0; i < 9; ++i)
                edit.AddField({Format("f{}", i)});
        }};
    for (const auto& change : changes) {
        AutoEditSession edit(table);
        change(edit);
        edit.Commit();
        // The spatial index is checked by its file, which shares the number a00000009 with the
        // table's own files. A rewrite that gave the table another number or lost the index would
        // fail here.
        EXPECT_TRUE(fs::exists("t.gdb/a00000009.spx"));
        EXPECT_THAT(Shell("ogrinfo -al -where 'n = 7' t.gdb"), HasSubstr("r7"));
    }
}

// Texts are compared instead of coordinates, since a NaN measure does not equal itself. Passing
// both sides through ToWkt also evens out spacing and number formats, so what remains is a
// difference in the shape.
TEST_F(ThroughGdal, AGdbKeepsDecimalsPatchesAndUnknownMeasures) {
    for (const char* wkt :
         {"POINT (12.3456789 -0.1)", "POINT ZM (1 2 3 4)", "POINT M (5 6 NaN)", "LINESTRING M (0 0 NaN, 1 1 2.5)",
          "POLYHEDRALSURFACE Z (((0 0 0, 0 0 1, 0 1 1, 0 1 0, 0 0 0)), ((0 0 0, 0 1 0, 1 1 0, 1 0 0, 0 0 0)))"})
        EXPECT_EQ(ToWkt(ReadRows(*MakeFeatures("t.gdb/t", {wkt}))[0].shape), ToWkt(FromWkt(wkt)));
}

TEST_F(ThroughGdal, AGdbKeepsTheKeywordThatATableWasStoredBy) {
    TableSchema schema = FeatureSchema(FromWkt("POINT (0 0)"));
    // Given in lower case and expected back in capitals, so the keyword is matched without regard
    // to case and stored in one spelling.
    schema.configKeyword = "max_file_size_256tb";
    TableWriter("t.gdb/wide", schema).Commit();
    EXPECT_EQ(Describe("t.gdb/wide")->schema.configKeyword, "MAX_FILE_SIZE_256TB");
    AutoEditSession edit(OpenTable("t.gdb/wide"));
    // Adding a field changes the table's stored definition, and the keyword must still be in it
    // afterwards.
    edit.AddField({"extra", FieldType::Double});
    edit.Commit();
    EXPECT_EQ(Describe("t.gdb/wide")->schema.configKeyword, "MAX_FILE_SIZE_256TB");
    EXPECT_THAT(Shell("ogrinfo t.gdb -sql \"SELECT Definition FROM GDB_Items WHERE Name = 'wide'\""),
                HasSubstr("<ConfigurationKeyword>MAX_FILE_SIZE_256TB</ConfigurationKeyword>"));

    schema.configKeyword = "WHATEVER";
    // The writer's constructor already refuses the unknown keyword, before any row is written,
    // which is why no table t.gdb/other exists afterwards.
    EXPECT_THAT(FailureOf([&] { TableWriter("t.gdb/other", schema); }).text,
                HasSubstr("WHATEVER is no configuration keyword"));
    EXPECT_FALSE(DatasetExists("t.gdb/other"));
}

TEST_F(ThroughGdal, FeatureDatasetsOfAGdbAreTheFormatsOwn) {
    const WorkspacePtr gdb = CreateWorkspace("t.gdb");
    gdb->Offers<FeatureDatasets>()->CreateFeatureDataset("transport", SpatialReference::FromEpsg(32633));
    gdb->Offers<FeatureDatasets>()->CreateFeatureDataset("empty", {});
    // The feature dataset is found although its name is spelled in other case, and the table takes
    // its spatial reference from it: none is passed here, yet 32633 comes back.
    EXPECT_EQ(MakeFeatures("t.gdb/TRANSPORT/roads", Diagonal(2))->GetSpatialReference().EpsgCode(), 32633);
    // Renaming the feature dataset changes the paths of the datasets in it, so roads is listed as
    // traffic/roads without being renamed itself.
    RenameDataset("t.gdb/transport", "t.gdb/traffic");
    EXPECT_THAT(Entries("t.gdb"), ElementsAre("empty", "traffic", "traffic/roads"));
    // Table names are found across the whole geodatabase, so a path may leave the feature dataset
    // out.
    EXPECT_EQ(Column(*OpenTable("t.gdb/roads"), "n"), "1 2");
    EXPECT_THAT(Shell("ogrinfo t.gdb"), testing::ContainsRegex("Group traffic:\\s+Layer: roads"));
    // Deleting a feature dataset deletes its tables with it, and leaves the other feature dataset
    // alone.
    DeleteDataset("t.gdb/traffic");
    EXPECT_THAT(Entries("t.gdb"), ElementsAre("empty"));
}

// Makes the same set of changes twice, first abandoned and then published. It covers a new table,
// edits of the schema and rows of an existing one, and a composite dataset, because a partial
// result could come from any of them.
TEST_F(ThroughGdal, CommitsJoinedInAGdbTakeEffectTogetherOrNotAtAll) {
    const WorkspacePtr gdb = CreateWorkspace("t.gdb");
    gdb->Offers<FeatureDatasets>()->CreateFeatureDataset("set", SpatialReference::FromEpsg(32633));
    MakeFeatures("t.gdb/set/a", Diagonal(2));
    // The joined commits live as long as this call. Without Publish they are dropped as the lambda
    // returns, and the commits made in between must vanish with them.
    const auto change = [&](bool publish) {
        JoinedCommits joined(gdb.get());
        // A failed ASSERT inside a lambda returns from the lambda only, so the checks after
        // change() still run.
        ASSERT_TRUE(joined.Joins());
        TableWriter b("t.gdb/set/b", FeatureSchema(Geometry::Point({1, 1}), SpatialReference::FromEpsg(32633)));
        Row row = b.NewRow();
        row.shape = Geometry::Point({5, 5});
        b.Insert(std::move(row));
        b.Commit();
        AutoEditSession edit(OpenTable("t.gdb/a"));
        edit.AddField({.name = "x", .type = FieldType::Integer});
        edit.Delete(1);
        edit.Commit();
        gdb->Offers<CompositeDatasets>()->WriteComposite(
            "both", {.kind = &DatasetKind::Topology, .group = "set", .tables = {"b"}, .members = {"a"}, .body = "{}"});
        // Nothing has taken effect yet, for another thread of this process or any other process; the change's own
        // thread finds what it made in the catalogue.
        EXPECT_THAT(std::async(std::launch::async, [] { return Entries("t.gdb"); }).get(), ElementsAre("set", "set/a"));
        // ogrinfo is a separate process that sees just what is on disk, so table b must not show
        // up there yet.
        EXPECT_THAT(Shell("ogrinfo -so t.gdb"), Not(HasSubstr("Layer: b")));
        EXPECT_THAT(Entries("t.gdb"), ElementsAre("set", "set/a", "set/b", "set/both"));
        if (publish) {
            // Up to here the commits above were visible to this thread alone; this single step
            // makes them take effect for others.
            joined.Publish();
            // Published, the change shows what took effect to its own thread too.
            EXPECT_THAT(Entries("t.gdb"), ElementsAre("set", "set/a", "set/b", "set/both"));
        }
    };
    change(false);
    EXPECT_THAT(Entries("t.gdb"), ElementsAre("set", "set/a"));
    // The committed edit of an existing table is undone too: the field x is missing and row 1 is
    // back, so n still reads "1 2".
    EXPECT_FALSE(OpenTable("t.gdb/a")->GetFields().Contains("x"));
    EXPECT_EQ(Column(*OpenTable("t.gdb/a"), "n"), "1 2");
    // An abandoned change must clean up the entry that is named after the effective user id.
    EXPECT_FALSE(fs::exists("t.gdb/.kessaline-" + std::to_string(geteuid())));

    // Repeating the same change also proves that the abandoned one left no half-made table b or
    // composite in the way.
    change(true);
    EXPECT_THAT(Entries("t.gdb"), ElementsAre("set", "set/a", "set/b", "set/both"));
    EXPECT_TRUE(OpenTable("t.gdb/a")->GetFields().Contains("x"));
    EXPECT_EQ(Column(*OpenTable("t.gdb/a"), "n"), "2");
    EXPECT_EQ(OpenTable("t.gdb/b")->Count(), 1);
    EXPECT_THAT(Shell("ogrinfo -so t.gdb"), HasSubstr("Layer: b"));
}

TEST_F(ThroughGdal, AGdbOfAnotherProgramKeepsItsComputedFields) {
    MakeFeatures("t.shp", {"LINESTRING (0 0, 3 4)"}, SpatialReference::FromEpsg(32633));
    // CPL_LOG sends GDAL's messages to /dev/null, so that they do not reach the output that Shell
    // searches for warnings. The options make GDAL itself maintain a length field and store a
    // tolerance that is not the default.
    Shell("CPL_LOG=/dev/null ogr2ogr t.gdb t.shp -lco CREATE_SHAPE_AREA_AND_LENGTH_FIELDS=YES -lco XYTOLERANCE=0.5");
    const TablePtr table = OpenTable("t.gdb");
    // The length is computed from the shape, so writing it by hand is not offered.
    EXPECT_FALSE(table->GetFields()[table->FieldIndex("Shape_Length")].editable);
    EXPECT_EQ(table->GetSpatialReference().XYTolerance(), 0.5);
    AutoEditSession edit(table);
    // The line grows from length 5 to 10, as the root of 36 + 64 is 10. The inserted line has
    // length 2, so a column reading "10 2" shows that changed and new rows are both recomputed on
    // commit.
    edit.SetShape(1, FromWkt("LINESTRING (0 0, 6 8)"));
    edit.Insert({.shape = FromWkt("LINESTRING (0 0, 0 2)")});
    edit.Commit();
    EXPECT_EQ(Column(*table, "Shape_Length"), "10 2");
}

TEST_F(ThroughGdal, OtherProgramsReadTheRulesOfAGdb) {
    const WorkspacePtr gdb = CreateWorkspace("t.gdb");
    auto* domains = gdb->Offers<AttributeDomains>();
    // The description holds characters that XML reserves, which must be escaped when stored and
    // come back unchanged when GDAL reads them.
    domains->AddDomain({.name = "Kinds", .description = "Tom & <Jerry>", .codes = {{1, "one"}, {2, "two"}}});
    domains->AddDomain({.name = "Depths",
                        .type = DomainType::Range,
                        .fieldType = FieldType::Double,
                        .minValue = 0.5,
                        .maxValue = 10.0});
    TableSchema schema = FeatureSchema(FromWkt("POINT (1 1)"));
    schema.fields.push_back({.name = "kind", .type = FieldType::SmallInteger, .domain = "Kinds"});
    schema.fields.push_back({.name = "depth", .type = FieldType::Double});
    TableWriter("t.gdb/wells", schema).Commit();
    {
        AutoEditSession edit(OpenTable("t.gdb/wells"));
        // Subtypes hang on the values of kind. Code 1 gives depth the domain Depths and the
        // default 2.5, while code 2 sets nothing for it, so Depths is tied to the table through a
        // subtype alone.
        edit.SetSubtypes({.field = "kind",
                          .defaultCode = 2,
                          .subtypes = {{.code = 1, .name = "a & b", .fields = {{"depth", {"Depths", 2.5}}}},
                                       {.code = 2, .name = "<deep>"}}});
        edit.Commit();
    }
    EXPECT_THAT(Shell("ogrinfo -ro t.gdb -fielddomain Kinds"),
                testing::AllOf(HasSubstr("Description: Tom & <Jerry>"), HasSubstr("1: one"), HasSubstr("2: two")));
    EXPECT_THAT(Shell("ogrinfo -ro t.gdb -fielddomain Depths"), HasSubstr("Minimum value: 0.5"));
    EXPECT_THAT(Shell("ogrinfo -ro -so t.gdb wells"), HasSubstr("kind: Integer(Int16) (0.0), domain name=Kinds"));
    const String definition = Shell("ogrinfo -ro t.gdb -sql \"SELECT Definition FROM GDB_Items WHERE Name = 'wells'\"");
    // The raw XML is checked here, so the names appear escaped, unlike in the domain output above,
    // where GDAL has decoded them.
    EXPECT_THAT(definition, testing::AllOf(HasSubstr("<SubtypeFieldName>kind</SubtypeFieldName>"),
                                           HasSubstr("<SubtypeName>a &amp; b</SubtypeName>"),
                                           HasSubstr("<SubtypeName>&lt;deep&gt;</SubtypeName>"),
                                           HasSubstr("<DomainName>Depths</DomainName>")));
    // The catalogue links the table to each domain that it uses, as it does for the driver's own.
    EXPECT_THAT(Shell("ogrinfo -ro -oo LIST_ALL_TABLES=YES t.gdb -sql \"SELECT COUNT(*) FROM GDB_ItemRelationships "
                      "WHERE Type = '{17E08ADB-2B31-4DCD-8FDD-DF529E88F843}'\""),
                HasSubstr("= 2"));
    // A domain in use cannot be deleted, even if a subtype is its only user. The name is matched
    // without regard to case, and the failure names the table that stands in the way.
    EXPECT_THAT(FailureOf([&] { domains->DeleteDomain("depths"); }).text, HasSubstr("wells"));

    // The fields of a table that GDAL writes keep their domains, and so do our edits.
    Shell("ogr2ogr -update t.gdb t.gdb wells -nln copied");
    const TablePtr copied = OpenTable("t.gdb/copied");
    const int kind = copied->FieldIndex("kind");
    EXPECT_EQ(copied->GetFields()[kind].domain, "Kinds");
    AutoEditSession edit(copied);
    // A row needs one value for each field, in the table's order, so the list is sized from the
    // fields and left empty apart from kind.
    Row row{.values = std::vector<Variant>(copied->GetFields().size())};
    // Kinds has the codes 1 and 2, so 3 must be refused, and Insert does that before any commit.
    // The message is compared by its id, so its wording may change.
    row[kind] = 3;
    EXPECT_EQ(FailureOf([&] { edit.Insert(row); }).id, msg::NotInDomain.id);
}

TEST_F(ThroughGdal, GdalReadsTheRelationshipClassesOfAGdb) {
    MakeFeatures("t.gdb/parcels", Diagonal(2));
    MakeFeatures("t.gdb/owners", Diagonal(2));
    const WorkspacePtr gdb = OpenWorkspace("t.gdb");
    auto* classes = gdb->Offers<RelationshipClasses>();
    classes->AddClass({.name = "owned",
                       .origin = "parcels",
                       .destination = "owners",
                       .cardinality = Cardinality::OneToMany,
                       .notification = Notification::Both,
                       .composite = true,
                       .originPrimaryKey = "n",
                       .originForeignKey = "n"});
    // A many-to-many class needs a table of pairs between its two sides. GDAL reports that table
    // under the name of the class, and its fields are the two foreign keys given here.
    classes->AddClass({.name = "pairs",
                       .origin = "parcels",
                       .destination = "owners",
                       .cardinality = Cardinality::ManyToMany,
                       .originPrimaryKey = "n",
                       .originForeignKey = "parcel",
                       .destinationPrimaryKey = "name",
                       .destinationForeignKey = "owner"});
    const GDALDatasetUniquePtr dataset(GDALDataset::Open("t.gdb", GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    const GDALRelationship* owned = dataset->GetRelationship("owned");
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->GetType(), GRT_COMPOSITE);
    EXPECT_EQ(owned->GetCardinality(), GRC_ONE_TO_MANY);
    EXPECT_EQ(owned->GetRightTableFields(), std::vector<std::string>{"n"});
    const GDALRelationship* pairs = dataset->GetRelationship("pairs");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->GetMappingTableName(), "pairs");
    EXPECT_EQ(pairs->GetRightMappingTableFields(), std::vector<std::string>{"owner"});
    // GDALRelationship has no accessor for notification, so this value is checked through our own
    // reader.
    EXPECT_EQ(classes->FindClass("owned")->notification, Notification::Both) << "beyond what GDAL says";

    // What GDAL cannot say is written in the words that GDAL began the definition's tokens with.
    const String definition = DefinitionOf("owned");
    const String cardinality = ElementAfter(definition, "", "Cardinality");
    ASSERT_TRUE(cardinality.ends_with("RelCardinalityOneToMany")) << cardinality;
    // Cuts the token before "RelCardinality", so "abcRelCardinalityOneToMany" leaves "abc". The
    // notification tokens, which GDAL does not write for us, must begin with the same words.
    const String prefix = cardinality.substr(0, cardinality.find("RelCardinality"));
    EXPECT_EQ(ElementAfter(definition, "", "Notification"), prefix + "RelNotificationBoth");
    // No notification was set for this class, and the default is written out too instead of being
    // left away.
    EXPECT_EQ(ElementAfter(DefinitionOf("pairs"), "", "Notification"), prefix + "RelNotificationNone");

    // A class written again is updated in place, and keeps that spelling.
    RelationshipClass changed = *classes->FindClass("owned");
    changed.notification = Notification::Backward;
    changed.forwardLabel = "owns";
    // The second argument allows replacing the class that already has this name.
    classes->AddClass(changed, true);
    CloseAllWorkspaces();
    // This is a new dataset beside the one opened above, so it reads the changed class from the
    // file.
    const GDALDatasetUniquePtr updated(GDALDataset::Open("t.gdb", GDAL_OF_VECTOR));
    EXPECT_EQ(updated->GetRelationship("owned")->GetForwardPathLabel(), "owns");
    // Still two names: the class was replaced and not added a second time.
    EXPECT_EQ(updated->GetRelationshipNames().size(), 2);
    EXPECT_EQ(ElementAfter(DefinitionOf("owned"), "", "Notification"), prefix + "RelNotificationBackward");
}

TEST_F(ThroughGdal, TheRelationshipClassesOfAGdbThatAnotherProgramWroteRead) {
    MakeFeatures("t.gdb/parcels", Diagonal(2));
    MakeFeatures("t.gdb/owners", Diagonal(2));
    OpenWorkspace("t.gdb")->Offers<RelationshipClasses>()->AddClass({.name = "owned",
                                                                     .origin = "parcels",
                                                                     .destination = "owners",
                                                                     .cardinality = Cardinality::OneToMany,
                                                                     .notification = Notification::Forward,
                                                                     .originPrimaryKey = "n",
                                                                     .originForeignKey = "n"});
    CloseAllWorkspaces();
    // Another program may begin its tokens with other words: only their ends say what they are.
    {
        // GDB_Items is a system table, which the driver offers as a layer only with
        // LIST_ALL_TABLES. The option list must end in nullptr, and the temporary array lives
        // until the call has returned. The enclosing block closes the dataset, so the update is
        // written before anything else opens the file.
        const GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
            GDALOpenEx("t.gdb", GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr,
                       std::array<const char*, 2>{"LIST_ALL_TABLES=YES", nullptr}.data(), nullptr)));
        ASSERT_TRUE(dataset);
        OGRLayer* items = dataset->GetLayerByName("GDB_Items");
        ASSERT_TRUE(items);
        for (const OGRFeatureUniquePtr& item : *items) {
            if (item->GetFieldAsString("Name") != std::string("owned"))
                continue;
            String definition = item->GetFieldAsString("Definition");
            // Holds the whole cardinality token at first; the next line takes only what stands
            // before "RelCardinality".
            const String prefix = ElementAfter(definition, "", "Cardinality");
            // The leading ">" limits the replacement to the start of an element's text. If tokens
            // begin with "abc", ">abcRelCardinalityOneToMany" becomes
            // ">otherRelCardinalityOneToMany", and the other tokens change alike.
            definition = ReplaceAll(definition, ">" + prefix.substr(0, prefix.find("RelCardinality")), ">other");
            item->SetField("Definition", definition.c_str());
            ASSERT_EQ(items->SetFeature(item.get()), OGRERR_NONE);
        }
    }
    // GDAL itself does not read such a class.
    std::system("ogrinfo -ro t.gdb -sql \"SELECT Definition FROM GDB_Items WHERE Name = 'owned'\" > .output 2>&1");
    // Makes sure that the changed words really are in the file before our reader is tried on them.
    // The command above does not go through Shell, which would fail the test on a warning.
    ASSERT_EQ(ElementAfter(ReadFile(".output"), "", "Notification"), "otherRelNotificationForward");
    const std::optional<RelationshipClass> owned =
        OpenWorkspace("t.gdb")->Offers<RelationshipClasses>()->FindClass("owned");
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->cardinality, Cardinality::OneToMany);
    EXPECT_EQ(owned->notification, Notification::Forward);
    EXPECT_EQ(owned->originPrimaryKey, "n");
    EXPECT_EQ(owned->originForeignKey, "n");
}

TEST_F(ThroughGdal, ARelationshipClassInAFeatureDatasetIsFiledThereInTheCatalogue) {
    // GDALDataset::Open finds a driver only among those registered, so this has to come before it.
    GDALAllRegister();
    const WorkspacePtr gdb = CreateWorkspace("t.gdb");
    gdb->Offers<FeatureDatasets>()->CreateFeatureDataset("transport", {});
    MakeFeatures("t.gdb/transport/roads", Diagonal(2));
    MakeFeatures("t.gdb/transport/stops", Diagonal(2));
    gdb->Offers<RelationshipClasses>()->AddClass({.name = "served",
                                                  .group = "transport",
                                                  .origin = "roads",
                                                  .destination = "stops",
                                                  .originPrimaryKey = "n",
                                                  .originForeignKey = "n"});
    // Counts the catalogue's links of one type, which join a feature dataset to its members. The
    // count is 3 for roads, stops and served, and falls to 2 once served is deleted.
    const auto members = [] {
        return Shell("ogrinfo -ro -oo LIST_ALL_TABLES=YES t.gdb -sql \"SELECT COUNT(*) FROM GDB_ItemRelationships "
                     "WHERE Type = '{A1633A59-46BA-4448-8706-D8ABE2B2B02E}'\"");
    };
    // The catalogue separates the parts of a path by backslashes, while our own paths use slashes.
    EXPECT_THAT(Shell("ogrinfo -ro t.gdb -sql \"SELECT Path FROM GDB_Items WHERE Name = 'served'\""),
                HasSubstr("= \\transport\\served"));
    EXPECT_THAT(members(), HasSubstr("= 3")) << "the feature dataset lists it among its members";
    const GDALDatasetUniquePtr dataset(GDALDataset::Open("t.gdb", GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset && dataset->GetRelationship("served"));
    EXPECT_EQ(dataset->GetRelationship("served")->GetLeftTableName(), "roads");
    DeleteDataset("t.gdb/transport/served");
    EXPECT_THAT(members(), HasSubstr("= 2")) << "and no more";
}

TEST_F(ThroughGdal, GuidsAndGlobalIdsOfAGdbAreTheFormatsOwnAndKeepTheirValues) {
    TableSchema schema = FeatureSchema(FromWkt("POINT (1 1)"));
    schema.fields.push_back({.name = "g", .type = FieldType::Guid});
    // As a replica's child keeps the ids that its rows have.
    schema.fields.push_back({.name = "GlobalID", .type = FieldType::GlobalId, .editable = true});
    const String given[] = {"{11111111-2222-3333-4444-555555555555}", "{AAAAAAAA-2222-3333-4444-555555555555}"};
    {
        TableWriter writer("t.gdb/sites", schema);
        // Without this call the writer would be free to give the rows new Global IDs; the test
        // needs the ones it passes in.
        writer.KeepGlobalIds();
        for (const String& id : given) {
            Row row = writer.NewRow();
            // Both fields get the same id, so the plain GUID field records what the Global ID was
            // meant to be.
            row[writer.Schema().fields.Find("g").value()] = id;
            row[writer.Schema().fields.Find("GlobalID").value()] = id;
            row.shape = FromWkt("POINT (1 1)");
            writer.Insert(std::move(row));
        }
        writer.Commit();
    }
    {
        AutoEditSession edit(OpenTable("t.gdb/sites"));
        // No values are given, so the third row must receive a generated Global ID. Its value
        // cannot be predicted, and below it is just checked to be a valid GUID.
        edit.Insert({.shape = FromWkt("POINT (2 2)")});
        edit.Commit();
    }
    const String definition = DefinitionOf("sites");
    const String prefix = TokenPrefix(definition);
    EXPECT_EQ(ElementAfter(definition, "<Name>g</Name>", "FieldType"), prefix + "FieldTypeGUID");
    EXPECT_EQ(ElementAfter(definition, "<Name>GlobalID</Name>", "FieldType"), prefix + "FieldTypeGlobalID");
    EXPECT_THAT(definition, testing::AllOf(HasSubstr("<HasGlobalID>true</HasGlobalID>"),
                                           HasSubstr("<GlobalIDFieldName>GlobalID</GlobalIDFieldName>")));
    // Closing the workspaces makes the following checks open the geodatabase again instead of
    // using what is still held open.
    CloseAllWorkspaces();
    const TablePtr sites = OpenTable("t.gdb/sites");
    EXPECT_EQ(sites->GetFields()[sites->FieldIndex("g")].type, FieldType::Guid);
    const Field& globalId = sites->GetFields()[sites->FieldIndex("GlobalID")];
    EXPECT_EQ(globalId.type, FieldType::GlobalId);
    // The field was created as editable so that ids could be written into it, but once stored it
    // is read as not editable.
    EXPECT_FALSE(globalId.editable);
    const StringArray ids = Split(Column(*sites, "GlobalID"), ' ');
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids[0], given[0]) << "the driver replaced what it was given";
    EXPECT_EQ(ids[1], given[1]);
    EXPECT_TRUE(Guid::Parse(ids[2]));
    EXPECT_EQ(Column(*sites, "g", {.whereClause = "OBJECTID = 2"}), given[1]);
    // The driver itself takes the field for one of Global IDs, and gives a row that it adds a new one.
    ReplaceFile("more.csv", "GlobalID,WKT\n{00000000-0000-0000-0000-000000000009},\"POINT (3 3)\"\n");
    // Runs without Shell because GDAL is expected to warn here, and the next check looks for that
    // very warning.
    ASSERT_EQ(std::system("ogr2ogr -update -append t.gdb more.csv -nln sites -oo GEOM_POSSIBLE_NAMES=WKT -nlt POINT "
                          "> .output 2>&1"),
              0);
    EXPECT_THAT(ReadFile(".output"), HasSubstr("replaced by a newly generated UUID"));
    // The appended row is the fourth, after two written and one inserted. Its id must not be the
    // one from the .csv.
    EXPECT_THAT(Shell("ogrinfo -ro -q t.gdb sites -where 'OBJECTID = 4'"), Not(HasSubstr("0009}")));

    // A copy into a geodatabase has a Global ID field of its own, with new ids.
    CopyDataset("t.gdb/sites", "u.gpkg/sites");
    const TablePtr copy = OpenTable("u.gpkg/sites");
    ASSERT_TRUE(copy->GetFields().Contains("GlobalID"));
    EXPECT_EQ(copy->GetFields()[copy->FieldIndex("GlobalID")].type, FieldType::GlobalId);
    EXPECT_FALSE(copy->GetFields()[copy->FieldIndex("GlobalID")].editable);
    const StringArray copied = Split(Column(*copy, "GlobalID"), ' ');
    ASSERT_EQ(copied.size(), 4);
    EXPECT_NE(copied[0], given[0]) << "Global IDs are never copied";

    // So is one added to a table that has rows, which keep their ids.
    MakeFeatures("t.gdb/wells", Diagonal(3));
    // The first pass deletes row 1 and the second adds the field, so the table has a gap in its
    // ids when it is changed. Rows 2 and 3 must keep both their ids and their names.
    for (const bool add : {false, true}) {
        AutoEditSession edit(OpenTable("t.gdb/wells"));
        if (add)
            edit.AddField({.name = "GlobalID", .type = FieldType::GlobalId});
        else
            edit.Delete(1);
        edit.Commit();
    }
    EXPECT_EQ(ElementAfter(DefinitionOf("wells"), "<Name>GlobalID</Name>", "FieldType"), prefix + "FieldTypeGlobalID");
    const TablePtr wells = OpenTable("t.gdb/wells");
    EXPECT_EQ(Column(*wells, "OBJECTID"), "2 3");
    EXPECT_EQ(Column(*wells, "name"), "r2 r3");
    // Using at() makes a missing second id an exception instead of a read past the end.
    EXPECT_TRUE(Guid::Parse(Split(Column(*wells, "GlobalID"), ' ').at(1)));

    // A field of GUIDs added to a table is one of the format's own, until it is indexed: the driver indexes texts.
    const String wellIds = Column(*wells, "GlobalID");
    const auto typeOf = [&](const char* field) {
        return ElementAfter(DefinitionOf("wells"), Format("<Name>{}</Name>", field), "FieldType");
    };
    {
        AutoEditSession edit(OpenTable("t.gdb/wells"));
        // AddField returns the index of the new field, which SetValue uses at once, so the field
        // is filled in the session that creates it.
        edit.SetValue(2, edit.AddField({.name = "key", .type = FieldType::Guid}), given[0]);
        edit.Commit();
    }
    EXPECT_EQ(typeOf("key"), prefix + "FieldTypeGUID");
    EXPECT_EQ(Column(*OpenTable("t.gdb/wells"), "GlobalID"), wellIds) << "the rows keep their Global IDs";
    {
        AutoEditSession edit(OpenTable("t.gdb/wells"));
        edit.AddIndex({.name = "by_key", .fields = {"key"}});
        edit.Commit();
    }
    // Indexing changes how the field is stored, from the format's GUID type to text. Our reader
    // must hide that: the checks below still get the type Guid, the same value and untouched
    // Global IDs.
    EXPECT_EQ(typeOf("key"), prefix + "FieldTypeString");
    const TablePtr indexed = OpenTable("t.gdb/wells");
    EXPECT_EQ(indexed->GetFields()[indexed->FieldIndex("key")].type, FieldType::Guid);
    // Exactly one index of that name may remain, so converting the field must not add it twice.
    EXPECT_EQ(std::ranges::count(indexed->Indexes(), String("by_key"), &TableIndex::name), 1);
    EXPECT_EQ(Column(*indexed, "key", {.whereClause = "OBJECTID = 2"}), given[0]);
    EXPECT_EQ(Column(*indexed, "GlobalID"), wellIds);
}

TEST_F(ThroughGdal, GdalReadsAttachmentsAsMedia) {
    GDALAllRegister();
    for (const char* workspace : {"t.gpkg", "t.gdb"}) {
        MakeFeatures(Format("{}/sites", workspace), Diagonal(2));
        const TablePtr sites = OpenTable(Format("{}/sites", workspace));
        Attachments::Enable(*sites);
        {
            Attachments attachments = *Attachments::Of(*sites);
            AutoEditSession edit(attachments.Files());
            // Attaches the file to the second row, whose id is 2; the mapping table checked below
            // must give the same id.
            attachments.Add(edit, ReadRows(*sites)[1].oid, "a.txt", "text/plain", Blob{'a', 'b'});
            edit.Commit();
        }
        // Our handles are closed before GDAL opens the workspace itself.
        CloseAllWorkspaces();
        const GDALDatasetUniquePtr dataset(GDALDataset::Open(workspace, GDAL_OF_VECTOR));
        ASSERT_TRUE(dataset);
        const StringArray names = dataset->GetRelationshipNames();
        ASSERT_EQ(names.size(), 1) << workspace;
        const GDALRelationship* relation = dataset->GetRelationship(names[0]);
        EXPECT_EQ(relation->GetRelatedTableType(), "media") << workspace;
        EXPECT_EQ(relation->GetLeftTableName(), "sites");
        EXPECT_EQ(relation->GetRightTableName(), "sites__ATTACH");
        // A GeoPackage relates tables through a mapping table, so it has an additional one, and
        // its rows must follow the attachments.
        if (String(workspace) == "t.gpkg") {
            EXPECT_EQ(relation->GetMappingTableName(), "sites__ATTACHREL");
            // The result layer belongs to the dataset and has to be handed back with
            // ReleaseResultSet, while a feature taken from it belongs to the caller.
            OGRLayer* mapping =
                dataset->ExecuteSQL("SELECT base_id, related_id FROM sites__ATTACHREL", nullptr, nullptr);
            ASSERT_TRUE(mapping);
            const std::unique_ptr<OGRFeature> pair(mapping->GetNextFeature());
            EXPECT_EQ(pair->GetFieldAsInteger64(0), 2) << "kept in step with the attachments";
            dataset->ReleaseResultSet(mapping);
        }
    }
    Shell("ogrinfo -so t.gpkg");
    EXPECT_THAT(Entries("t.gpkg"), ElementsAre("sites", "sites__ATTACH", "sites__ATTACHREL"));
}

TEST_F(ThroughGdal, AShortFileIsAnErrorAndPrintsNothing) {
    for (const char* file :
         {"t.gdb/a00000009.gdbtable", "t.gdb/a00000009.gdbtablx", "t.gdb/a00000004.gdbtable", "t.geojson", "t.fgb"}) {
        MakeFeatures("t.gdb/t", Diagonal(500));
        // The part before the slash is what is opened: "t.gdb" for a file inside the geodatabase,
        // and the name itself for "t.geojson".
        const String source = Split(file, '/')[0];
        if (source != "t.gdb")
            Shell(Format("ogr2ogr {} t.gdb", source));
        // Leaves about two thirds of the file: 30000 bytes become 19000. The sizes are unsigned,
        // so a file must have at least 1500 bytes or the subtraction wraps around, which is why
        // 500 rows are made.
        fs::resize_file(file, fs::file_size(file) / 3 * 2 - 1000);
        // Captures what this process writes to stderr until GetCapturedStderr is called. The read
        // must fail with an error that names the source, and the library must print nothing of its
        // own.
        testing::internal::CaptureStderr();
        EXPECT_THAT(FailureOf([&] { ReadRows(*OpenTable(source + "/t")); }).text, HasSubstr(source)) << file;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The geodatabase may be damaged now, so it is removed and the next pass starts from an
        // intact one.
        DeleteDataset("t.gdb");
    }
}

TEST_F(ThroughGdal, WhatTheFormatLibrarySaysAsItLoadsAheadOfTheRunsIsToldToNoRun) {
    // The library is told of a plugin that it cannot load at each load, and a process loads its rasters once, ahead
    // of the runs: in a process of its own, that load comes while a run is within a call of the library.
    MakeFeatures("t.gdb/t", Diagonal(1));
    fs::create_directory("plugins");
    // GDAL tries to load files named gdal_*.so in the directory that GDAL_DRIVER_PATH gives. One
    // that is no library makes it complain at each load.
    ReplaceFile("plugins/gdal_Broken.so", "not a library");
    // The macro is a string literal that the compiler joins with its neighbours into one command.
    // The program's output and its errors go to separate files, so the errors can be shown if it
    // fails.
    ASSERT_EQ(std::system("GDAL_DRIVER_PATH=plugins " KESSALINE_WARM_UP_LOAD " t.gdb/t > told 2> failed"), 0)
        << ReadFile("failed");
    EXPECT_EQ(ReadFile("told"), "nothing\n");
}

TEST(LibraryWords, AdviceOnTheLibrarysOwnOptionsIsLeftOutAndWhatItFoundKept) {
    // Each case pairs the library's message with the text expected for the user. Advice is cut by
    // the sentence and the finding before it stays. A place in the library's source is cut too,
    // and if nothing else was said, a general sentence takes its place.
    const struct {
        const char *said, *told;
    } cases[] = {
        {"Non increasing node id. Use OSM_USE_CUSTOM_INDEXING=NO", "Non increasing node id."},
        {"Maximum TIFF file size exceeded. Use --config BIGTIFF_OVERVIEW YES configuration option.",
         "Maximum TIFF file size exceeded."},
        {"Free disk space available is 10 bytes, whereas 20 are at least necessary. You can disable this check by "
         "defining the CHECK_DISK_FREE_SPACE configuration option to FALSE.",
         "Free disk space available is 10 bytes, whereas 20 are at least necessary."},
        // A field of capitals is no option, and words that are all advice stay as they are.
        {"Failed to set field CNTY_FIPS. Value 12.5 is out of range.",
         "Failed to set field CNTY_FIPS. Value 12.5 is out of range."},
        {"AWS_ACCESS_KEY_ID configuration option not defined", "AWS_ACCESS_KEY_ID configuration option not defined"},
        {"Error occurred in ./ogr/ogrsf_frmts/openfilegdb/filegdbtable.cpp at line 612",
         "the format library failed without saying why"},
        {"Cannot add field CODE. Error occurred in ./ogr/ogrsf_frmts/openfilegdb/filegdbtable.cpp at line 612.",
         "Cannot add field CODE."},
        // What the option is defined as is no advice; that it may be set is.
        {"Python code needs to be executed, but it uses online code in the VRT whereas the current policy is to trust "
         "only code from external trusted modules (defined in the GDAL_VRT_PYTHON_TRUSTED_MODULES configuration "
         "option). If you trust the code in p.vrt, you can set the GDAL_VRT_ENABLE_PYTHON configuration option to YES.",
         "Python code needs to be executed, but it uses online code in the VRT whereas the current policy is to trust "
         "only code from external trusted modules (defined in the GDAL_VRT_PYTHON_TRUSTED_MODULES configuration "
         "option)."},
    };
    for (const auto& [said, told] : cases)
        EXPECT_EQ(LibraryWords(said), told) << said;
}

TEST_F(ThroughGdal, ALayerOfMixedShapesIsATableForEachKind) {
    // Doubled braces stand for single ones in the format, so feature("null", "") gives a feature
    // with a null geometry and empty properties.
    const auto feature = [](StringView geometry, StringView properties) {
        return Format(R"({{"type": "Feature", "geometry": {}, "properties": {{{}}}}})", geometry, properties);
    };
    const StringArray features = {
        feature(R"({"type": "Point", "coordinates": [1, 2]})",
                R"("OID": 7, "at": "2024-03-01T10:00:00+02:00", "tags": ["a"])"),
        feature(R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]})", ""),
        feature(R"({"type": "MultiPoint", "coordinates": [[3, 4]]})", ""), feature("null", "")};
    ReplaceFile("t.json", Format(R"({{"type": "FeatureCollection", "features": [{}]}})", Join(features, ",")));
    // Four features make two tables. The point joins the multipoint table, as does the feature
    // without a geometry, and the polygon gets a table of its own.
    EXPECT_THAT(Entries("t.json"), ElementsAre("t_Multipoint", "t_Polygon"));

    const TablePtr points = OpenTable("t.json/t_multipoint");
    // The cursor is opened before Column reads the same table from start to end, and must still
    // deliver the first row afterwards. Two readings of one layer must not disturb each other.
    const CursorPtr first = points->Search();
    // Ids are the features' positions in the file, so the polygon's 2 is missing here.
    EXPECT_EQ(Column(*points, "OID_"), "1 3 4");
    Row row;
    ASSERT_TRUE(first->Next(row));
    // The property OID keeps its value 7 beside the table's own id field, OID_. The time 10:00 at
    // +02:00 is read as 08:00 UTC, and the list of tags becomes its JSON text.
    EXPECT_EQ(row.values, (std::vector<Variant>{1, {}, 7, *DateTime::Parse("2024-03-01 08:00"), "[ \"a\" ]"}));
    // A single point is turned into a multipoint of one part, so that the table has one kind of
    // shape.
    EXPECT_EQ(row.shape, FromWkt("MULTIPOINT (1 2)"));
    EXPECT_EQ(ReadRows(*OpenTable("t.json/t_Polygon"))[0].shape.Area(), 0.5);
    EXPECT_EQ(points->GetSpatialReference().EpsgCode(), 4326);
    // Opening the session already fails, before any change is tried.
    EXPECT_EQ(FailureOf([&] { AutoEditSession{points}; }).id, msg::NotEditable.id);

    // A .json that holds no features is described as a plain file and not as a workspace.
    ReplaceFile("settings.json", "{}");
    EXPECT_TRUE(Describe("settings.json")->Is(DatasetKind::File));
}

}  // namespace
}  // namespace kessaline
