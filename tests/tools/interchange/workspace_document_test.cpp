/*
 * Runs the workspace document export and import tools on small geodatabases and checks what they
 * write, read back and refuse. A typical test builds a source, exports it to an .xml or .zip,
 * sometimes edits that text, imports it into a .gdb, a .gpkg or a database, and compares rows,
 * fields, domains and relationship classes with the source. Calls that have to succeed go through
 * Run, and calls whose error is read go through Try. The tests share the sandbox directory, whose
 * files they name both by relative path and through sandbox, and the overwriteOutputs setting,
 * which decides whether a taken name is replaced or gets a suffix such as _1.
 */
#include <cstdlib>

#include "host/data/annotation/annotation_class.h"
#include "host/data/catalog.h"
#include "host/data/files/text_encoding.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/table_writer.h"
#include "platform/messages.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

// Builds the sources and targets that the tests share. MakeTown is the plain case of rows alone,
// while MakeCounties adds links between datasets, so a test that renames, duplicates or damages
// something can see whether the links follow. Later tests rely on the exact names, codes and row
// counts made here: changing one means changing the texts that they search for in the exported
// documents.
class WorkspaceDocuments : public ToolTest {
protected:
    /// A geodatabase with a feature class and a table.
    static void MakeTown(StringView gdb) {
        const String path(gdb);
        MakeFeatures(path + "/roads", "name TEXT 20, lanes SHORT",
                     {{"LINESTRING (0 0, 10 5)", "High Street", 2}, {"LINESTRING (3 3, 4 4)", "Mill Lane", 1}});
        // The second owner has neither a name nor a date, so each round trip of this table also
        // has to bring back nulls in a text and in a date field.
        MakeTable(path + "/owners", "parcel LONG, owner TEXT 30, since DATE",
                  {{101, "Ada Brandt", "2020-01-02"}, {102, null, null}});
    }

    /// Counties, their census rows, a domain, subtypes and a relationship class between them.
    void MakeCounties(StringView gpkg) {
        const String path(gpkg);
        // The kind of each county, 0 and 1, is a code that the domain and the subtypes below both
        // define, so these rows stay valid once both are assigned.
        MakeFeatures(path + "/counties", "NAME TEXT 20, FIPS TEXT 5, kind SHORT",
                     {{"POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0))", "Ashe", "37009", 0},
                      {"POLYGON ((1 0, 1 1, 2 1, 2 0, 1 0))", "Alleghany", "37005", 1}});
        // FIPS holds the same two codes as in counties, which is what lets the relationship class
        // pair the rows one to one.
        MakeTable(path + "/census", "FIPS TEXT 5, BIR74 DOUBLE", {{"37009", 1091.0}, {"37005", 487.0}});
        // The order of the calls matters: the domain has to exist before it takes codes or goes to
        // a field, the subtype field has to be set before subtypes are added, and both tables have
        // to be there before a class joins them. The lower-case kind is the field and the
        // capitalised Kind is the domain; tests that replace one of them in the text rely on that
        // difference.
        Run("CreateDomain", {path, "Kind", "", "SHORT", "CODED"});
        Run("AddCodedValueToDomain", {path, "Kind", "0", "low"});
        Run("AddCodedValueToDomain", {path, "Kind", "1", "high"});
        Run("AssignDomainToField", {path + "/counties", "kind", "Kind"});
        Run("SetSubtypeField", {path + "/counties", "kind"});
        Run("AddSubtype", {path + "/counties", "0", "low"});
        Run("AddSubtype", {path + "/counties", "1", "high"});
        // The last two arguments are the origin's primary key and the foreign key that refers to
        // it. Both are FIPS here, so a rename of that field in a document has to reach both tables
        // and both keys of the class.
        Run("CreateRelationshipClass", {path + "/counties", path + "/census", path + "/cty_census", "SIMPLE", "census",
                                        "county", "NONE", "ONE_TO_ONE", "NONE", "FIPS", "FIPS"});
    }

    /// An empty .gdb, or a .gpkg of one table, which a .gpkg needs to exist.
    void MakeTarget(const String& path) {
        // Whatever does not end in .gdb takes the second branch, so tests that import into db.brv
        // set up a TestDatabase themselves and do not call this for it. The table other that a
        // .gpkg gets shows up in its listings, which tests of exact names have to allow for.
        if (path.ends_with(".gdb"))
            Run("CreateFileGDB", {".", path});
        else
            MakeTable(path + "/other", "x LONG", {{1}});
    }

    // Lists the datasets by the names that the workspace gives them, where one inside a feature
    // dataset carries its path, such as nc_fd/nc_gpkg. Two listings can be compared to see whether
    // a failed import left anything behind.
    static StringArray Names(StringView workspace) {
        StringArray names;
        for (const DatasetEntry& entry : OpenWorkspace(workspace)->List())
            names.push_back(entry.name);
        // Sorted, so that a comparison does not depend on the order in which a kind of workspace
        // lists its datasets. Expected lists have to be written in sorted order as well.
        std::ranges::sort(names);
        return names;
    }
};

// Checks the document from two sides: Python's own XML parser has to find the expected structure
// in it, and the import has to give back the same rows. A mistake that the exporter and the
// importer share would pass the second check but not the first.
TEST_F(WorkspaceDocuments, ExportsWhatElementTreeReadsAndImportsItBack) {
    MakeTown("town.gpkg");
    for (const StringView storage : {"BINARY", "NORMALIZED"}) {
        const String document = Format("town_{}.xml", storage);
        const ToolResult exported = Run("ExportXMLWorkspaceDocument", {"town.gpkg", document, "DATA", String(storage)});
        EXPECT_THAT(exported.Log(), testing::HasSubstr("roads (Feature Class)"));
        // The script passes through Format, so its own braces are doubled: {{t.get('name'): ...}}
        // reaches Python with single ones, and the two plain {} take the document and the storage.
        // The set comparison fails on a table too many as well as on one too few, and the count of
        // two rows includes the owner that holds nulls.
        ReplaceFile("check.py", Format(R"(import xml.etree.ElementTree as ET
root = ET.parse('{}').getroot()
assert root.tag == 'WorkspaceDocument' and root.get('storage') == '{}'
tables = {{t.get('name'): t for t in root.findall('Table')}}
assert set(tables) == {{'roads', 'owners'}}, tables
assert [f.get('name') for f in tables['roads'].findall('Field')] == ['name', 'lanes']
assert len(tables['owners'].find('Data').findall('Row')) == 2
)",
                                       document, storage));
        // A failed assert ends Python with a code other than 0, which makes the result of system
        // differ from 0 too. The script names the document by a relative path, so it has to run in
        // the directory where the export wrote it.
        EXPECT_EQ(std::system("python3 check.py"), 0) << storage;
        const String target = Format("copy_{}.gdb", storage);
        Run("CreateFileGDB", {".", target});
        Run("ImportXMLWorkspaceDocument", {target, document});
        EXPECT_EQ(ReadGrid(target + "/roads", "@wkt, name, lanes"), ReadGrid("town.gpkg/roads", "@wkt, name, lanes"));
        EXPECT_EQ(ReadGrid(target + "/owners", "parcel, owner, since"),
                  ReadGrid("town.gpkg/owners", "parcel, owner, since"));
    }
}

// The rows are made before the domains are assigned, because a domain on a field holds later edits
// to its values. Of the three rows, only Ashe with 1 fits both domains: Alleghany and Surry are no
// codes of cv, and 5 and 9 lie outside the range 1 to 4. An import that checked rows as it checks
// edits would lose or refuse two of them.
TEST_F(WorkspaceDocuments, RowsOutsideADomainGivenAfterThemComeBackAsTheyWereAndEditsStayHeld) {
    // A domain given to a field leaves the values that it holds as they are; a copy keeps them.
    MakeFeatures("gd.gdb/nc", "NAME TEXT 20, n SHORT",
                 {{"POINT (0 0)", "Ashe", 1}, {"POINT (1 1)", "Alleghany", 5}, {"POINT (2 2)", "Surry", 9}});
    Run("CreateDomain", {"gd.gdb", "cv", "", "TEXT", "CODED"});
    Run("AddCodedValueToDomain", {"gd.gdb", "cv", "Ashe", "Ashe"});
    Run("AssignDomainToField", {"gd.gdb/nc", "NAME", "cv"});
    Run("CreateDomain", {"gd.gdb", "few", "", "SHORT", "RANGE"});
    Run("SetValueForRangeDomain", {"gd.gdb", "few", "1", "4"});
    Run("AssignDomainToField", {"gd.gdb/nc", "n", "few"});
    // Read after both domains are on the fields, so the copies are compared with the rows as the
    // document was exported from them.
    const Grid rows = ReadGrid("gd.gdb/nc", "@wkt, NAME, n");
    Run("ExportXMLWorkspaceDocument", {"gd.gdb", "gd.xml", "DATA"});
    for (const String target : {"imp.gdb", "imp.gpkg"}) {
        MakeTarget(target);
        Run("ImportXMLWorkspaceDocument", {target, "gd.xml", "DATA"});
        EXPECT_EQ(ReadGrid(target + "/nc", "@wkt, NAME, n"), rows) << target;
        // The grid comparison covers only the columns named in it. This one sets the two classes
        // side by side with the project's own tool, paired by OBJECTID.
        EXPECT_EQ(Run("FeatureCompare", {"gd.gdb/nc", target + "/nc", "OBJECTID"}).Output("compare_status"), "true")
            << target;
        const TablePtr imported = OpenTable(target + "/nc");
        EXPECT_EQ(imported->GetFields()[imported->FieldIndex("NAME")].domain, "cv") << target;
        // 7 lies outside 1 to 4, so the calculation has to fail. This shows that the import took
        // the rows in without loosening the domain: the exception is for values carried over, not
        // for new ones.
        EXPECT_EQ(Try("CalculateField", {target + "/nc", "n", "7"}).ErrorId(), msg::OutOfRange.id)
            << target << ": an edit is held";
    }
    // So does a copy into the geodatabase that has the domains.
    Run("CopyFeatures", {"gd.gdb/nc", "gd.gdb/nc2"});
    EXPECT_EQ(ReadGrid("gd.gdb/nc2", "@wkt, NAME, n"), rows);
}

// One document is exported, and its single value alpha is then rewritten in ways that XML allows
// and in ways that the import refuses. The first group checks that text broken up by markup is
// joined, the second that nothing is guessed where a reference or a declaration cannot be taken.
TEST_F(WorkspaceDocuments, ValuesAreReadAsXmlReadsThemAndWhatIsNoPlainXmlIsRefused) {
    MakeFeatures("notes.gpkg/notes", "note TEXT 20", {{"POINT (0 0)", "alpha"}});
    Run("ExportXMLWorkspaceDocument", {"notes.gpkg", "doc.xml"});
    const String document = ReadFile(sandbox / "doc.xml");
    // Each form has to read as alpha. In the first, al, the ph of the CDATA section and a are
    // joined; the comment and the processing instruction add nothing; in the last, the text inside
    // the child element counts as part of the value. A reader that took only the first piece of
    // text would return al.
    for (const char* value : {"al<![CDATA[ph]]>a", "al<!-- c -->pha", "al<?pi x?>pha", "al<b>ph</b>a"}) {
        ReplaceFile(sandbox / "in.xml", ReplaceAll(document, ">alpha<", Format(">{}<", value)));
        Run("CreateFileGDB", {".", "in.gdb"});
        Run("ImportXMLWorkspaceDocument", {"in.gdb", "in.xml"});
        EXPECT_EQ(ReadColumn("in.gdb/notes", "note"), (Values{"alpha"})) << value;
        // The loop makes in.gdb anew for each value, so the one of this pass has to go first. A
        // leftover would also give the next import a taken name, and the check would read the rows
        // of the pass before.
        Run("Delete", {"in.gdb"});
    }
    // Each pair holds a whole document with one change and the words that its refusal has to
    // contain. The search for <WorkspaceDocument matches only the start tag, since the end tag has
    // a slash after its bracket, so the document type lands once, before the root.
    const std::pair<String, const char*> refused[] = {
        {ReplaceAll(document, ">alpha<", ">a&#0;b<"), "\"&#0;\" stands for no character"},
        {ReplaceAll(document, ">alpha<", ">a&bogus;b<"), "\"&bogus;\" is no entity that XML defines"},
        {ReplaceAll(document, "<WorkspaceDocument", "<!DOCTYPE w [<!ENTITY x \"y\">]><WorkspaceDocument"),
         "it declares a document type"},
    };
    for (const auto& [text, why] : refused) {
        ReplaceFile(sandbox / "in.xml", text);
        Run("CreateFileGDB", {".", "in.gdb"});
        EXPECT_THAT(Try("ImportXMLWorkspaceDocument", {"in.gdb", "in.xml"}).ErrorText(), testing::HasSubstr(why));
        Run("Delete", {"in.gdb"});
    }
}

// A shapefile workspace lists its class by file, roads.shp, while the document calls the table
// roads. The logs of the export and of the import have to use the document's name, so that a user
// finds in the document what the log told of.
TEST_F(WorkspaceDocuments, ListsEachDatasetByTheNameThatTheDocumentGivesIt) {
    MakeTown("town.gpkg");
    std::filesystem::create_directory("shapes");
    Run("CopyFeatures", {"town.gpkg/roads", "shapes/roads.shp"});
    const ToolResult exported = Run("ExportXMLWorkspaceDocument", {"shapes", "shapes.xml"});
    EXPECT_THAT(ReadFile("shapes.xml"), testing::HasSubstr("<Table name=\"roads\">"));
    EXPECT_THAT(exported.Log(), testing::HasSubstr("roads (Feature Class)"));
    EXPECT_THAT(exported.Log(), testing::Not(testing::HasSubstr("roads.shp")));
    Run("CreateFileGDB", {".", "back.gdb"});
    EXPECT_THAT(Run("ImportXMLWorkspaceDocument", {"back.gdb", "shapes.xml"}).Log(),
                testing::HasSubstr("roads (Feature Class)"));
}

// Takes the counties with their class through four combinations of target and document, imports
// each twice, passes the result on to a store of the other kind, and then checks that two failing
// imports leave no trace. The class is the hard part: it has to join the tables of its own import
// and not those of an earlier one.
TEST_F(WorkspaceDocuments, WhatItWritesItReadsBackWholeOrNotAtAll) {
    MakeCounties("nc.gpkg");
    for (const StringView target : {"imp.gdb", "imp.gpkg"}) {
        for (const StringView document : {"ws.xml", "ws.zip"}) {
            SCOPED_TRACE(Format("{} {}", target, document));
            // The .xml carries rows and the .zip only definitions, so one loop covers both
            // contents and both containers. The row count near the end of the loop depends on
            // this: 2 with data, 0 without.
            const bool data = document == "ws.xml";
            const String targetPath(target), documentPath(document);
            // The second target exports to the same ws.xml and ws.zip as the first, so replacing
            // has to be allowed here. It is switched off again before the imports, since otherwise
            // the second import would replace the tables of the first instead of adding ones with
            // _1.
            environment.overwriteOutputs = true;
            Run("ExportXMLWorkspaceDocument", {"nc.gpkg", documentPath, data ? "DATA" : "SCHEMA_ONLY"});
            // The target still holds the tables of the document before. Without removing it, the
            // first import of this pass would find its names taken and its tables would come in
            // with a suffix.
            std::filesystem::remove_all(sandbox / targetPath);
            MakeTarget(targetPath);
            environment.overwriteOutputs = false;
            // Imported twice: the second time beside the first, with the class between the new tables.
            for (const StringView suffix : {"", "_1"}) {
                const ToolResult imported = Run("ImportXMLWorkspaceDocument", {targetPath, documentPath});
                EXPECT_THAT(imported.Log(), testing::HasSubstr(Format("cty_census{} (Relationship Class)", suffix)));
                const auto found =
                    OpenWorkspace(targetPath)->Offers<RelationshipClasses>()->FindClass(Format("cty_census{}", suffix));
                // Ends the test here if the class is absent, as the lines below read through
                // found.
                ASSERT_TRUE(found);
                EXPECT_EQ(found->origin, Format("counties{}", suffix));
                EXPECT_EQ(found->destination, Format("census{}", suffix));
                const TablePtr counties = OpenTable(Format("{}/counties{}", targetPath, suffix));
                EXPECT_EQ(counties->Schema().subtypes.subtypes.size(), 2u);
                EXPECT_EQ(ReadGrid(targetPath + "/census" + String(suffix), "FIPS, BIR74").size(), data ? 2u : 0u);
            }
        }
        // What the target exports in its turn goes into a store of the other kind whole.
        const String exported = Format("from_{}.xml", target.substr(4)),
                     other = target.ends_with(".gdb") ? "other.gpkg" : "other.gdb";
        // The target was last filled from ws.zip, so this document holds definitions without rows:
        // two sets of them, one plain and one with _1. For imp.gdb it is named from_gdb.xml, as
        // substr(4) drops the leading imp and its dot.
        Run("ExportXMLWorkspaceDocument", {String(target), exported});
        MakeTarget(other);
        const ToolResult again = Run("ImportXMLWorkspaceDocument", {other, exported});
        // The other store had none of these names, so cty_census_1 here comes from the document
        // itself and is no suffix added on the way. Its origin has to be counties_1, which shows
        // that the two sets were not mixed up.
        EXPECT_THAT(again.Log(), testing::HasSubstr("cty_census_1 (Relationship Class)"));
        EXPECT_EQ(OpenWorkspace(other)->Offers<RelationshipClasses>()->FindClass("cty_census_1")->origin, "counties_1");
        std::filesystem::remove_all(sandbox / other);
        // A class that cannot be made leaves nothing of the import: not its tables, nor its domain.
        const String fresh = "fresh" + String(target.substr(3));
        MakeTarget(fresh);
        // Empty for the .gdb, and the table other for the .gpkg. Comparing with this list after a
        // failure works for both kinds without naming what is expected.
        const StringArray before = Names(fresh);
        // Only the key in the class's definition is changed, so the tables and the domain are all
        // fit to be imported, and the class that names a field NOPE is what fails. That tests that
        // work done before the failure is taken back.
        ReplaceFile(sandbox / "bad.xml", ReplaceAll(ReadFile(sandbox / "ws.xml"), "\"originPrimaryKey\":\"FIPS\"",
                                                    "\"originPrimaryKey\":\"NOPE\""));
        const ToolResult failed = Try("ImportXMLWorkspaceDocument", {fresh, "bad.xml"});
        EXPECT_EQ(failed.ErrorId(), 788);
        EXPECT_THAT(failed.ErrorText(), testing::HasSubstr("NOPE"));
        EXPECT_EQ(Names(fresh), before);
        // Domains do not show in the list of datasets, so a leftover Kind would pass the
        // comparison of names and has to be looked up by itself.
        EXPECT_FALSE(OpenWorkspace(fresh)->Offers<AttributeDomains>()->FindDomain("Kind"));
        // A definition that cannot be read says what is wrong in it, in words of ours.
        ReplaceFile(sandbox / "damaged.xml",
                    ReplaceAll(ReadFile(sandbox / "ws.xml"), "{\"origin\":\"counties\"", "{\"origin\":5"));
        // Here the origin is the number 5 instead of a text. The message has to name the member,
        // the value found and the kind wanted, and it must not carry the wording of an exception
        // through to the user.
        const ToolResult damaged = Try("ImportXMLWorkspaceDocument", {fresh, "damaged.xml"});
        EXPECT_THAT(
            damaged.ErrorText(),
            testing::HasSubstr("the member origin holds the whole number 5 where a text in double quotes belongs"));
        EXPECT_THAT(damaged.ErrorText(), testing::Not(testing::HasSubstr("exception")));
        EXPECT_EQ(Names(fresh), before);
    }
}

// Rewrites an exported document so that its names break the rules of the targets, then checks
// three things for each target: a warning for each name that was changed, links that lead to the
// new names, and a second round trip that needs no more changes.
TEST_F(WorkspaceDocuments, NamesThatTheTargetRefusesBecomeOnesThatItTakesWithEveryLinkAndAWarning) {
    // A document of names that a .gdb and a .gpkg do not take, as other programs' files have them: a table named
    // after its file, a feature dataset and a relationship class with dots, a field with a space, a reserved word.
    MakeCounties("nc.gpkg");
    Run("ExportXMLWorkspaceDocument", {"nc.gpkg", "ws.xml"});
    String text = ReadFile(sandbox / "ws.xml");
    // Cuts out the whole attribute, name and quotes included, to give the feature dataset the same
    // spatial reference as the table put into it. The text spatialReference=" is 18 characters
    // long, so the search for the closing quote starts after the opening one, and the 1 added at
    // the end keeps the closing quote in the piece.
    const size_t reference = text.find("spatialReference=\"");
    const String spatialReference = text.substr(reference, text.find('"', reference + 18) + 1 - reference);
    // Names stand in double quotes both in the XML attributes and in the JSON of the definitions,
    // so one replacement changes a table or a field together with what refers to it. The quotes
    // also keep a match to whole names: "kind" leaves the domain "Kind" alone, and "counties" is
    // not found inside a longer word.
    for (const auto& [from, to] : {std::pair{"\"counties\"", "\"nc.gpkg\""},
                                   {"\"FIPS\"", "\"FIPS code\""},
                                   {"\"kind\"", "\"Select\""},
                                   {"\"cty_census\"", "\"cty.census\""}})
        text = ReplaceAll(text, from, to);
    // Has to follow the renaming, as it looks for the table under its new name. The dataset's
    // element is put in front of the table, which then names it in an attribute.
    text = ReplaceAll(text, "<Table name=\"nc.gpkg\"",
                      Format("<FeatureDataset name=\"nc.fd\" {} />\n  <Table name=\"nc.gpkg\" featureDataset=\"nc.fd\"",
                             spatialReference));
    ReplaceFile(sandbox / "odd.xml", text);

    // Stays empty for the two file targets and is filled on the last pass. From then on it both
    // keeps the database in being until the test ends and tells the lines below which kind of
    // target they deal with.
    std::optional<TestDatabase> database;
    for (const StringView target : {"imp.gdb", "imp.gpkg", "db.brv"}) {
        SCOPED_TRACE(target);
        const String path(target);
        if (target == "db.brv") {
            database.emplace(TestDatabase::OwnDatabase());
            EnableGeodatabase(*database);
        } else {
            MakeTarget(path);
        }
        const ToolResult imported = Run("ImportXMLWorkspaceDocument", {path, "odd.xml"});
        // Named as the user gave it.
        const String& workspace = path;
        for (const auto& [from, to] :
             {std::pair{"nc.gpkg", "nc_gpkg"}, {"nc.fd", "nc_fd"}, {"cty.census", "cty_census"}})
            EXPECT_THAT(imported.Log(), testing::HasSubstr(Format("{} is no name that {} takes, so the dataset is "
                                                                  "named {} there.",
                                                                  from, workspace, to)));
        // Two refused fields of one table are told of in a single warning, in the plural; census
        // below has one and gets the singular form. The path already uses the new names of the
        // dataset and the table, so it can be followed in the target.
        EXPECT_THAT(imported.Log(),
                    testing::HasSubstr(Format("{}/nc_fd/nc_gpkg takes none of the field names FIPS code, Select, so "
                                              "the fields are named FIPS_code, Select_ there.",
                                              path)));
        EXPECT_THAT(imported.Log(),
                    testing::HasSubstr(Format("FIPS code is no field name that {}/census takes, so the field is "
                                              "named FIPS_code there.",
                                              path)));
        if (!database) {
            // Written in sorted order, as Names returns it. The table other that MakeTarget puts
            // in a .gpkg sorts last, so adding it at the end keeps the order.
            StringArray names{"census", "cty_census", "nc_fd", "nc_fd/nc_gpkg"};
            if (path.ends_with(".gpkg"))
                names.emplace_back("other");
            EXPECT_EQ(Names(path), names);
        }

        // Every link follows: the class joins the renamed tables by the renamed keys, the subtypes and the domain
        // stay on the renamed field, and the rows are whole.
        const auto found = OpenWorkspace(path)->Offers<RelationshipClasses>()->FindClass("cty_census");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->origin, "nc_gpkg");
        EXPECT_EQ(found->destination, "census");
        EXPECT_EQ(found->originPrimaryKey, "FIPS_code");
        EXPECT_EQ(found->originForeignKey, "FIPS_code");
        const TablePtr counties = OpenTable(path + "/nc_fd/nc_gpkg");
        const TableSchema& schema = counties->Schema();
        // Checked before the field is looked up, since the result of Find is dereferenced at once
        // and a table without a subtype field would give it nothing to find.
        ASSERT_TRUE(schema.subtypes.HasField());
        EXPECT_EQ(schema.subtypes.subtypes.size(), 2u);
        const Field& subtypeField = schema.fields[*schema.fields.Find(schema.subtypes.field)];
        EXPECT_EQ(subtypeField.domain, "Kind");
        // Shows that the field was renamed, without fixing its new name a second time: the warning
        // above already holds Select_.
        EXPECT_NE(subtypeField.name, "Select");
        EXPECT_EQ(ReadGrid(path + "/nc_fd/nc_gpkg", "NAME, FIPS_code"),
                  (Grid{{"Ashe", "37009"}, {"Alleghany", "37005"}}));
        EXPECT_EQ(ReadGrid(path + "/census", "FIPS_code, BIR74"), (Grid{{"37009", 1091.0}, {"37005", 487.0}}));

        // What the import made exports and comes back without a change.
        const String again = database ? String("again_db.gdb") : "again" + path.substr(3);
        // The part after the third character is the extension for the file targets, which gives
        // back.gdb.xml and back.gpkg.xml. For db.brv it is only brv, which gives backbrv.xml; this
        // is why the store above has a name of its own in that case, as again with brv after it
        // would have no extension.
        const String document = "back" + path.substr(3) + ".xml";
        const ToolResult exported = Run("ExportXMLWorkspaceDocument", {path, document});
        EXPECT_THAT(exported.Log(), testing::HasSubstr(": census (Table)"));
        MakeTarget(again);
        const ToolResult back = Run("ImportXMLWorkspaceDocument", {again, document});
        // The warnings about refused names checked above all contain these words, so their absence
        // shows that the names chosen by the first import were taken as they are.
        EXPECT_THAT(back.Log(), testing::Not(testing::HasSubstr("is no")));
        EXPECT_EQ(OpenWorkspace(again)->Offers<RelationshipClasses>()->FindClass("cty_census")->originPrimaryKey,
                  "FIPS_code");
    }
}

// Makes a document that no export would be asked for here, with the same table in it twice. The
// second has to come in as counties_1 with a warning that blames the document, since the target
// itself held no table of that name before the import.
TEST_F(WorkspaceDocuments, ASecondTableOfANameInTheDocumentIsImportedUnderAnotherWithAWarning) {
    MakeCounties("nc.gpkg");
    Run("ExportXMLWorkspaceDocument", {"nc.gpkg/counties", "one.xml"});
    String text = ReadFile(sandbox / "one.xml");
    // The document was exported from one table, so the first </Table> closes it. That tag is 8
    // characters long, which makes end the position just after it; the copy can then be put in
    // there as a sibling and not inside the first.
    const size_t start = text.find("<Table name=\"counties\""), end = text.find("</Table>") + 8;
    ASSERT_NE(start, String::npos);
    text.insert(end, "\n" + text.substr(start, end - start));
    ReplaceFile(sandbox / "two.xml", text);
    MakeTarget("imp.gdb");
    const ToolResult imported = Run("ImportXMLWorkspaceDocument", {"imp.gdb", "two.xml"});
    EXPECT_THAT(imported.Log(), testing::HasSubstr("The document holds another dataset named counties, so this table "
                                                   "of that name is named counties_1 in imp.gdb."));
    EXPECT_TRUE(DatasetExists("imp.gdb/counties_1"));
}

// XML readers turn a bare carriage return with line feed into a line feed alone, and many drop
// text that is only spaces. The values here would be changed by either: a single space, two
// spaces, spaces around a name, and a\r\nb. Both storages have to bring them back character for
// character.
TEST_F(WorkspaceDocuments, ATextOfSpacesOrLineEndsComesBackAsItWas) {
    // As in the flowlines of a hydrography sample, whose HWTYPE holds a single space, and a note with a line end.
    MakeFeatures("flow.gpkg/lines", "HWTYPE TEXT 4, GNIS_NAME TEXT 12",
                 {{"LINESTRING (0 0, 1 1)", " ", " Allagash "}, {"LINESTRING (1 1, 2 2)", "a\r\nb", "  "}});
    Run("CreateFileGDB", {".", "imp.gdb"});
    for (const StringView storage : {"BINARY", "NORMALIZED"}) {
        const String document = Format("{}.xml", storage), table = Format("imp.gdb/{}", storage);
        Run("ExportXMLWorkspaceDocument", {"flow.gpkg", document, "DATA", String(storage)});
        // Both documents go into the same imp.gdb, so the table lines is renamed to its storage
        // inside the document. The two copies then stand side by side under names that the
        // comparison below can build.
        ReplaceFile(sandbox / document,
                    ReplaceAll(ReadFile(sandbox / document), "\"lines\"", Format("\"{}\"", storage)));
        Run("ImportXMLWorkspaceDocument", {"imp.gdb", document});
        EXPECT_EQ(ReadGrid(table, "HWTYPE, GNIS_NAME"), ReadGrid("flow.gpkg/lines", "HWTYPE, GNIS_NAME")) << storage;
    }
}

// Damages one definition at a time and checks that the refusal names the place in terms of the
// definition. The last part does the same to a definition stored in the geodatabase itself, to
// show that it is read with the same care outside a document.
TEST_F(WorkspaceDocuments, ADefinitionThatCannotBeReadSaysWhichMemberAndWhatBelongsThere) {
    MakeCounties("nc.gpkg");
    Run("ExportXMLWorkspaceDocument", {"nc.gpkg", "ws.xml", "SCHEMA_ONLY"});
    const String text = ReadFile(sandbox / "ws.xml");
    // Each case is a piece of the exported text, what replaces it, and words of the refusal.
    // Columns count from 1 within the definition. In {"origin" "counties" the second text ends at
    // column 20, which is the one reported. With the quote after Kind left out, the text opened at
    // column 9 closes at the quote of column 15, and column 16 holds the d of the next member's
    // name.
    const struct {
        StringView written, damaged, told;
    } cases[] = {
        {R"({"origin":"counties",)", "{",
         "damaged.xml cannot be imported: The definition of the relationship class cty_census cannot be read: the "
         "member origin is missing."},
        {R"({"origin":"counties")", R"({"origin":true)",
         "the member origin holds the value true where a text in double quotes belongs"},
        {R"({"origin":"counties")", R"({"origin" "counties")",
         "it is no well-formed JSON at line 1, column 20: a text in double quotes stands where a colon belongs"},
        {R"("cardinality":1)", R"("cardinality":1.5)",
         "the member cardinality holds the number 1.5 where a whole number of 32 bits belongs"},
        {R"("name":"low")", R"("name":7)",
         "The description of the domain Kind cannot be read: the member codes[0].name holds the whole number 7 where "
         "a text in double quotes belongs."},
        {R"("codes":[)", R"("codes":{},"others":[)",
         "the member codes holds an object where a list in brackets belongs"},
        {R"({"name":"Kind")", R"({"name":Kind)",
         "The description of a domain cannot be read: it is no well-formed JSON at line 1, column 9: K is no value"},
        // A quote left out pairs the others anew.
        {R"({"name":"Kind")", R"({"name":"Kind)", "it is no well-formed JSON at line 1, column 16: d is no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged);
        // Without this check, a change in how the exporter writes a definition would make the
        // replacement do nothing, and the failure would look like an import that accepts damaged
        // text.
        ASSERT_NE(text.find(c.written), String::npos) << text;
        ReplaceFile(sandbox / "damaged.xml", ReplaceAll(text, String(c.written), String(c.damaged)));
        const ToolResult refused = Try("ImportXMLWorkspaceDocument", {"nc.gpkg", "damaged.xml"});
        // The three excluded phrases are those of a parser's own messages. The search is
        // case-sensitive, so JSON in capitals, which the expected texts contain, does not count as
        // json.
        EXPECT_THAT(refused.ErrorText(),
                    testing::AllOf(testing::HasSubstr(c.told), testing::Not(testing::HasSubstr("json")),
                                   testing::Not(testing::HasSubstr("type must be")),
                                   testing::Not(testing::HasSubstr("syntax error"))));
        // The import went into the geodatabase that the document came from, where counties is
        // taken, so a table left by the failed run would stand under this name.
        EXPECT_FALSE(OpenWorkspace("nc.gpkg")->Find("counties_1"));
    }
    // Such a definition in a .gpkg's own catalogue is told so by a tool that opens a table of the class, and refuses
    // the export of the class.
    gpkg::Database("nc.gpkg", "nc.gpkg")
        .Execute("UPDATE gpkgext_kessaline_datasets SET notes = replace(notes, '\"cardinality\":1', "
                 "'\"cardinality\":\"one\"') WHERE kind = 'RelationshipClass'");
    const String told = "The definition of the relationship class cty_census cannot be read: the member cardinality "
                        "holds the text \"one\" where a whole number of 32 bits belongs.";
    // Here the damaged definition is only told of in the log, and the count is still made, because
    // counting rows does not need the class. The export below needs it and so has to fail with the
    // same words.
    EXPECT_THAT(Run("GetCount", {"nc.gpkg/census"}).Log(), testing::HasSubstr(told));
    EXPECT_THAT(Try("ExportXMLWorkspaceDocument", {"nc.gpkg", "again.xml"}).ErrorText(), testing::HasSubstr(told));
}

// Goes through characters that XML excludes, over new and existing outputs, then through bytes
// that are not proper UTF-8, and last through a definition in place of a row. In each case the
// refusal has to say where the text stands, and the output has to be as it was before the run.
TEST_F(WorkspaceDocuments, RefusesATextThatXmlCannotHoldBeforeWritingAnything) {
    // Other readers refuse a whole document for one such character, even written as a reference.
    const struct {
        // A String and not a plain pointer, since one of the values contains a zero character: it
        // is built with its length of 3, where a pointer would end it after the a. The literals
        // with \x0B are split before the b because a hexadecimal escape takes every hex digit that
        // follows, and b is one.
        String value;
        const char* refusal;
    } cases[] = {
        {"a\x0B"
         "b",
         "holds the character U+000B. XML does not allow it"},
        {String("a\0b", 3), "holds the character U+0000"},
        {"\x01", "holds the character U+0001"},
        {"x\x1F", "holds the character U+001F"},
        {"y\uFFFE", "holds the character U+FFFE"},
        {"z\uFFFF", "holds the character U+FFFF"},
    };
    // An existing document with known contents, to be exported over. Replacing is allowed on the
    // next line, so a refusal cannot be due to the name being taken, and the contents checked
    // later show whether the file was touched before the rows had been checked.
    ReplaceFile("kept.xml", "kept");
    environment.overwriteOutputs = true;
    for (const auto& [value, refusal] : cases) {
        // The bad value is in the second row, after one that can be written. An export that
        // checked rows while writing them would have begun its file by then.
        MakeFeatures("notes.gpkg/notes", "note TEXT 20", {{"POINT (0 0)", "fine"}, {"POINT (1 1)", value}});
        for (const StringView document : {"new.xml", "new.zip", "kept.xml"}) {
            const ToolResult refused = Try("ExportXMLWorkspaceDocument", {"notes.gpkg", String(document)});
            EXPECT_FALSE(refused.ok) << refusal;
            EXPECT_THAT(refused.ErrorText(),
                        testing::HasSubstr(Format("cannot be written: the field note of the row of object ID 2 of "
                                                  "notes {}",
                                                  refusal)));
            EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Calculate Field"));
            EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Nothing was written."));
        }
        EXPECT_FALSE(std::filesystem::exists(sandbox / "new.xml")) << refusal;
        EXPECT_FALSE(std::filesystem::exists(sandbox / "new.zip")) << refusal;
        EXPECT_EQ(ReadFile(sandbox / "kept.xml"), "kept") << refusal;
        // The next case makes a table of the same name with another value.
        Run("Delete", {"notes.gpkg/notes"});
    }
    // The refusal says how to take the character out, and the run fails as a run, not as a usage.
    MakeFeatures("notes.gpkg/notes", "note TEXT 20",
                 {{"POINT (0 0)", "tab\there"},
                  {"POINT (1 1)", "a\x0B"
                                  "b"}});
    // chr(11) is the U+000B of the second row written as Python has it. The tab in the first row
    // is a control character too, but one that XML allows, so it must not be named.
    EXPECT_THAT(Try("ExportXMLWorkspaceDocument", {"notes.gpkg", "new.xml"}).ErrorText(),
                testing::HasSubstr("the expression !note!.replace(chr(11), '')"));
    // On POSIX, system returns a wait status with the exit code in its second byte, so 256 stands
    // for exit code 1. The output goes to run.log, which is shown if the check fails.
    EXPECT_EQ(std::system(
                  Format("{} ExportXMLWorkspaceDocument notes.gpkg new.xml >run.log 2>&1", KESSALINE_COMMAND).c_str()),
              256)
        << ReadFile(sandbox / "run.log");
    // Texts that another program stored in a .gpkg as they were: half of a surrogate pair, and Latin-1.
    MakeTable("other.gpkg/notes", "note TEXT 20", {{"fine"}});
    // Opens the file for one statement at a time, so that no connection of the test is kept open
    // while a tool works on it. The SQL writes the bytes directly, which lets in text that a tool
    // would not have stored.
    const auto store = [](StringView sql) { gpkg::Database("other.gpkg", "other.gpkg").Execute(sql); };
    // The first four bytes are half in ASCII, and ED A0 80 is what the UTF-8 scheme gives for
    // U+D800: D from the first byte, then 20 and 00 hex from the other two, which makes D000 +
    // 800. The number belongs to half of a surrogate pair and is no character by itself.
    store("INSERT INTO notes (note) VALUES (CAST(X'68616C66EDA080' AS TEXT))");
    EXPECT_THAT(Try("ExportXMLWorkspaceDocument", {"other.gpkg", "new.xml"}).ErrorText(),
                testing::HasSubstr("the field note of the row of object ID 2 of notes holds the character U+D800."));
    // Repairs row 2, because the export stops at the first text that it refuses and would
    // otherwise not get as far as row 3.
    store("UPDATE notes SET note = 'half' WHERE ObjectID = 2");
    // These bytes are Ash followed by E9, a letter in Latin-1. In UTF-8 that byte opens a sequence
    // of three, and here the text ends after it, so it can only be reported as a byte and not as a
    // character.
    store("INSERT INTO notes (note) VALUES (CAST(X'417368E9' AS TEXT))");
    DamagedOnPurpose("other.gpkg");
    EXPECT_THAT(Try("ExportXMLWorkspaceDocument", {"other.gpkg", "new.xml"}).ErrorText(),
                testing::HasSubstr("of the row of object ID 3 of notes holds the byte \\xE9, which is no part of a "
                                   "UTF-8 character. XML does not allow it"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "new.xml"));

    // Follows the advice that the refusal gave, with the same expression, and the export that
    // failed before then has to succeed. The Python check shows that the tab was kept.
    Run("CalculateField", {"notes.gpkg/notes", "note", "!note!.replace(chr(11), '')", "PYTHON"});
    Run("ExportXMLWorkspaceDocument", {"notes.gpkg", "new.xml"});
    ReplaceFile("check.py", R"(import xml.etree.ElementTree as ET
values = [v.text for v in ET.parse('new.xml').getroot().iter('Value')]
assert values == ['tab\there', 'ab'], values
)");
    EXPECT_EQ(std::system("python3 check.py"), 0);
    // A document that an earlier build wrote with such a reference is still read.
    ReplaceFile(sandbox / "earlier.xml", ReplaceAll(ReadFile(sandbox / "new.xml"), ">ab<", ">a&#11;b<"));
    // The reference &#11; is not allowed in XML 1.0, and the export above refuses to write it. The
    // import takes it all the same and gives back the character, so reading is wider here than
    // writing.
    Run("CreateFileGDB", {".", "earlier.gdb"});
    Run("ImportXMLWorkspaceDocument", {"earlier.gdb", "earlier.xml"});
    EXPECT_EQ(ReadColumn("earlier.gdb/notes", "note"), (Values{"tab\there", "a\x0B"
                                                                            "b"}));

    // So is a name or a definition, such as a field's alias, naming the element where it would stand.
    Run("AlterField", {"notes.gpkg/notes", "note", "#",
                       "a\x0B"
                       "lias"});
    // No row is involved, so the place is given as the path of elements down to the field. The
    // schema alone is exported, which shows that definitions are checked even when no data is
    // asked for.
    EXPECT_THAT(Try("ExportXMLWorkspaceDocument", {"notes.gpkg", "alias.xml", "SCHEMA_ONLY"}).ErrorText(),
                testing::HasSubstr("in WorkspaceDocument / Table name=\"notes\" / Field name=\"note\" holds the "
                                   "character U+000B. XML does not allow it"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "alias.xml"));
}

// Sends the same unwritable text through seven calls that store it in some definition or property,
// each of which has to name what would have held it. It then repeats two of the calls without the
// character, so that a refusal of the call as such could not pass for the right one.
TEST_F(WorkspaceDocuments, EveryOtherWriterOfXmlRefusesATextThatItCannotHold) {
    // The definitions of a .gdb and a raster's properties are XML: pugixml would write a reference that no reader
    // takes, and the format library drops the character without a word.
    Run("CreateFileGDB", {".", "g.gdb"});
    MakeTable("g.gdb/t", "k SHORT", {{1}});
    MakeTable("g.gdb/u", "fk LONG", {{1}});
    // AddSubtype in the list below needs a subtype field, and AddCodedValueToDomain needs the
    // domain made next. Without them, those calls would fail for another reason and with another
    // message.
    Run("SetSubtypeField", {"g.gdb/t", "k"});
    Run("CreateDomain", {"g.gdb", "Kinds", "kinds", "SHORT", "CODED"});
    Run("CreateRasterDataset", {".", "r.tif", "10", "8_BIT_UNSIGNED", "EPSG:32633", "1"});
    const String bad = "a\x0B"
                       "b";
    // Each call holds the tool's name first and its arguments after it; the loop below splits them
    // again. A # leaves an argument at its default, which is how the bad text gets to the alias or
    // the property near the end.
    const struct {
        StringArray call;
        const char* refusal;
    } cases[] = {
        {{"AddSubtype", "g.gdb/t", "1", bad},
         "The definition of the table t cannot be written: a text that it would hold at line"},
        {{"CreateDomain", "g.gdb", "Other", bad, "SHORT", "CODED"},
         "The definition of the domain Other cannot be written: its description holds the character U+000B."},
        {{"AddCodedValueToDomain", "g.gdb", "Kinds", "1", bad},
         "The definition of the domain Kinds cannot be written: the description of its code 1 holds"},
        {{"AddField", "g.gdb/t", "z", "LONG", "#", "#", "#", bad},
         "The definition of the table t cannot be written: the alias of the field z holds"},
        {{"AlterField", "g.gdb/t", "k", "#", bad},
         "The definition of the table t cannot be written: the alias of the field k holds"},
        {{"CreateRelationshipClass", "g.gdb/t", "g.gdb/u", "g.gdb/r", "SIMPLE", bad, "back", "NONE", "ONE_TO_MANY",
          "NONE", "OBJECTID", "fk"},
         "The definition of the relationship class r cannot be written: its forward label holds"},
        {{"SetRasterProperties", "r.tif", "#", "#", "#", "#", "Note " + bad},
         "cannot be written: the value of the key property Note holds the character U+000B"},
    };
    for (const auto& [call, refusal] : cases) {
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(refused.ok) << call[0];
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(refusal)) << call[0];
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Nothing was written.")) << call[0];
    }
    // Nothing of them was kept, and the same calls without the character are carried out.
    EXPECT_EQ(FieldNames("g.gdb/t"), "k");
    // A refused call must not leave a half-made object behind, so the names that two of the calls
    // would have created are looked up.
    EXPECT_FALSE(DatasetExists("g.gdb/Other"));
    EXPECT_FALSE(DatasetExists("g.gdb/r"));
    Run("AddSubtype", {"g.gdb/t", "1", "ab"});
    Run("SetRasterProperties", {"r.tif", "#", "#", "#", "#", "Note ab"});
    // GDAL keeps such properties as XML text inside the TIFF, so the item can be found by
    // searching the bytes of the file.
    EXPECT_THAT(ReadFile(sandbox / "r.tif"), testing::HasSubstr("<Item name=\"Note\">ab</Item>"));
}

// Edits one exported document into many variants. The first ones break the match between rows,
// subtypes and fields, and have to be refused whole; the others hold the same table in different
// encodings, and have to give the same names back or be refused where the bytes do not fit the
// encoding.
TEST_F(WorkspaceDocuments, RefusesARowThatDoesNotFitItsFieldsAndDecodesByTheDeclaredEncoding) {
    MakeCounties("nc.gpkg");
    Run("ExportXMLWorkspaceDocument", {"nc.gpkg/counties", "c.xml"});
    const String text = ReadFile(sandbox / "c.xml");
    // The variants below replace exactly this declaration to claim another encoding. If the export
    // wrote it in another way, the replacements would do nothing and the documents would claim
    // nothing.
    ASSERT_TRUE(text.starts_with("<?xml version=\"1.0\"?>")) << text.substr(0, 40);
    // One value left out of the second row would shift the others into the wrong fields.
    const size_t second = text.find("<Row>", text.find("<Row>") + 1), value = text.find("<Value>", second);
    // Takes the first value out of the second row, with both of its tags; </Value> is 8 characters
    // long. The row is left with 2 values for NAME, FIPS and kind, and a reader that filled fields
    // by position would put the FIPS code into NAME.
    ReplaceFile(sandbox / "short.xml", text.substr(0, value) + text.substr(text.find("</Value>", value) + 8));
    const ToolResult shifted = Try("ImportXMLWorkspaceDocument", {"nc.gpkg", "short.xml"});
    EXPECT_EQ(shifted.ErrorId(), 788);
    EXPECT_THAT(shifted.ErrorText(), testing::HasSubstr("row 2 of the table counties holds 2 values where the table "
                                                        "has 3 fields"));

    // Subtypes that cannot be read refuse the document, where they were left out without a word.
    const size_t subtypes = text.find("<Subtypes>") + 10;
    // The insertion point is just after <Subtypes>, which is 10 characters long. One more brace in
    // front of the definition makes it no JSON, while the XML around it stays well formed, so the
    // refusal has to come from the definition.
    ReplaceFile(sandbox / "subtypes.xml", text.substr(0, subtypes) + "{" + text.substr(subtypes));
    EXPECT_THAT(Try("ImportXMLWorkspaceDocument", {"nc.gpkg", "subtypes.xml"}).ErrorText(),
                testing::HasSubstr("gives the table counties subtypes that cannot be read: it is no well-formed JSON"));
    // So do subtypes whose member holds a value of another kind, named by its path.
    const size_t code = text.find("\"code\":0", subtypes);
    // The code found is the first after the start of the subtypes, which is why the refusal speaks
    // of subtypes[0]. The piece "code":0 is 8 characters long, and that much is skipped when the
    // text value takes its place.
    ASSERT_NE(code, String::npos) << text.substr(subtypes, 200);
    ReplaceFile(sandbox / "subtypes.xml", text.substr(0, code) + "\"code\":\"low\"" + text.substr(code + 8));
    EXPECT_THAT(Try("ImportXMLWorkspaceDocument", {"nc.gpkg", "subtypes.xml"}).ErrorText(),
                testing::HasSubstr("gives the table counties subtypes that cannot be read: the member subtypes[0].code "
                                   "holds the text \"low\" where a whole number of 32 bits belongs."));
    EXPECT_FALSE(OpenWorkspace("nc.gpkg")->Find("counties_1"));

    // "Ashe" as "Ash\xe9" in Latin-1, once declared so and once in a document that claims nothing.
    const String latin = ReplaceAll(text, ">Ashe<", ">Ash\xe9<");
    ReplaceFile(sandbox / "declared.xml",
                ReplaceAll(latin, "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"));
    ReplaceFile(sandbox / "undeclared.xml", latin);
    // A document in UTF-16 says so by its byte order mark, in either order, also where all its text is ASCII.
    const String wide =
        ToUtf16(ReplaceAll(text, "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"));
    // ToUtf16 gives the low byte first, as the FF FE mark put before it below says. Exchanging the
    // two bytes of each pair makes the other order, which gets the mark FE FF. The bound at + 1
    // keeps the last exchange inside the text.
    String swapped = wide;
    for (size_t at = 0; at + 1 < swapped.size(); at += 2)
        std::swap(swapped[at], swapped[at + 1]);
    ReplaceFile(sandbox / "little.xml", "\xFF\xFE" + wide);
    ReplaceFile(sandbox / "big.xml", "\xFE\xFF" + swapped);
    // Without the mark, the declaration's first characters tell the order.
    const auto utf16 = [&](bool big) {
        // Builds a document without a mark and with a letter outside ASCII, so a wrong guess of
        // the order would show in the value. The loop's condition starts with big, so for the
        // other order it ends at once and the bytes stay as ToUtf16 gave them.
        String bare = ToUtf16(ReplaceAll(ReplaceAll(text, ">Ashe<", ">Ash\u00e9<"), "<?xml version=\"1.0\"?>",
                                         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"));
        for (size_t at = 0; big && at + 1 < bare.size(); at += 2)
            std::swap(bare[at], bare[at + 1]);
        return bare;
    };
    ReplaceFile(sandbox / "bare-little.xml", utf16(false));
    ReplaceFile(sandbox / "bare-big.xml", utf16(true));
    for (const StringView target : {"e.gdb", "e.gpkg"}) {
        const String path(target);
        // Each accepted document adds one table, so the names below count the imports: declared
        // gives counties, little and big give counties_1 and counties_2, and the two without a
        // mark give counties_3 and counties_4. Adding or moving an import shifts these numbers.
        // The refused one would have been counties_5.
        MakeTarget(path);
        Run("ImportXMLWorkspaceDocument", {path, "declared.xml"});
        EXPECT_EQ(ReadGrid(path + "/counties", "NAME"), (Grid{{"Ash\u00e9"}, {"Alleghany"}})) << target;
        for (const StringView wideDocument : {"little.xml", "big.xml"})
            Run("ImportXMLWorkspaceDocument", {path, String(wideDocument)});
        EXPECT_EQ(ReadGrid(path + "/counties_2", "NAME"), (Grid{{"Ashe"}, {"Alleghany"}})) << target;
        for (const StringView bare : {"bare-little.xml", "bare-big.xml"})
            Run("ImportXMLWorkspaceDocument", {path, String(bare)});
        EXPECT_EQ(ReadGrid(path + "/counties_3", "NAME"), (Grid{{"Ash\u00e9"}, {"Alleghany"}})) << target;
        EXPECT_EQ(ReadGrid(path + "/counties_4", "NAME"), (Grid{{"Ash\u00e9"}, {"Alleghany"}})) << target;
        const ToolResult refused = Try("ImportXMLWorkspaceDocument", {path, "undeclared.xml"});
        EXPECT_EQ(refused.ErrorId(), 1162);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("is not UTF-8, as it names no other encoding, at line"));
        // The path leads to the very value that holds the byte, the first of the first row, so
        // that a user can find it in a long document.
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Table name=\"counties\" / Data / Row 1 / Value 1"));
        EXPECT_FALSE(OpenWorkspace(path)->Find("counties_5")) << target;
    }
}

// A null that was stored and a field that was not given are two things. The import and the append
// have to keep the first, and fill in the defaults only for the second.
TEST_F(WorkspaceDocuments, ANullSubtypeCodeStaysNullWhereANewRowTakesTheDefault) {
    // Subtype 5 is the default, and gives val its own default: a row that holds null in both keeps them.
    MakeFeatures("w.gpkg/counties", "reg LONG, val LONG",
                 {{"POINT (0 0)", 2, 1}, {"POINT (1 1)", null, null}, {"POINT (2 2)", null, 4}});
    // The subtypes are added after the rows, so the two rows with a null code were stored before
    // there was a default to fill them. The default 7 for val is tied to subtype 5 and holds for
    // no other.
    Run("SetSubtypeField", {"w.gpkg/counties", "reg"});
    Run("AddSubtype", {"w.gpkg/counties", "2", "west"});
    Run("AddSubtype", {"w.gpkg/counties", "5", "east"});
    Run("SetDefaultSubtype", {"w.gpkg/counties", "5"});
    Run("AssignDefaultToField", {"w.gpkg/counties", "val", "7", "5: east"});
    MakeFeatures("w.gpkg/plain", "other LONG", {{"POINT (3 3)", 9}});
    Run("ExportXMLWorkspaceDocument", {"w.gpkg", "w.xml", "DATA"});
    const Grid given = {{2, 1}, {null, null}, {null, 4}};
    for (const String target : {"i.gdb", "i.gpkg"}) {
        SCOPED_TRACE(target);
        MakeTarget(target);
        Run("ImportXMLWorkspaceDocument", {target, "w.xml", "DATA"});
        EXPECT_EQ(ReadGrid(target + "/counties", "reg, val"), given);
        EXPECT_EQ(OpenTable(target + "/counties")->Schema().subtypes.defaultCode, 5);
        // Appended rows keep their nulls too; one that gives neither field takes the default subtype's values.
        Run("Append", {"w.gpkg/counties;w.gpkg/plain", target + "/counties", "NO_TEST"});
        // The expected rows are the 3 imported ones, the same 3 again from the append, and one
        // from plain, which makes 7. The class plain has only the field other, which the target
        // lacks, so neither reg nor val is given: reg becomes the default subtype 5, and val that
        // subtype's default 7.
        Grid appended = given;
        appended.insert(appended.end(), given.begin(), given.end());
        appended.push_back({5, 7});
        EXPECT_EQ(ReadGrid(target + "/counties", "reg, val"), appended);
    }
}

// Describes one table and its domains as lines of text and expects the same lines from a .gdb, a
// .gpkg and a database. The rows are chosen to fit the domains of their subtypes: size 1.5 and 3
// within Small, 0 to 10, and size 20 within Large, 10 to 100.
TEST_F(WorkspaceDocuments, SubtypesAndDomainsComeIntoADatabaseAsIntoAGdbAndAGpkg) {
    // A table of subtypes with defaults and domains of their own, beside the table's own, and rows of each kind.
    Run("CreateFileGDB", {".", "src.gdb"});
    MakeFeatures("src.gdb/parcels", "kind SHORT, size DOUBLE, val LONG, note TEXT 10",
                 {{"POINT (0 0)", 0, 1.5, 1, "a"},
                  {"POINT (1 1)", 1, 20.0, null, null},
                  {"POINT (2 2)", null, null, null, "c"},
                  {"POINT (3 3)", 5, 3.0, 4, "d"}});
    Run("CreateDomain", {"src.gdb", "Kinds", "kinds of parcel", "SHORT", "CODED"});
    // Only the first entry names std::pair; it fixes the type of the list, and the others then
    // need just their braces.
    for (const auto& [code, name] : {std::pair("0", "low"), {"1", "high"}, {"5", "east"}})
        Run("AddCodedValueToDomain", {"src.gdb", "Kinds", code, name});
    Run("CreateDomain", {"src.gdb", "Small", "", "DOUBLE", "RANGE", "GEOMETRY_RATIO", "SUM_VALUES"});
    Run("SetValueForRangeDomain", {"src.gdb", "Small", "0", "10"});
    Run("CreateDomain", {"src.gdb", "Large", "", "DOUBLE", "RANGE"});
    Run("SetValueForRangeDomain", {"src.gdb", "Large", "10", "100"});
    Run("AssignDomainToField", {"src.gdb/parcels", "kind", "Kinds"});
    Run("SetSubtypeField", {"src.gdb/parcels", "kind"});
    for (const auto& [code, name] : {std::pair("0", "low"), {"1", "high"}, {"5", "east"}})
        Run("AddSubtype", {"src.gdb/parcels", code, name});
    Run("SetDefaultSubtype", {"src.gdb/parcels", "5"});
    // The assignment names the subtypes that it holds for, so low and east get Small and high gets
    // Large on the same field. These are kept with the subtypes and apart from a domain of the
    // field itself, and so need a check of their own.
    Run("AssignDomainToField", {"src.gdb/parcels", "size", "Small", "0: low;5: east"});
    Run("AssignDomainToField", {"src.gdb/parcels", "size", "Large", "1: high"});
    Run("AssignDefaultToField", {"src.gdb/parcels", "val", "7", "5: east"});
    // No subtype is named, so this is the default of the field for the table as a whole, beside
    // the one for val that belongs to subtype 5.
    Run("AssignDefaultToField", {"src.gdb/parcels", "note", "none"});
    Run("ExportXMLWorkspaceDocument", {"src.gdb", "src.xml", "DATA"});

    const TestDatabase database = TestDatabase::OwnDatabase();
    // The class's subtypes, fields and rows, and the domains of its workspace.
    const auto described = [this](const String& workspace) {
        const TablePtr table = OpenTable(workspace + "/parcels");
        StringArray lines = {table->Schema().subtypes.ToJson()};
        for (const StringView name : {"kind", "size", "val", "note"}) {
            const Field& field = table->GetFields()[table->FieldIndex(name)];
            lines.push_back(
                Format("{} {} {} {}", field.name, field.domain, field.defaultValue.ToText(), field.nullable));
        }
        std::vector<AttributeDomain> domains = OpenWorkspace(workspace)->Offers<AttributeDomains>()->Domains();
        // Sorted by name, because the order in which a workspace returns its domains is no part of
        // what is compared.
        std::ranges::sort(domains, {}, &AttributeDomain::name);
        for (AttributeDomain& domain : domains) {
            // The owner depends on the workspace that holds the domain and not on its definition,
            // so it is emptied before the comparison.
            domain.owner.clear();
            lines.push_back(domain.ToJson());
        }
        for (const Values& row : ReadGrid(workspace + "/parcels", "@wkt, kind, size, val, note"))
            lines.push_back(testing::PrintToString(row));
        return lines;
    };
    const StringArray source = described("src.gdb");
    for (const String target : {"i.gdb", "i.gpkg", "db.brv"}) {
        SCOPED_TRACE(target);
        // The database was made above and is there already; MakeTarget would treat its path as
        // that of a .gpkg.
        if (!target.ends_with(".brv"))
            MakeTarget(target);
        Run("ImportXMLWorkspaceDocument", {target, "src.xml", "DATA"});
        EXPECT_EQ(described(target), source);
    }
    // A row that a tool adds takes the default subtype's values there as well.
    MakeFeatures("new.gpkg/more", "other LONG", {{"POINT (4 4)", 9}});
    // The same row is added to the source and to the imported copy, so the source shows what the
    // defaults ought to give.
    for (const String target : {"src.gdb", "db.brv"})
        Run("Append", {"new.gpkg/more", target + "/parcels", "NO_TEST"});
    EXPECT_EQ(ReadGrid("db.brv/parcels", "kind, size, val, note"),
              ReadGrid("src.gdb/parcels", "kind, size, val, note"));
    // The added row gives none of these fields: 5 is the default subtype, 7 is its default for
    // val, and none is the default of the table's own field note.
    EXPECT_EQ(ReadGrid("db.brv/parcels", "kind, val, note").back(), (Values{5, 7, "none"}));
}

// The rows of t refer to those of c by GlobalID, so the import has to keep the stored values. With
// newly made ids, both tables would look complete while no row of t pointed to a row of c.
TEST_F(WorkspaceDocuments, GlobalIdsComeBackWithTheirValuesAndTheRelationshipClassKeyedByThem) {
    Run("CreateFileGDB", {".", "r.gdb"});
    MakeFeatures("r.gdb/c", "n LONG", {{"POINT (0 0)", 1}, {"POINT (1 1)", 2}});
    Run("AddGlobalIDs", {"r.gdb/c"});
    const Values ids = ReadColumn("r.gdb/c", "GlobalID");
    // Filled from the ids read back, since they are made by AddGlobalIDs and are not known
    // beforehand.
    MakeTable("r.gdb/t", "cg GUID", {{ids[0]}, {ids[1]}});
    Run("CreateRelationshipClass",
        {"r.gdb/c", "r.gdb/t", "r.gdb/rel", "SIMPLE", "fwd", "bwd", "NONE", "ONE_TO_MANY", "NONE", "GlobalID", "cg"});
    Run("ExportXMLWorkspaceDocument", {"r.gdb", "r.xml", "DATA"});
    for (const String target : {"x.gdb", "x.gpkg"}) {
        SCOPED_TRACE(target);
        MakeTarget(target);
        Run("ImportXMLWorkspaceDocument", {target, "r.xml", "DATA"});
        const TablePtr imported = OpenTable(target + "/c");
        const auto field = imported->GetFields().Find("GlobalID");
        ASSERT_TRUE(field);
        // The values would also fit a plain GUID or text field, so the type is checked by itself.
        EXPECT_EQ(imported->GetFields()[*field].type, FieldType::GlobalId);
        EXPECT_EQ(ReadColumn(target + "/c", "GlobalID"), ids);
        const auto found = OpenWorkspace(target)->Offers<RelationshipClasses>()->FindClass("rel");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->originPrimaryKey, "GlobalID");
    }
}

// Builds an annotation class through the table writer, with one class, one symbol and one text.
// After the import the feature type and the extension both have to be there: the first makes it an
// annotation class, the second holds its classes and symbols.
TEST_F(WorkspaceDocuments, AnAnnotationClassStaysOne) {
    AnnotationExtension extension{.classes = {{.id = 3, .name = "Streets"}}, .symbols = {{.id = 1, .name = "Plain"}}};
    TableSchema schema{.fields = {{.name = "Element", .type = FieldType::Blob},
                                  {.name = "TextString", .type = FieldType::Text, .length = 255},
                                  {.name = "AnnotationClassID", .type = FieldType::Integer}},
                       .geometry = {.type = GeometryType::Polygon}};
    schema.featureType = FeatureType::Annotation;
    schema.annotation = extension.ToJson();
    TableWriter writer("anno.gpkg/labels", schema);
    Row row = writer.NewRow();
    // PositionOf turns the index of a field in the schema into its place in the row, as the table
    // may hold columns beyond those of the schema. The symbol 1 here, and the class 3 on the next
    // line, are the ids that the extension above defines.
    row[*writer.PositionOf(0)] = ElementValue({.text = "Elm Street", .anchor = {0, 0}, .symbolId = 1});
    row[*writer.PositionOf(2)] = 3;
    row.shape = FromWkt("POLYGON ((0 0, 0 1, 4 1, 4 0, 0 0))");
    writer.Insert(std::move(row));
    writer.Commit();
    // The writer worked on the workspace from inside this process. Closing it makes the export
    // open the file from what was committed.
    CloseAllWorkspaces();
    Run("ExportXMLWorkspaceDocument", {"anno.gpkg/labels", "anno.xml"});
    for (const StringView target : {"copy.gdb", "copy.gpkg"}) {
        const String path(target);
        MakeTarget(path);
        Run("ImportXMLWorkspaceDocument", {path, "anno.xml"});
        const TablePtr copy = OpenTable(path + "/labels");
        EXPECT_EQ(copy->Schema().featureType, FeatureType::Annotation) << target;
        EXPECT_EQ(AnnotationExtension::FromJson(copy->Schema().annotation).classes.size(), 1u) << target;
        // A tool that works on annotation classes has to accept the copy, which goes further than
        // comparing its properties.
        Run("UpdateAnnotationFeatureClass", {path + "/labels"});
    }
    // An extension that cannot be read refuses the document before anything is written.
    const String text = ReadFile(sandbox / "anno.xml");
    const size_t start = text.find("<Annotation>") + 12;
    // <Annotation> is 12 characters long, so the text goes in just before the extension's own
    // JSON. The object and list opened there are not closed, which makes the whole unreadable.
    ReplaceFile(sandbox / "damaged.xml", text.substr(0, start) + "{\"classes\": [" + text.substr(start));
    const ToolResult damaged = Try("ImportXMLWorkspaceDocument", {"copy.gpkg", "damaged.xml"});
    EXPECT_EQ(damaged.ErrorId(), 788);
    EXPECT_THAT(damaged.ErrorText(), testing::HasSubstr("gives the table labels an annotation extension that cannot"));
    // The name labels is taken in copy.gpkg by the import above, so a leftover would be labels_1.
    EXPECT_FALSE(OpenWorkspace("copy.gpkg")->Find("labels_1"));
}

// The extension is given in capitals, which has to be taken as a .zip all the same, with the entry
// inside named roads.xml. The rest imports such a file next to its own source, and then one with
// two documents in it.
TEST_F(WorkspaceDocuments, ZipsHoldOneDocumentAndSchemaOnlyHasNoRows) {
    MakeTown("town.gpkg");
    Run("ExportXMLWorkspaceDocument", {"town.gpkg/roads", "roads.ZIP", "SCHEMA_ONLY"});
    // The check reads the archive with Python's zipfile. Searching for '<Data' finds the element
    // with or without attributes, and the absence of owners shows that naming one dataset exports
    // only that one.
    ReplaceFile("check.py", R"(import zipfile
z = zipfile.ZipFile('roads.ZIP')
assert z.namelist() == ['roads.xml'], z.namelist()
text = z.read('roads.xml').decode('utf-8')
assert '<Table name="roads"' in text and '<Data' not in text and 'owners' not in text
)");
    EXPECT_EQ(std::system("python3 check.py"), 0);
    Run("ImportXMLWorkspaceDocument", {"town.gpkg", "roads.ZIP"});
    // The name was taken, so the class came in beside it, without rows.
    EXPECT_EQ(ReadGrid("town.gpkg/roads_1", "name"), Grid{});
    // The import without rows must not have emptied or replaced the class that held the name.
    EXPECT_EQ(ReadGrid("town.gpkg/roads", "name").size(), 2u);
    // A .zip of two documents, as another program may pack them: the first is read, and the run says so.
    ReplaceFile("pack.py", R"(import zipfile
z = zipfile.ZipFile('roads.ZIP')
with zipfile.ZipFile('two.zip', 'w') as two:
    two.writestr('roads.xml', z.read('roads.xml'))
    two.writestr('more.xml', z.read('roads.xml'))
)");
    EXPECT_EQ(std::system("python3 pack.py"), 0);
    EXPECT_THAT(Run("ImportXMLWorkspaceDocument", {"town.gpkg", "two.zip"}).Log(),
                testing::HasSubstr("two.zip holds 2 workspace documents, roads.xml, more.xml: roads.xml is read, the "
                                   "first. Give each other one as its .xml, or in a .zip of its own, to import it."));
}

// Exports 3000 rows onto a disk that has less room than the document needs. The run has to name
// the output and the cause, and has to remove the part that was already written.
TEST_F(WorkspaceDocuments, ADocumentThatTheDiskCannotTakeSaysSoAndLeavesNothing) {
    Grid points;
    for (int i = 0; i < 3000; ++i)
        points.push_back({Format("POINT ({} {})", i, i), i});
    MakeFeatures("in.gpkg/points", "n LONG", points);
    for (const char* output : {"ws.xml", "ws.zip"}) {
        SCOPED_TRACE(output);
        // Made after the input, so that only the export meets the limit, and inside the loop, so
        // that it ends with each pass and the next output starts from the same room.
        const TightDisk disk(20'000);
        const ToolResult result = Try("ExportXMLWorkspaceDocument", {"in.gpkg", output});
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr(Format("{} cannot grow: its disk is full", output)));
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

// Covers three cases that end differently: an existing table replaced by the document's, a
// document that cannot be read as XML, and a source that a document cannot hold. Unlike a suffix,
// a replacement shows in the fields: x gives way to parcel, owner and since.
TEST_F(WorkspaceDocuments, ReplacesWhenOutputsMayBeOverwrittenAndRefusesADamagedDocument) {
    MakeTown("town.gpkg");
    Run("ExportXMLWorkspaceDocument", {"town.gpkg/owners", "owners.xml"});
    MakeTable("other.gpkg/owners", "x LONG", {{1}});
    environment.overwriteOutputs = true;
    Run("ImportXMLWorkspaceDocument", {"other.gpkg", "owners.xml"});
    EXPECT_EQ(FieldNames("other.gpkg/owners"), "parcel,owner,since");
    ReplaceFile("bad.xml", "<WorkspaceDocument><Table name='t'><Field name='a' type='NOPE'/></Table>");
    EXPECT_EQ(Try("ImportXMLWorkspaceDocument", {"other.gpkg", "bad.xml"}).ErrorId(), 1162);
    // A document that is no XML says where, and what stands wrong there, in words of ours.
    const String whole = ReadFile(sandbox / "owners.xml");
    const size_t data = whole.find("<Data");
    // Ends the text inside the first value of the first row, so the elements around it stay open.
    // The error has to give the row where the text stops.
    ReplaceFile("cut.xml", whole.substr(0, whole.find("</Value>", data)));
    // The end tag of Data becomes one of Table, so it closes an element other than the one that is
    // open. That is an error of form, told apart from a document that only ends early.
    ReplaceFile("crossed.xml", ReplaceAll(whole, "</Data>", "</Table>"));
    const struct {
        StringView document, told, where;
    } damaged[] = {{"cut.xml", "cut.xml is no workspace document that can be read: it ends early, at line ", "/ Row 1"},
                   {"crossed.xml",
                    "crossed.xml is no workspace document that can be read: it is no well-formed XML at "
                    "line ",
                    ": an end tag names another element than the one that it closes."}};
    // Each message is checked for how it begins and for the place or reason that it gives, as a
    // line number stands between the two. The word mismatch would come from a parser's own text.
    for (const auto& [document, told, where] : damaged) {
        const ToolResult refused = Try("ImportXMLWorkspaceDocument", {"other.gpkg", String(document)});
        EXPECT_THAT(refused.ErrorText(), testing::AllOf(testing::HasSubstr(told), testing::HasSubstr(where),
                                                        testing::Not(testing::HasSubstr("mismatch"))))
            << document;
    }
    // A class of a drawing is refused, and no document written.
    Run("ExportToCAD", {"town.gpkg/roads", "DXF_R2013", "town.dxf"});
    // The class exists, as the drawing was just written, so the refusal is about its kind and not
    // about a name that cannot be found.
    EXPECT_EQ(Try("ExportXMLWorkspaceDocument", {"town.dxf/Polyline", "drawing.xml"}).ErrorId(), 808);
    EXPECT_FALSE(std::filesystem::exists(sandbox / "drawing.xml"));
}

// The setting that makes an import replace a table of a file geodatabase does not do so for a
// database. The old table has to keep its row, and the import has to warn, since a user who
// allowed overwriting expects something else.
TEST_F(WorkspaceDocuments, AServersDatasetsAreNeverReplaced) {
    const TestDatabase database;
    MakeTown("town.gpkg");
    Run("ExportXMLWorkspaceDocument", {"town.gpkg/owners", "owners.xml"});
    MakeTable("db.brv/owners", "x LONG", {{1}});
    environment.overwriteOutputs = true;
    // Outputs may be overwritten, but the server's table stays and the document's comes in beside it.
    const ToolResult imported = Run("ImportXMLWorkspaceDocument", {"db.brv", "owners.xml"});
    EXPECT_TRUE(imported.Warned(1163));
    EXPECT_FALSE(imported.Warned(1164));
    EXPECT_EQ(ReadGrid("db.brv/owners", "x"), (Grid{{1}}));
    EXPECT_EQ(FieldNames("db.brv/owners_1"), "parcel,owner,since");
}

// Versioning, its view and archiving add objects of their own beside points. They belong to the
// database and not to the data, so the document has to hold points alone.
TEST_F(WorkspaceDocuments, ADatabaseIsExportedWithoutTheViewsAndHistoriesOfItsVersioning) {
    TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    MakeFeatures("db.brv/points", "n LONG", {{"POINT (1 2)", 1}});
    Run("RegisterAsVersioned", {"db.brv/points"});
    Run("CreateVersionedView", {"db.brv/points"});
    Run("EnableArchiving", {"db.brv/points"});
    Run("ExportXMLWorkspaceDocument", {"db.brv", "db.xml"});
    const String text = ReadFile(sandbox / "db.xml");
    EXPECT_THAT(text, testing::HasSubstr("<Table name=\"points\""));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("points_evw")));
    // Searched with the closing quote, so that it matches a name that ends in points_h and not one
    // that only goes on from there.
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("points_h\"")));
}

// A document has no schemas, so two tables called nc would meet under one name. The export gives
// each its schema as a prefix, and since the document then holds different names, the import has
// nothing to rename.
TEST_F(WorkspaceDocuments, TablesOfOneNameInTwoSchemasStayApartAndViewsAreLeftOutWithAWord) {
    TestDatabase database = TestDatabase::OwnDatabase();
    // The schema is given to the user of the test database, so that the tools can create a table
    // in it.
    TestDatabase::AdminSql(Format("CREATE SCHEMA extra AUTHORIZATION {}", database.User()), database.Database());
    MakeFeatures("db.brv/nc", "name TEXT 10", {{"POINT (1 2)", "own"}});
    MakeFeatures("db.brv/extra.nc", "name TEXT 10", {{"POINT (3 4)", "extra"}, {"POINT (5 6)", "more"}});
    Run("CreateDatabaseView", {"db.brv", "nc_vw", "SELECT * FROM nc"});
    const ToolResult exported = Run("ExportXMLWorkspaceDocument", {"db.brv", "db.xml"});
    // The user's own tables are in a schema of the user's name, which differs between databases,
    // so the expected name is built and not written out.
    const String own = database.User() + "_nc";
    EXPECT_THAT(exported.Log(), testing::HasSubstr(Format("holds tables of the name nc in several schemas, which the "
                                                          "document names apart: extra.nc as extra_nc, {}.nc as {}.",
                                                          database.User(), own)));
    EXPECT_THAT(exported.Log(), testing::HasSubstr(Format("{}.nc_vw is a view of the database", database.User())));
    const String text = ReadFile(sandbox / "db.xml");
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("nc_vw")));
    for (const StringView target : {"imp.gpkg", "imp.gdb"}) {
        SCOPED_TRACE(target);
        MakeTarget(String(target));
        const ToolResult imported = Run("ImportXMLWorkspaceDocument", {String(target), "db.xml"});
        // That is the warning for two tables of one name in a document. Its absence shows that the
        // names were kept apart by the export and not by the import.
        EXPECT_THAT(imported.Log(), testing::Not(testing::HasSubstr("holds another dataset")));
        EXPECT_EQ(ReadGrid(Format("{}/extra_nc", target), "name"), (Grid{{"extra"}, {"more"}}));
        EXPECT_EQ(ReadGrid(Format("{}/{}", target, own), "name"), (Grid{{"own"}}));
    }
    // A view named alone is refused, and no document written.
    EXPECT_THAT(Try("ExportXMLWorkspaceDocument", {"db.brv/nc_vw", "view.xml"}).ErrorText(),
                testing::HasSubstr("is a view of the database, which a workspace document does not hold"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "view.xml"));
}

// Checks each kind twice where it can: named alone it is an error and no file is made, while
// inside a geodatabase it is a warning and the rest is written. An export that succeeded with
// nothing in it would let a user believe that the data had been kept.
TEST_F(WorkspaceDocuments, RefusesATileCacheAndARasterWhichItCannotHold) {
    WriteWithGdal(
        "web.tif", "GTiff", 20, 10, 1, GDT_Byte, {1000000, 100, 0, 6000000, 0, -100}, 0.0,
        [](int, int, int) { return 7.0; }, 3857);
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "web.tif"});
    EXPECT_EQ(Try("ExportXMLWorkspaceDocument", {"cache", "out.xml"}).ErrorId(), 808);
    // A raster was written as a document of nothing, and reported done.
    const ToolResult raster = Try("ExportXMLWorkspaceDocument", {"web.tif", "out.xml"});
    EXPECT_EQ(raster.ErrorId(), 808);
    EXPECT_THAT(raster.ErrorText(), testing::HasSubstr("web.tif is a raster dataset"));
    EXPECT_FALSE(std::filesystem::exists("out.xml"));

    // A geodatabase's raster is left out of its document with a word of it, and the rest written.
    WriteWithGdal(
        "both.gpkg", "GPKG", 20, 10, 1, GDT_Byte, {1000000, 100, 0, 6000000, 0, -100}, 0.0,
        [](int, int, int) { return 7.0; }, 3857);
    MakeTable("both.gpkg/owners", "name TEXT 10", {{"a"}});
    const ToolResult whole = Run("ExportXMLWorkspaceDocument", {"both.gpkg", "both.xml"});
    // The table owners beside the raster has to be in the document, as the next line checks, so
    // the raster is left out without ending the run.
    EXPECT_TRUE(whole.Warned(808)) << whole.Log();
    EXPECT_THAT(whole.Log(), testing::HasSubstr("owners (Table)"));
    // A raster catalog lost its rasters as a feature class of footprints.
    Run("CreateRasterCatalog", {"both.gpkg", "photos"});
    EXPECT_EQ(Try("ExportXMLWorkspaceDocument", {"both.gpkg/photos", "photos.xml"}).ErrorId(), 808);
    // both.xml is there from the export above, and the second run writes to the same name.
    environment.overwriteOutputs = true;
    const ToolResult again = Run("ExportXMLWorkspaceDocument", {"both.gpkg", "both.xml"});
    EXPECT_THAT(again.Log(), testing::HasSubstr("photos is a raster catalog"));
    EXPECT_THAT(again.Log(), testing::Not(testing::HasSubstr("photos (Feature Class)")));
}

// A network and a topology keep tables of their own next to the classes that they work on. The
// export has to leave out both them and those tables, tell of each once, and still hold flow and
// lots with all their shapes.
TEST_F(WorkspaceDocuments, LeavesOutATopologyAndANetworkWithTheirOwnTablesAndAWordOfEach) {
    for (const String source : {"n.gdb", "n.gpkg"}) {
        SCOPED_TRACE(source);
        // Only the .gdb is made beforehand; for the .gpkg, creating the feature dataset is the
        // first call on the file.
        if (source.ends_with(".gdb"))
            Run("CreateFileGDB", {".", source});
        Run("CreateFeatureDataset", {source, "fd", "EPSG:32633"});
        // The two lines meet at 10 0, which gives the network edges that are joined.
        MakeFeatures(source + "/fd/flow", "", {{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (10 0, 10 10)"}});
        MakeFeatures(source + "/fd/lots", "", {{"POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0))"}});
        Run("CreateGeometricNetwork", {source + "/fd", "net", "flow SIMPLE_EDGE NO"});
        Run("CreateTopology", {source + "/fd", "top", "0.001"});
        Run("AddFeatureClassToTopology", {source + "/fd/top", source + "/fd/lots"});
        Run("ValidateTopology", {source + "/fd/top"});

        // Their own tables came in as the user's classes, and neither was told of.
        const ToolResult exported = Run("ExportXMLWorkspaceDocument", {source, "n.xml", "DATA"});
        // Counts how often the words stand in the log, as finding them once would not show a
        // warning that is repeated for each of the tables kept. Each search goes on one character
        // after the last match, and it ends when nothing more is found.
        const auto told = [&](StringView words) {
            const String log = exported.Log();
            size_t count = 0;
            for (size_t at = log.find(words); at != String::npos; at = log.find(words, at + 1))
                ++count;
            return count;
        };
        EXPECT_EQ(told("fd/net is a geometric network"), 1u) << exported.Log();
        EXPECT_EQ(told("fd/top is a topology"), 1u) << exported.Log();
        // Tables such as net_Elements begin with the name of what keeps them, so neither prefix
        // may appear in the log, not even in a warning.
        EXPECT_THAT(exported.Log(), testing::Not(testing::HasSubstr("net_")));
        EXPECT_THAT(exported.Log(), testing::Not(testing::HasSubstr("top_")));

        Run("CreateFileGDB", {".", "ni.gdb"});
        Run("ImportXMLWorkspaceDocument", {"ni.gdb", "n.xml", "DATA"});
        EXPECT_EQ(Names("ni.gdb"), (StringArray{"fd", "fd/flow", "fd/lots"}));
        EXPECT_EQ(ReadShapes("ni.gdb/fd/flow").size(), 2u);
        // One of their tables asked for alone was written as a document of nothing, and reported done.
        const ToolResult alone = Try("ExportXMLWorkspaceDocument", {source + "/fd/net_Elements", "alone.xml"});
        EXPECT_THAT(alone.ErrorText(), testing::HasSubstr("that " + source + "/fd/net keeps for itself"))
            << alone.Log();
        EXPECT_FALSE(std::filesystem::exists("alone.xml"));
        // The second source imports into the same ni.gdb and writes the same n.xml, so both have
        // to be gone before it starts.
        for (const String& made : {source, String("ni.gdb"), String("n.xml")})
            std::filesystem::remove_all(sandbox / made);
    }
}

}  // namespace
}  // namespace kessaline
