#include <fstream>
#include <map>

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/versioning/message_package.h"
#include "host/data/versioning/replica_rows.h"
#include "host/data/versioning/replica_store.h"
#include "host/data/versioning/replicas.h"
#include "platform/messages.h"
#include "support/postgres.h"
#include "support/postgres_server.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

/// Runs the statements in the SQLite file: the first value of the last one's first row.
String ChildSql(const String& file, std::initializer_list<const char*> statements) {
    sqlite3* database = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    String value;
    for (const char* statement : statements) {
        sqlite3_stmt* prepared = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(database, statement, -1, &prepared, nullptr), SQLITE_OK) << statement;
        value.clear();
        if (sqlite3_step(prepared) == SQLITE_ROW && sqlite3_column_text(prepared, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(prepared, 0));
        sqlite3_finalize(prepared);
    }
    sqlite3_close(database);
    return value;
}

/// A geodatabase of the user's own with the versioned feature class db.brv/points, whose rows have GlobalIDs.
class ReplicaTools : public ToolTest {
protected:
    ReplicaTools() {
        TestDatabase::AdminSql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brv') THEN "
                               "CREATE ROLE brv LOGIN; END IF; END $$");
        ReplaceFile("admin.brv", Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(),
                                        database.Database()));
        Run("EnableEnterpriseGeodatabase", {"admin.brv"});
        MakeFeatures("db.brv/points", "gid GLOBALID, name TEXT 20, amount LONG",
                     {{"POINT (0 0)", Variant(), "a", 1},
                      {"POINT (1 1)", Variant(), "b", 2},
                      {"POINT (2 2)", Variant(), "c", 3}});
        Run("RegisterAsVersioned", {"db.brv/points"});
        for (const char* name : {"child", "other", "more"})
            Run("CreateFileGDB", {".", name});
    }

    /// Tags of the points, many to many by their object IDs, with a note on each pair; c and green pair twice. The
    /// class's table has Global IDs and is versioned.
    void TagThePoints() {
        MakeTable("db.brv/tags", "gid GLOBALID, tag TEXT 20",
                  {{Variant(), "red"}, {Variant(), "blue"}, {Variant(), "green"}});
        Run("RegisterAsVersioned", {"db.brv/tags"});
        MakeTable("pairs.gpkg/pairs", "point_id LONG, tag_id LONG, note TEXT 20",
                  {{1, 1, "a red"}, {2, 2, "b blue"}, {3, 3, "c green"}, {3, 3, "c green again"}, {1, 3, "a green"}});
        Run("TableToRelationshipClass",
            {"db.brv/points", "db.brv/tags", "db.brv/points_tags", "SIMPLE", "#", "#", "#", "MANY_TO_MANY",
             "pairs.gpkg/pairs", "note", "objectid", "point_id", "objectid", "tag_id"});
        // A class's path stands for its table.
        Run("AddGlobalIDs", {"db.brv/points_tags"});
        Run("RegisterAsVersioned", {"db.brv/points_tags"});
    }

    /// Points b and c get a photo each, as attachments with GlobalIDs.
    void AttachPhotos() {
        Run("EnableAttachments", {"db.brv/points"});
        Run("AddGlobalIDs", {"db.brv/points__ATTACH"});
        for (const char* name : {"b.jpg", "c.jpg"})
            std::ofstream(name) << name;
        MakeTable("photos.dbf", "name TEXT 20, path TEXT 20", {{"b", "b.jpg"}, {"c", "c.jpg"}});
        Run("AddAttachments", {"db.brv/points", "name", "photos.dbf", "name", "path"});
    }

    const TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(ReplicaTools, AChildThatIsNotThereIsToBeMadeFirst) {
    const struct {
        const char* child;
        const char* advice;
    } cases[] = {{"crew.gdb", "Make it first with CreateFileGDB."},
                 {"crew.gpkg", "A .gpkg is made by the first dataset that a tool writes into it"}};
    for (const auto& [child, advice] : cases) {
        const ToolResult missing = Try("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", child, "crew"});
        EXPECT_EQ(missing.ErrorId(), 732) << child;
        EXPECT_THAT(missing.ErrorText(), HasSubstr(advice)) << child;
    }
    Run("CreateTable", {"crew.gpkg", "notes"});
    // A name near one that is there may be a slip, or one that is yet to be made.
    EXPECT_THAT(Try("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "crow.gpkg", "crew"}).ErrorText(),
                HasSubstr("Did you mean crew.gpkg? A .gpkg is made by the first dataset"));
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "crew.gpkg", "crew"});
    EXPECT_EQ(ReadColumn("crew.gpkg/points", "name"), (Values{"a", "b", "c"}));
}

TEST_F(ReplicaTools, ATwoWayReplicaCarriesEditsBothWaysByMessages) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    EXPECT_EQ(ReadGrid("child.gdb/points", "name, amount"), (Grid{{"a", 1}, {"b", 2}, {"c", 3}}));

    // Edits in the child, by any program, travel to the parent.
    Run("CalculateField", {"child.gdb/points", "amount", "!amount! * 10", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "changes.xml", "field"});
    EXPECT_THAT(ReadFile("changes.xml"), HasSubstr("<F n=\"amount\">20</F>"));
    Run("ImportMessage", {"db.brv", "changes.xml", "ack.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{10, 20, 30}));
    // Importing the same message again changes nothing.
    Run("ImportMessage", {"db.brv", "changes.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{10, 20, 30}));
    // An acknowledgement takes no acknowledgement file, policy or definition; a replica that is no check-out has no
    // version to reconcile.
    const ToolResult acknowledged = Run("ImportMessage", {"child.gdb", "ack.xml", "stale.xml", "IN_FAVOR_OF_DATABASE"});
    for (const char* unused : {"output_acknowledgement_file", "conflict_policy", "conflict_definition"}) {
        EXPECT_FALSE(acknowledged[unused].enabled) << unused;
        EXPECT_EQ(acknowledged[unused].text, "") << unused;
    }
    EXPECT_FALSE(acknowledged["reconcile_with_parent_version"].enabled);
    EXPECT_EQ(acknowledged["reconcile_with_parent_version"].text, "RECONCILE ");
    EXPECT_FALSE(DatasetExists("stale.xml"));

    // The parent sends once the child lets it.
    Run("ExportDataChangeMessage", {"child.gdb", "nothing.xml", "field", "SWITCH"});
    Run("ImportMessage", {"db.brv", "nothing.xml"});
    Run("CalculateField", {"db.brv/points", "name", "'p'", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "back.xml", "field"});
    Run("ImportMessage", {"child.gdb", "back.xml"});
    EXPECT_EQ(ReadGrid("child.gdb/points", "name, amount"), (Grid{{"p", 10}, {"p", 20}, {"p", 30}}));
}

/// A .gdb keeps dates to the second and coordinates on its grid: a child there takes the parent's dates without their
/// fractions, says so, and sends back only the rows that a side changed, whose dates and shapes the parent keeps as it
/// has them.
TEST_F(ReplicaTools, AChildThatKeepsDatesToTheSecondSendsOnlyTheRowsThatChanged) {
    const auto at = [](const char* text) { return Variant(*DateTime::Parse(text)); };
    const Values parentDates = {at("2020-05-06 07:08:09.123"), at("2020-05-06 07:08:09.623"),
                                at("2020-05-06 07:08:10")};
    MakeFeatures("db.brv/seen", "gid GLOBALID, seen DATE, amount LONG",
                 {{"POINT (0.123456789 0.987654321)", Variant(), parentDates[0], 1},
                  {"POINT (1.000012345 1.5)", Variant(), parentDates[1], 2},
                  {"POINT (2 2)", Variant(), parentDates[2], 3}});
    const Grid parentShapes = ReadGrid("db.brv/seen", "@wkt");
    Run("RegisterAsVersioned", {"db.brv/seen"});
    const ToolResult made = Run("CreateReplica", {"db.brv/seen", "TWO_WAY_REPLICA", "child.gdb", "seen"});
    EXPECT_THAT(made.Log(), HasSubstr("The field seen of child.gdb/seen keeps dates to the second, so 2 row(s) lose "
                                      "their fractions of a second there."));
    EXPECT_EQ(ReadColumn("child.gdb/seen", "seen"),
              (Values{at("2020-05-06 07:08:09"), at("2020-05-06 07:08:10"), at("2020-05-06 07:08:10")}));
    // The child's merge base holds its rows as it reads them, so a synchronization without edits writes nothing
    // there, as it would not once the rows had travelled.
    const auto childBase = [] {
        return ChildSql("child.gdb/kessaline.replicas.sqlite",
                        {"SELECT group_concat(global_id || hex(acked) || quote(sent) || sent_is_acked, ';') FROM "
                         "(SELECT * FROM gpkgext_kessaline_merge_base ORDER BY global_id)"});
    };
    // Nor does it copy the child's records to publish them with edits of its tables, which it has none of.
    const auto recordsFile = [] {
        struct stat file {};
        EXPECT_EQ(stat("child.gdb/kessaline.replicas.sqlite", &file), 0);
        return file.st_ino;
    };
    const String written = childBase();
    const ino_t records = recordsFile();
    Run("SynchronizeChanges", {"child.gdb", "seen", "db.brv", "BOTH_DIRECTIONS", "IN_FAVOR_OF_GDB1", "BY_OBJECT"});
    EXPECT_EQ(childBase(), written);
    EXPECT_EQ(recordsFile(), records);

    Run("MakeTableView", {"child.gdb/seen", "first", "amount = 1"});
    Run("CalculateField", {"first", "amount", "10", "PYTHON"});
    Run("SynchronizeChanges", {"child.gdb", "seen", "db.brv", "BOTH_DIRECTIONS", "IN_FAVOR_OF_GDB1", "BY_OBJECT"});
    EXPECT_EQ(ReadColumn("db.brv/seen", "seen"), parentDates);
    EXPECT_EQ(ReadGrid("db.brv/seen", "@wkt"), parentShapes);
    EXPECT_EQ(ReadColumn("db.brv/seen", "amount"), (Values{10, 2, 3}));

    // The parent's edit of another field reaches the child, and nothing of the dates comes back.
    Run("CalculateField", {"db.brv/seen", "amount", "!amount! + 1", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "seen", "child.gdb", "BOTH_DIRECTIONS"});
    EXPECT_EQ(ReadColumn("child.gdb/seen", "amount"), (Values{11, 3, 4}));
    Run("ExportDataChangeMessage", {"child.gdb", "after.xml", "seen"});
    EXPECT_THAT(ReadFile("after.xml"), testing::Not(HasSubstr("<F n=")));
    EXPECT_EQ(ReadColumn("db.brv/seen", "seen"), parentDates);
    EXPECT_EQ(ReadGrid("db.brv/seen", "@wkt"), parentShapes);
}

/// A value that lies outside its field's domain, as values that a field held before it was given the domain do, is no
/// edit of a row whose other fields change: the row travels, is reconciled and is posted with it as it is.
TEST_F(ReplicaTools, AStoredValueOutsideItsDomainStaysThroughEditsOfTheRowsOtherFields) {
    Run("CreateDomain", {"db.brv", "few", "#", "LONG", "RANGE"});
    Run("SetValueForRangeDomain", {"db.brv", "few", "1", "2"});
    Run("AssignDomainToField", {"db.brv/points", "amount", "few"});
    const auto rename = [&](StringView table, StringView from, StringView to) {
        const String layer = Format("{}_{}_{}", GPCatalogPath(table).GetBaseName(), from, to);
        Run("MakeTableView", {String(table), layer, Format("name = '{}'", from)});
        Run("CalculateField", {layer, "name", Format("'{}'", to), "PYTHON"});
    };
    Run("CreateTable", {"crew.gpkg", "notes"});
    String c = "c";
    for (const String child : {"child.gdb", "crew.gpkg"}) {
        SCOPED_TRACE(child);
        const String replica = GPCatalogPath(child).GetBaseName();
        Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", child, replica});
        EXPECT_EQ(Try("CalculateField", {child + "/points", "amount", "7"}).ErrorId(), msg::OutOfRange.id);
        rename(child + "/points", c, c + "1");
        Run("SynchronizeChanges", {"db.brv", replica, child, "BOTH_DIRECTIONS", "IN_FAVOR_OF_GDB2", "BY_OBJECT"});
        rename("db.brv/points", c + "1", c + "2");
        Run("SynchronizeChanges", {"db.brv", replica, child, "BOTH_DIRECTIONS"});
        for (const String& side : {String("db.brv/points"), child + "/points"})
            EXPECT_EQ(ReadGrid(side, "name, amount"), (Grid{{"a", 1}, {"b", 2}, {c + "2", 3}})) << side;
        c += "2";
    }
    // Through a version, reconciled and posted.
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    ReplaceFile("survey.brv", ReadFile("db.brv") + Format("VERSION={}.survey\n", database.User()));
    rename("survey.brv/points", c, "c3");
    Run("ReconcileVersion", {"db.brv", "survey", "DEFAULT", "BY_ATTRIBUTE", "#", "#", "#", "POST"});
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{"a", 1}, {"b", 2}, {"c3", 3}}));
}

TEST_F(ReplicaTools, AMessageIsReadInTheEncodingThatItNamesOrRefused) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"child.gdb/points", "name", "'Caf\u00e9'", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "changes.xml", "field"});
    const String text = ReplaceAll(ReadFile("changes.xml"), "Caf\u00e9", "Caf\xe9");
    ASSERT_TRUE(text.starts_with("<?xml version=\"1.0\"?>")) << text.substr(0, 40);
    ReplaceFile("latin.xml", text);
    const ToolResult refused = Try("ImportMessage", {"db.brv", "latin.xml", "ack.xml"});
    EXPECT_EQ(refused.ErrorId(), 328);
    EXPECT_THAT(refused.ErrorText(), HasSubstr("is not UTF-8, as it names no other encoding, at line"));
    EXPECT_THAT(refused.ErrorText(), HasSubstr("Dataset name=\"points\" / Update / F n=\"name\""));
    EXPECT_THAT(refused.ErrorText(), testing::Not(HasSubstr("exception")));
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"a", "b", "c"}));
    ReplaceFile("latin.xml",
                ReplaceAll(text, "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"));
    Run("ImportMessage", {"db.brv", "latin.xml", "ack.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"Caf\u00e9", "Caf\u00e9", "Caf\u00e9"}));

    // A text of spaces alone comes through as it is.
    Run("CalculateField", {"child.gdb/points", "name", "' '", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "spaces.xml", "field"});
    Run("ImportMessage", {"db.brv", "spaces.xml", "ack2.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{" ", " ", " "}));
    // So do line ends of other systems, which a reader of XML would take for newlines were they written raw.
    Run("CalculateField", {"child.gdb/points", "name", "'a\\r\\nb\\r'", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "returns.xml", "field"});
    EXPECT_THAT(ReadFile("returns.xml"), HasSubstr(">a&#13;\nb&#13;</F>"));
    Run("ImportMessage", {"db.brv", "returns.xml", "ack3.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"a\r\nb\r", "a\r\nb\r", "a\r\nb\r"}));
}

TEST_F(ReplicaTools, AValueThatXmlCannotHoldRefusesTheMessageBeforeAnythingChanges) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"child.gdb/points", "name", "'a\\x0bb' if !amount! == 2 else 'fine'", "PYTHON"});
    const ToolResult refused = Try("ExportDataChangeMessage", {"child.gdb", "changes.xml", "field"});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.ErrorText(), HasSubstr("The replica message changes.xml cannot be written: the field name of "
                                               "the row of object ID 2 (GlobalID {"));
    EXPECT_THAT(refused.ErrorText(), HasSubstr("of points holds the character U+000B. XML does not allow it"));
    EXPECT_THAT(refused.ErrorText(), HasSubstr("the expression !name!.replace(chr(11), '')"));
    EXPECT_FALSE(DatasetExists("changes.xml"));
    // No generation was sent: once the value is mended, the next message carries every change, as the first.
    Run("CalculateField", {"child.gdb/points", "name", "!name!.replace(chr(11), '')", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "changes.xml", "field"});
    ReplaceFile("check.py", R"(import xml.etree.ElementTree as ET
root = ET.parse('changes.xml').getroot()
assert (root.get('first'), root.get('last')) == ('1', '1'), root.attrib
)");
    EXPECT_EQ(std::system("python3 check.py"), 0);
    // A message that an earlier build wrote with such a reference is still read.
    ReplaceFile("changes.xml", ReplaceAll(ReadFile("changes.xml"), ">ab<", ">a&#11;b<"));
    Run("ImportMessage", {"db.brv", "changes.xml", "ack.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"fine",
                                                           "a\x0B"
                                                           "b",
                                                           "fine"}));
    // Into a .gdb, which holds any text, the same value travels.
    Run("CalculateField", {"child.gdb/points", "name", "'c\\x0bd'", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "changes.gdb", "field"});
    Run("ImportMessage", {"db.brv", "changes.gdb", "ack2.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"c\x0B"
                                                           "d",
                                                           "c\x0B"
                                                           "d",
                                                           "c\x0B"
                                                           "d"}));

    // A generation sent so and lost on the way is sent again as XML once its row is mended: until then it is refused
    // in the words of a new message, and nothing is used up.
    Run("ImportMessage", {"child.gdb", "ack2.xml"});
    Run("CalculateField", {"child.gdb/points", "name", "'e\\x0bf' if !amount! == 3 else 'g'", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "lost.gdb", "field"});
    for (const char* option : {"ALL_UNACKNOWLEDGED", "MOST_RECENT"}) {
        const ToolResult again = Try("ReExportUnacknowledgedMessages", {"child.gdb", "again.xml", "field", option});
        EXPECT_THAT(again.ErrorText(), HasSubstr("The replica message again.xml cannot be written: the field name of "
                                                 "the row of object ID 3 (GlobalID {"))
            << option;
        EXPECT_THAT(again.ErrorText(), HasSubstr("of points holds the character U+000B. XML does not allow it"));
        EXPECT_FALSE(DatasetExists("again.xml"));
    }
    Run("CalculateField", {"child.gdb/points", "name", "!name!.replace(chr(11), '')", "PYTHON"});
    const ToolResult sent = Run("ReExportUnacknowledgedMessages", {"child.gdb", "again.xml", "field"});
    EXPECT_THAT(sent.Log(), HasSubstr("The row of object ID 3 of points is sent again as it is now: what "
                                      "generation 3 sent of it held characters that XML cannot hold"));
    ReplaceFile("check.py", R"(import xml.etree.ElementTree as ET
root = ET.parse('again.xml').getroot()
assert (root.get('first'), root.get('last')) == ('3', '3'), root.attrib
)");
    EXPECT_EQ(std::system("python3 check.py"), 0);
    Run("ImportMessage", {"db.brv", "again.xml", "ack3.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"g", "g", "ef"}));
    Run("ImportMessage", {"child.gdb", "ack3.xml"});
    // What the base kept of the generation is sent once more by the next message, as the row it is now.
    Run("ExportDataChangeMessage", {"child.gdb", "next.xml", "field"});
    Run("ImportMessage", {"db.brv", "next.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"g", "g", "ef"}));

    // So for a parent that sends, whose generations are states of its version.
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "other.gdb", "down", "#", "PARENT_DATA_SENDER"});
    Run("CalculateField", {"db.brv/points", "name", "'h\\x0bi' if !amount! == 1 else 'j'", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "down.gdb", "down"});
    EXPECT_THAT(Try("ReExportUnacknowledgedMessages", {"db.brv", "down.xml", "down"}).ErrorText(),
                HasSubstr("the field name of the row of object ID 1 (GlobalID {"));
    EXPECT_FALSE(DatasetExists("down.xml"));
    Run("CalculateField", {"db.brv/points", "name", "!name!.replace(chr(11), '')", "PYTHON"});
    EXPECT_THAT(Run("ReExportUnacknowledgedMessages", {"db.brv", "down.xml", "down"}).Log(),
                HasSubstr("The row of object ID 1 of points is sent again as it is now"));
    Run("ImportMessage", {"other.gdb", "down.xml"});
    EXPECT_EQ(ReadColumn("other.gdb/points", "name"), (Values{"hi", "j", "j"}));
}

/// Synchronize Changes and Check In pass their messages on themselves: a text that XML cannot hold travels as both
/// sides hold it, where the run was refused naming a message of its own that the user never saw.
TEST_F(ReplicaTools, ATextThatXmlCannotHoldIsSynchronizedAndCheckedIn) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"db.brv/points", "name", "'a\\x01b' if !amount! == 2 else !name!", "PYTHON"});
    const ToolResult synchronized = Run("SynchronizeChanges", {"db.brv", "field", "child.gdb"});
    EXPECT_THAT(synchronized.Log(), testing::Not(HasSubstr("cannot be written")));
    const Values expected = {"a",
                             "a\x01"
                             "b",
                             "c"};
    EXPECT_EQ(ReadColumn("child.gdb/points", "name"), expected);
    Run("CalculateField", {"child.gdb/points", "name", "!name! + chr(1)", "PYTHON"});
    Run("SynchronizeChanges", {"child.gdb", "field", "db.brv"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"a\x01",
                                                           "a\x01"
                                                           "b\x01",
                                                           "c\x01"}));

    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    Run("CalculateField", {"co.gpkg/points", "name", "!name!.replace(chr(1), chr(2))", "PYTHON"});
    Run("CheckIn", {"co.gpkg", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"a\x02",
                                                           "a\x02"
                                                           "b\x02",
                                                           "c\x02"}));
}

TEST_F(ReplicaTools, MessagesTravelAsGeodatabasesAndZipped) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"child.gdb/points", "amount", "!amount! * 10", "PYTHON"});
    Run("CalculateField", {"child.gdb/points", "name", "None", "PYTHON"});
    EXPECT_EQ(Try("ExportDataChangeMessage", {"child.gdb", "changes.mdb", "field"}).ErrorId(), 1156);
    Run("ExportDataChangeMessage", {"child.gdb", "changes.gdb", "field"});
    EXPECT_EQ(ReadGrid("changes.gdb/ReplicaMessage", "kind, first, last"), (Grid{{"DataChanges", 1, 1}}));
    ReplaceFile("changes.mdb", "a personal geodatabase");
    EXPECT_EQ(Try("ImportMessage", {"db.brv", "changes.mdb"}).ErrorId(), 1156);
    Run("ImportMessage", {"db.brv", "changes.gdb", "ack.xml"});
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{Variant(), 10}, {Variant(), 20}, {Variant(), 30}}));
    Run("ImportMessage", {"child.gdb", "ack.xml"});

    // A message that arrives zipped is unpacked, read and removed again.
    Run("CalculateField", {"child.gdb/points", "amount", "5", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "again.gdb", "field"});
    PackMessage("again.gdb", "again.zip");
    std::filesystem::remove_all("again.gdb");
    Run("ImportMessage", {"db.brv", "again.zip"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{5, 5, 5}));
    EXPECT_FALSE(std::filesystem::exists("again.gdb"));
}

TEST_F(ReplicaTools, ASideTakesOnlyWhatItsPartnerSendsIt) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field", "#", "PARENT_DATA_SENDER"});
    Run("CalculateField", {"db.brv/points", "amount", "!amount! * 10", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "first.xml", "field"});
    const String first = ReadFile("first.xml");
    // Its own message, one that names no sides, and one for the other side are refused, and change nothing.
    const std::vector<std::pair<const char*, String>> misdirected = {
        {"db.brv", first},
        {"child.gdb", ReplaceAll(ReplaceAll(first, " sender=\"parent\"", ""), " target=\"child\"", "")},
        {"child.gdb", ReplaceAll(first, "target=\"child\"", "target=\"parent\"")},
        {"child.gdb", ReplaceAll(first, "sender=\"parent\"", "sender=\"child\"")},
    };
    for (const auto& [side, text] : misdirected) {
        ReplaceFile("misdirected.xml", text);
        const ToolResult refused = Try("ImportMessage", {side, "misdirected.xml"});
        EXPECT_EQ(refused.ErrorId(), 88013) << side;
        EXPECT_THAT(refused.ErrorText(), HasSubstr("field")) << side;
    }
    EXPECT_EQ(ReadColumn("child.gdb/points", "amount"), (Values{1, 2, 3}));

    // The partner's own first generation still arrives, once: again, it is said to be there already.
    Run("ImportMessage", {"child.gdb", "first.xml", "ack.xml"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "amount"), (Values{10, 20, 30}));
    const ToolResult again = Run("ImportMessage", {"child.gdb", "first.xml"});
    EXPECT_TRUE(again.Warned(88015));
    EXPECT_THAT(again.Log(), testing::Not(HasSubstr("The message was imported")));
    Run("ImportMessage", {"db.brv", "ack.xml"});

    // A generation beyond the next is refused, naming those in between, and does not move the count on.
    Run("CalculateField", {"db.brv/points", "name", "'p'", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "second.xml", "field"});
    const String second = ReadFile("second.xml");
    ReplaceFile("forged.xml", ReplaceAll(ReplaceAll(second, "first=\"2\"", "first=\"4\""), "last=\"2\"", "last=\"9\""));
    const ToolResult skipping = Try("ImportMessage", {"child.gdb", "forged.xml"});
    EXPECT_EQ(skipping.ErrorId(), 88014);
    EXPECT_THAT(skipping.ErrorText(), HasSubstr("the generations 2 to 3 are missing"));
    Run("ImportMessage", {"child.gdb", "second.xml", "ack2.xml"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "name"), (Values{"p", "p", "p"}));

    // An acknowledgement of what this side never sent is refused.
    ReplaceFile("forged.xml", ReplaceAll(ReadFile("ack2.xml"), "last=\"2\"", "last=\"7\""));
    EXPECT_EQ(Try("ImportMessage", {"db.brv", "forged.xml"}).ErrorId(), 88016);
    Run("ImportMessage", {"db.brv", "ack2.xml"});
}

TEST_F(ReplicaTools, APackageThatUnpacksTooFarImportsNothing) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"child.gdb/points", "amount", "7", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "changes.xml", "field"});
    // Blanks after the message's end pack a thousand times and more at the strongest level, which our own packages
    // do not use.
    ReplaceFile("changes.xml", ReadFile("changes.xml") + String(std::size_t{64} << 20, ' '));
    ASSERT_EQ(std::system("python3 -c \"import zipfile; zipfile.ZipFile('bomb.zip', 'w', zipfile.ZIP_DEFLATED, "
                          "compresslevel=9).write('changes.xml')\""),
              0);
    const ToolResult bomb = Try("ImportMessage", {"db.brv", "bomb.zip"});
    EXPECT_EQ(bomb.ErrorId(), 88011);
    ASSERT_TRUE(bomb["source_delta_file"].message);
    EXPECT_EQ(bomb["source_delta_file"].message->id, 88011);
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{1, 2, 3}));
}

TEST_F(ReplicaTools, AServiceOffersItsDatasetsAndReplicatesThemOneWay) {
    const String user = database.User();
    EXPECT_EQ(Try("CreateReplicaFromServer", {"db.brv"})["datasets"].domain.Names(), StringArray{user + ".points"});
    EXPECT_EQ(Try("CreateReplicaFromServer", {"db.brv", "nowhere", "ONE_WAY_REPLICA", "child.gdb", "field"}).ErrorId(),
              800);
    const ToolResult made =
        Run("CreateReplicaFromServer", {"db.brv", "points", "ONE_WAY_REPLICA", "child.gdb", "field"});
    EXPECT_EQ(made.Output("out_geodata"), "child.gdb");
    EXPECT_EQ(made.Output("output_name"), "field");
    EXPECT_EQ(made["initial_data_sender"].value.Text(), "PARENT_DATA_SENDER");
    EXPECT_EQ(ReadGrid("child.gdb/points", "name, amount"), (Grid{{"a", 1}, {"b", 2}, {"c", 3}}));
    Run("CalculateField", {"db.brv/points", "amount", "!amount! * 10", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "changes.xml", "field"});
    Run("ImportMessage", {"child.gdb", "changes.xml"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "amount"), (Values{10, 20, 30}));
}

TEST_F(ReplicaTools, AServiceListsItsDatasetsButNoVersionedViewOrHistory) {
    const String user = database.User();
    Run("CreateVersionedView", {"db.brv/points"});
    Run("EnableArchiving", {"db.brv/points"});
    Run("CreateFeatureDataset", {"db.brv", "network", "EPSG:32633"});
    MakeFeatures("db.brv/network/pipes", "gid GLOBALID, size LONG", {{"LINESTRING (0 0, 1 1)", Variant(), 8}});
    Run("RegisterAsVersioned", {"db.brv/network"});
    EXPECT_EQ(Try("CreateReplicaFromServer", {"db.brv"})["datasets"].domain.Names(),
              (StringArray{"network", "network/" + user + ".pipes", user + ".points"}));
    // A feature dataset stands for its members.
    Run("CreateReplicaFromServer", {"db.brv", "network", "ONE_WAY_REPLICA", "child.gdb", "pipes"});
    EXPECT_EQ(ReadColumn("child.gdb/pipes", "size"), (Values{8}));
}

TEST_F(ReplicaTools, AFeatureDatasetStandsForItsMembers) {
    Run("CreateFeatureDataset", {"db.brv", "network", "EPSG:32633"});
    MakeFeatures("db.brv/network/pipes", "gid GLOBALID, size LONG",
                 {{"LINESTRING (0 0, 1 1)", Variant(), 8}, {"LINESTRING (1 1, 2 2)", Variant(), 9}});
    MakeFeatures("db.brv/network/valves", "gid GLOBALID, open LONG", {{"POINT (1 1)", Variant(), 1}});
    Run("RegisterAsVersioned", {"db.brv/network"});
    Run("CreateReplica", {"db.brv/network", "ONE_WAY_REPLICA", "child.gdb", "field"});
    EXPECT_EQ(ReadColumn("child.gdb/pipes", "size"), (Values{8, 9}));
    EXPECT_EQ(ReadColumn("child.gdb/valves", "open"), Values{1});
    // A check-out of one member takes the others along, whole, and the member as its layer shows it.
    Run("MakeFeatureLayer", {"db.brv/network/pipes", "large", "size > 8"});
    Run("CheckOut", {"large", "co.gpkg", "crew"});
    EXPECT_EQ(ReadColumn("co.gpkg/pipes", "size"), Values{9});
    EXPECT_EQ(ReadColumn("co.gpkg/valves", "open"), Values{1});
}

TEST_F(ReplicaTools, AFeatureDatasetWithANetworkStandsForTheUsersClasses) {
    Run("CreateFeatureDataset", {"db.brv", "network", "EPSG:32633"});
    MakeFeatures("db.brv/network/pipes", "gid GLOBALID, size LONG",
                 {{"LINESTRING (0 0, 1 1)", Variant(), 8}, {"LINESTRING (1 1, 2 2)", Variant(), 9}});
    MakeFeatures("db.brv/network/valves", "gid GLOBALID, open LONG", {{"POINT (1 1)", Variant(), 1}});
    Run("CreateGeometricNetwork", {"db.brv/network", "net", "pipes SIMPLE_EDGE NO;valves SIMPLE_JUNCTION NO"});
    Run("RegisterAsVersioned", {"db.brv/network"});
    // It was refused for want of Global IDs in the network's own tables.
    const ToolResult made = Run("CreateReplica", {"db.brv/network", "ONE_WAY_REPLICA", "child.gdb", "field"});
    EXPECT_THAT(made.Log(), HasSubstr("db.brv/network/net is left out of the replica in child.gdb: it is a geometric "
                                      "network"));
    EXPECT_EQ(ReadColumn("child.gdb/pipes", "size"), (Values{8, 9}));
    EXPECT_EQ(ReadColumn("child.gdb/valves", "open"), Values{1});
    for (const DatasetEntry& entry : OpenWorkspace("child.gdb")->List())
        EXPECT_THAT(entry.name, testing::Not(HasSubstr("net_")));
    // A check-out of one member takes the user's other classes along, and only those.
    Run("CheckOut", {"db.brv/network/pipes", "co.gpkg", "crew"});
    EXPECT_EQ(ReadColumn("co.gpkg/valves", "open"), Values{1});
    for (const DatasetEntry& entry : OpenWorkspace("co.gpkg")->List())
        EXPECT_THAT(entry.name, testing::Not(HasSubstr("net_")));
}

TEST_F(ReplicaTools, AParentThatOnlySendsSendsFromTheStatesThatCompressKeeps) {
    Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", "child.gdb", "field"});
    // The parent's merge base is the state that the rows were copied at; none of them is kept again.
    EXPECT_EQ(database.Sql("SELECT count(*) FROM brv.replica_rows"), "0");
    Run("CalculateField", {"db.brv/points", "amount", "!amount! * 10", "PYTHON"});
    Run("MakeFeatureLayer", {"db.brv/points", "last", "name = 'c'"});
    Run("DeleteRows", {"last"});
    Run("Compress", {"admin.brv"});
    Run("ExportDataChangeMessage", {"db.brv", "changes.xml", "field"});
    Run("ImportMessage", {"child.gdb", "changes.xml", "ack.xml"});
    EXPECT_EQ(ReadGrid("child.gdb/points", "name, amount"), (Grid{{"a", 10}, {"b", 20}}));
    Run("ImportMessage", {"db.brv", "ack.xml"});
    // What was acknowledged is not sent again.
    Run("CalculateField", {"db.brv/points", "name", "'z'", "PYTHON"});
    Run("Compress", {"admin.brv"});
    Run("ExportDataChangeMessage", {"db.brv", "more.xml", "field"});
    EXPECT_THAT(ReadFile("more.xml"), testing::Not(HasSubstr("amount")));
    Run("ImportMessage", {"child.gdb", "more.xml"});
    EXPECT_EQ(ReadGrid("child.gdb/points", "name, amount"), (Grid{{"z", 10}, {"z", 20}}));
    // A one-way parent takes no data changes, not even from its child; its own it takes from no one.
    EXPECT_EQ(Try("ImportMessage", {"db.brv", "changes.xml"}).ErrorId(), 88013);
    ReplaceFile("from-child.xml",
                ReplaceAll(ReplaceAll(ReadFile("changes.xml"), "target=\"child\"", "target=\"parent\""),
                           "sender=\"parent\"", "sender=\"child\""));
    EXPECT_EQ(Try("ImportMessage", {"db.brv", "from-child.xml"}).ErrorId(), 582);
}

TEST_F(ReplicaTools, AReplicaHoldsTheRowsThatItsAreaTouches) {
    // The triangle's envelope holds all three points, the triangle itself only the first, and the second on its edge.
    MakeFeatures("area.gpkg/area", "n LONG", {{"POLYGON ((-1 -1, 3 -1, -1 3, -1 -1))", 1}});
    Run("CreateReplica",
        {"db.brv/points", "ONE_WAY_REPLICA", "child.gdb", "field", "--geometry_features=area.gpkg/area"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "name"), (Values{"a", "b"}));
    Run("CalculateField", {"db.brv/points", "amount", "!amount! * 10", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "changes.xml", "field"});
    EXPECT_THAT(ReadFile("changes.xml"), testing::Not(HasSubstr("<Delete")));
    Run("ImportMessage", {"child.gdb", "changes.xml"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "amount"), (Values{10, 20}));
}

TEST_F(ReplicaTools, AnAreaInOtherCoordinatesBoundsTheReplicaWhereItLiesAndItsFootprintKeepsThem) {
    // A square around the points a and b, in the coordinates of the datasets and in another system.
    MakeFeatures("area.gpkg/area", "n LONG", {{"POLYGON ((-0.5 -0.5, 1.5 -0.5, 1.5 1.5, -0.5 1.5, -0.5 -0.5))", 1}});
    Run("Project", {"area.gpkg/area", "area.gpkg/mercator", "EPSG:3857"});
    Run("CreateReplica",
        {"db.brv/points", "ONE_WAY_REPLICA", "child.gdb", "field", "--geometry_features=area.gpkg/mercator"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "name"), (Values{"a", "b"}));
    Run("CreateReplicaFromServer",
        {"db.brv", "points", "ONE_WAY_REPLICA", "other.gdb", "served", "--geometry_features=area.gpkg/mercator"});
    EXPECT_EQ(ReadColumn("other.gdb/points", "name"), (Values{"a", "b"}));
    // Every replica has an area, and the footprints are drawn in the coordinates of the datasets, also into a
    // feature dataset.
    Run("CreateFeatureDataset", {"more.gdb", "drawn", "EPSG:32633"});
    const ToolResult drawn = Run("CreateReplicaFootprints", {"db.brv", "more.gdb/drawn", "footprints"});
    EXPECT_EQ(drawn.Output("output_featureclass"), "more.gdb/drawn/footprints");
    const TablePtr footprints = OpenTable("more.gdb/drawn/footprints");
    EXPECT_EQ(footprints->GetSpatialReference().EpsgCode(), 32633);
    const WKSEnvelope extent = footprints->Extent();
    EXPECT_NEAR(extent.xMin, -0.5, 1e-6);
    EXPECT_NEAR(extent.yMax, 1.5, 1e-6);
    EXPECT_EQ(Try("CreateReplicaFootprints", {"db.brv", ".", "footprints"}).ErrorId(), 656);
}

TEST_F(ReplicaTools, AReplicaOfASelectionKeepsToIt) {
    Run("MakeFeatureLayer", {"db.brv/points", "picked"});
    Run("SelectLayerByAttribute", {"picked", "NEW_SELECTION", "name <> 'b'"});
    Run("CreateReplica",
        {"picked", "TWO_WAY_REPLICA", "child.gdb", "field", "--initial_data_sender=PARENT_DATA_SENDER"});
    Run("CreateReplica", {"picked", "ONE_WAY_REPLICA", "other.gdb", "other"});
    Run("CalculateField", {"db.brv/points", "amount", "!amount! * 10", "PYTHON"});
    for (const auto& [child, replica] : {std::pair("child.gdb", "field"), std::pair("other.gdb", "other")}) {
        Run("ExportDataChangeMessage", {"db.brv", Format("{}.xml", replica), replica});
        EXPECT_THAT(ReadFile(Format("{}.xml", replica)), testing::Not(HasSubstr("<Insert"))) << replica;
        Run("ImportMessage", {child, Format("{}.xml", replica)});
        EXPECT_EQ(ReadGrid(Format("{}/points", child), "name, amount"), (Grid{{"a", 10}, {"c", 30}})) << child;
    }
}

TEST_F(ReplicaTools, SynchronizeMergesAndConflictsTakeTheFavouredSide) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"child.gdb/points", "amount", "!amount! + 100", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "name", "'parent'", "PYTHON"});
    // By attribute, the two sides changed different fields of each row: no conflict.
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "#", "#", "BY_ATTRIBUTE"});
    for (const char* side : {"db.brv/points", "child.gdb/points"})
        EXPECT_EQ(ReadGrid(side, "name, amount"), (Grid{{"parent", 101}, {"parent", 102}, {"parent", 103}})) << side;

    Run("CalculateField", {"child.gdb/points", "amount", "0", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "amount", "5", "PYTHON"});
    // A direction outside the list is both, where the replica sends both ways.
    const ToolResult result = Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "either", "in_favor_of_gdb2"});
    EXPECT_THAT(result.Log(), HasSubstr("conflicts were found"));
    for (const char* side : {"db.brv/points", "child.gdb/points"})
        EXPECT_EQ(ReadColumn(side, "amount"), (Values{0, 0, 0})) << side;
}

/// Where both sides changed a row, both end holding the winner's whole row by object, and by attribute the fields
/// that only one side changed with the winner's values of those that both changed; nothing of it travels again.
TEST_F(ReplicaTools, AResolvedConflictLeavesBothSidesHoldingTheSameRow) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    const struct {
        const char *row, *childName, *childAmount, *parentName, *parentAmount, *policy, *definition;
        Values expected;
    } cases[] = {
        {"a", "aC", "1", "a", "999", "IN_FAVOR_OF_GDB2", "BY_OBJECT", {"aC", 1}},
        {"b", "bC", "2", "b", "888", "IN_FAVOR_OF_GDB1", "BY_OBJECT", {"b", 888}},
        {"c", "cC", "30", "cP", "3", "IN_FAVOR_OF_GDB1", "BY_ATTRIBUTE", {"cP", 30}},
        {"cP", "cC", "40", "cP2", "30", "IN_FAVOR_OF_GDB2", "BY_ATTRIBUTE", {"cC", 40}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(Format("{} {} {}", each.row, each.policy, each.definition));
        const auto edit = [&](StringView side, StringView name, StringView amount) {
            const String layer = Format("{}_{}_{}", side.substr(0, side.find('.')), name, each.policy);
            Run("MakeTableView", {String(side) + "/points", layer, Format("name = '{}'", each.row)});
            Run("CalculateField", {layer, "amount", String(amount), "PYTHON"});
            Run("CalculateField", {layer, "name", Format("'{}'", name), "PYTHON"});
        };
        edit("child.gdb", each.childName, each.childAmount);
        edit("db.brv", each.parentName, each.parentAmount);
        const ToolResult result = Run(
            "SynchronizeChanges", {"db.brv", "field", "child.gdb", "BOTH_DIRECTIONS", each.policy, each.definition});
        EXPECT_THAT(result.Log(), HasSubstr("1 conflict"));
        for (const char* side : {"db.brv/points", "child.gdb/points"}) {
            Run("MakeTableView", {side, "resolved", Format("name = '{}'", each.expected[0].ToText())});
            EXPECT_EQ(ReadGrid("resolved", "name, amount"), Grid{each.expected}) << side;
            Run("Delete", {"resolved"});
        }
        // The sides agree, so nothing travels and nothing conflicts any more.
        EXPECT_THAT(Run("SynchronizeChanges", {"db.brv", "field", "child.gdb"}).Log(),
                    testing::Not(HasSubstr("conflict")));
        EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), ReadGrid("child.gdb/points", "name, amount"));
    }
}

/// A row that one side deleted and the other kept, changed, comes back, and the fields that each side changes in it
/// afterwards are merged as in any other row.
TEST_F(ReplicaTools, ARowKeptAgainstADeletionIsMergedAsAnyOtherLater) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    const auto edit = [&](StringView side, StringView row, StringView field, StringView value) {
        const String layer = Format("{}_{}_{}", side.substr(0, side.find('.')), row, field);
        Run("MakeTableView", {String(side) + "/points", layer, Format("name = '{}'", row)});
        Run("CalculateField", {layer, String(field), String(value), "PYTHON"});
    };
    Run("MakeTableView", {"db.brv/points", "parent_a", "name = 'a'"});
    Run("DeleteRows", {"parent_a"});
    edit("child.gdb", "a", "amount", "10");
    // The rows of a side by name: the parent gives the row that comes back an id of its own.
    const auto rows = [&](StringView side) {
        Grid grid = ReadGrid(Format("{}/points", side), "name, amount");
        std::ranges::sort(grid, [](const Values& a, const Values& b) { return a[0].ToText() < b[0].ToText(); });
        return grid;
    };
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "BOTH_DIRECTIONS", "IN_FAVOR_OF_GDB2"});
    for (const char* side : {"db.brv", "child.gdb"})
        EXPECT_EQ(rows(side), (Grid{{"a", 10}, {"b", 2}, {"c", 3}})) << side;

    edit("db.brv", "a", "amount", "20");
    edit("child.gdb", "a", "name", "'a2'");
    const ToolResult merged = Run(
        "SynchronizeChanges", {"db.brv", "field", "child.gdb", "BOTH_DIRECTIONS", "IN_FAVOR_OF_GDB2", "BY_ATTRIBUTE"});
    EXPECT_THAT(merged.Log(), testing::Not(HasSubstr("conflict")));
    for (const char* side : {"db.brv", "child.gdb"})
        EXPECT_EQ(rows(side), (Grid{{"a2", 20}, {"b", 2}, {"c", 3}})) << side;
}

TEST_F(ReplicaTools, AOneWayReplicaIsNotSynchronizedTheWayThatItDoesNotSend) {
    Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"child.gdb/points", "amount", "0", "PYTHON"});
    for (const StringArray& call : {StringArray{"db.brv", "field", "child.gdb", "FROM_GEODATABASE2_TO_1"},
                                    StringArray{"child.gdb", "field", "db.brv", "FROM_GEODATABASE1_TO_2"}}) {
        const ToolResult refused = Try("SynchronizeChanges", call);
        EXPECT_FALSE(refused.ok) << call[0];
        EXPECT_THAT(refused.ErrorText(), HasSubstr("sends its changes only FROM_GEODATABASE")) << call[0];
    }
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{1, 2, 3}));
}

TEST_F(ReplicaTools, AGeodatabaseThatDoesNotHoldTheReplicaIsRefusedByTheReplicasName) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "other.gdb", "office"});
    const ToolResult refused = Try("SynchronizeChanges", {"db.brv", "field", "other.gdb", "FROM_GEODATABASE1_TO_2"});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.ErrorText(), HasSubstr("other.gdb holds no replica named field."));
}

TEST_F(ReplicaTools, AUserWhoMayOnlyReadIsRefusedBeforeEitherSideChanges) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"child.gdb/points", "amount", "!amount! * 10", "PYTHON"});
    const OtherLogin viewer(database, "viewer", "viewer.brv");
    Run("ChangePrivileges", {"db.brv/points", viewer.User(), "GRANT", "AS_IS"});
    const auto state = [&] {
        String records =
            database.Sql("SELECT role, sent, received, acked, sender FROM brv.replicas ORDER BY role") + '\n';
        for (const ReplicaInfo& replica : ListReplicas(*OpenWorkspace("child.gdb")))
            records +=
                Format("{} {} {} {} {}\n", replica.role, replica.sent, replica.received, replica.acked, replica.sender);
        return std::tuple{records, ReadColumn("db.brv/points", "amount"), ReadColumn("child.gdb/points", "amount")};
    };
    const auto before = state();

    // The database side would receive, so nothing is sent: the child's records stay as they were.
    const ToolResult refused = Try("SynchronizeChanges", {"viewer.brv", "field", "child.gdb", "BOTH_DIRECTIONS"});
    EXPECT_EQ(refused.ErrorId(), 499);
    EXPECT_THAT(refused.ErrorText(),
                HasSubstr(Format("the user {} of this connection may only read it", viewer.User())));
    EXPECT_EQ(state(), before);
    Run("ExportDataChangeMessage", {"child.gdb", "changes.xml", "field"});
    const auto exported = state();
    EXPECT_EQ(Try("ImportMessage", {"viewer.brv", "changes.xml", "ack.xml"}).ErrorId(), 499);
    EXPECT_EQ(state(), exported);
    EXPECT_FALSE(DatasetExists("ack.xml"));

    // What only the child receives, a user who reads the database may send.
    Run("CalculateField", {"db.brv/points", "name", "'p'", "PYTHON"});
    Run("SynchronizeChanges", {"viewer.brv", "field", "child.gdb", "FROM_GEODATABASE1_TO_2"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "name"), (Values{"p", "p", "p"}));
}

/// What a user could write into a replica's records through SQL, past the tools, and the catalogue refuses: `who` is
/// "stranger" for a user who may not read the replica's datasets, "viewer" for one who may only read them and
/// "editor" for one who may edit them.
struct ReplicaBreach {
    const char* who;
    const char* sql;
};

constexpr ReplicaBreach c_replicaBreaches[] = {
    {"stranger", "UPDATE brv.replicas SET acked = acked + 1"},
    {"stranger", "DELETE FROM brv.replica_rows"},
    {"stranger", "UPDATE brv.replica_rows SET acked = NULL"},
    {"stranger", "INSERT INTO brv.replica_generations (replica_id, generation, direction) SELECT id, 9, 'sent' FROM "
                 "brv.replicas"},
    {"stranger", "INSERT INTO brv.replica_conflicts (replica_id, dataset, objectid, global_id, kind) SELECT id, 0, 1, "
                 "'g', 'update-update' FROM brv.replicas"},
    {"viewer", "DELETE FROM brv.replicas"},
    {"viewer", "UPDATE brv.replicas SET name = 'mine'"},
    {"viewer", "UPDATE brv.replicas SET version_id = NULL"},
    {"viewer", "UPDATE brv.replica_datasets SET where_clause = 'false'"},
    {"viewer", "DELETE FROM brv.replica_datasets"},
    {"viewer",
     "INSERT INTO brv.replica_datasets (replica_id, position, dataset, fields) SELECT replica_id, 5, dataset, fields "
     "FROM brv.replica_datasets"},
    {"editor", "UPDATE brv.replicas SET owner = current_user"},
    {"editor", "UPDATE brv.replicas SET role = 1"},
    {"editor", "INSERT INTO brv.replica_datasets (replica_id, position, dataset, fields) SELECT id, 5, "
               "'pg_catalog.pg_authid', '{}' FROM brv.replicas"},
    {"editor", "INSERT INTO brv.replicas (guid, name, owner, role, kind) SELECT 'forged', 'forged', owner, 0, 1 FROM "
               "brv.replicas"},
    {"editor", "INSERT INTO brv.replica_rows VALUES (12345, 0, 'g', 'a', 'a', 0)"},
};

TEST_F(ReplicaTools, TheRecordsOfAReplicaRefuseWhatTheToolsRefuseWhoeverWritesThem) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    const OtherLogin stranger(database, "stranger", "stranger.brv"), viewer(database, "viewer", "viewer.brv"),
        editor(database, "editor", "editor.brv");
    Run("ChangePrivileges", {"db.brv/points", viewer.User(), "GRANT", "AS_IS"});
    Run("ChangePrivileges", {"db.brv/points", editor.User(), "GRANT", "GRANT"});
    // The stranger keeps a replica of its own, of a table registered after the user's.
    TestDatabase::AdminSql(Format("CREATE SCHEMA AUTHORIZATION {}", stranger.User()), database.Database());
    MakeFeatures("stranger.brv/sites", "gid GLOBALID, n LONG", {{"POINT (5 5)", Variant(), 1}});
    Run("RegisterAsVersioned", {"stranger.brv/sites"});
    Run("CreateReplica", {"stranger.brv/sites", "TWO_WAY_REPLICA", "other.gdb", "sites"});
    const auto records = [&] {
        return database.Sql(
            "SELECT string_agg(concat_ws(':', id, guid, name, owner, role, kind, model, check_out, version_id, "
            "partner, "
            "geometry, sent, received, acked, sender), ' ') FROM brv.replicas; SELECT string_agg(concat_ws(':', "
            "replica_id, position, dataset, fields, where_clause), ' ') FROM brv.replica_datasets; SELECT count(*) "
            "FROM brv.replica_generations; SELECT count(*), count(acked) FROM brv.replica_rows; SELECT count(*) FROM "
            "brv.replica_conflicts");
    };
    const String before = records();
    const std::map<String, String> users{
        {"stranger", stranger.User()}, {"viewer", viewer.User()}, {"editor", editor.User()}};
    for (const ReplicaBreach& breach : c_replicaBreaches) {
        const ThrowawayServer::Output tried = database.TrySql(users.at(breach.who), breach.sql);
        EXPECT_FALSE(tried.succeeded) << breach.who << ": " << breach.sql;
        EXPECT_THAT(tried.text, HasSubstr("PL/pgSQL function brv.guard_replica")) << breach.sql;
    }
    EXPECT_EQ(records(), before);

    // Through the tools all goes on: the editor synchronizes both ways and by messages, and the viewer sends what only
    // the child receives.
    Run("CalculateField", {"child.gdb/points", "amount", "!amount! * 10", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "name", "'p'", "PYTHON"});
    Run("SynchronizeChanges", {"editor.brv", "field", "child.gdb", "BOTH_DIRECTIONS", "#", "BY_ATTRIBUTE"});
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{"p", 10}, {"p", 20}, {"p", 30}}));
    Run("CalculateField", {"child.gdb/points", "amount", "!amount! + 1", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "changes.xml", "field"});
    Run("ImportMessage", {"editor.brv", "changes.xml", "ack.xml"});
    Run("ImportMessage", {"child.gdb", "ack.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{11, 21, 31}));
    Run("CalculateField", {"db.brv/points", "name", "'q'", "PYTHON"});
    Run("SynchronizeChanges", {"viewer.brv", "field", "child.gdb", "FROM_GEODATABASE1_TO_2"});
    EXPECT_EQ(ReadGrid("child.gdb/points", "name, amount"), (Grid{{"q", 11}, {"q", 21}, {"q", 31}}));
    // The stranger sees the replica but may not use it, and uses its own.
    const String synchronized = records();
    EXPECT_FALSE(Try("SynchronizeChanges", {"stranger.brv", "field", "child.gdb", "FROM_GEODATABASE1_TO_2"}).ok);
    EXPECT_EQ(records(), synchronized);
    Run("CalculateField", {"other.gdb/sites", "n", "2", "PYTHON"});
    Run("SynchronizeChanges", {"stranger.brv", "sites", "other.gdb"});
    EXPECT_EQ(ReadColumn(Format("stranger.brv/{}.sites", stranger.User()), "n"), Values{2});
}

TEST_F(ReplicaTools, ACopyOfGlobalIdsIsToldToMakeRoomForNewOnes) {
    MakeFeatures("db.brv/plots", "n LONG", {{"POINT (0 0)", 1}});
    Run("AddGlobalIDs", {"db.brv/plots"});
    Run("CopyFeatures", {"db.brv/plots", "db.brv/copied"});
    Run("RegisterAsVersioned", {"db.brv/copied"});
    const ToolResult refused = Try("CreateReplica", {"db.brv/copied", "TWO_WAY_REPLICA", "child.gdb", "copy"});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.ErrorText(), HasSubstr("has no GlobalID field, which replicas know rows by. Its field GlobalID "
                                               "holds GUIDs but no Global IDs"));
}

TEST_F(ReplicaTools, KeywordsInOtherCasesOrOutsideTheirListsTakeTheMeaningOfTheRest) {
    // A replica type that names none of the three replicas is a check-out, which makes its version, as the warning
    // says.
    const ToolResult checkOut = Run("CreateReplica", {"db.brv/points", "check-out", "child.gdb", "crew"});
    EXPECT_THAT(checkOut.Log(), HasSubstr("It is taken as CHECK_OUT. Did you mean CHECK_OUT?"));
    EXPECT_EQ(database.Sql("SELECT name FROM brv.versions WHERE owner = current_user"), "crew");
    // Any check-out type but DATA takes the schema alone.
    Run("CheckOut", {"db.brv/points", "co.gpkg", "plan", "SCHEMA"});
    EXPECT_EQ(ReadColumn("co.gpkg/points", "amount"), Values{});

    // Policies in any case; one that is none of them is MANUAL, which keeps the database's side.
    Run("CreateReplica", {"db.brv/points", "two_way_replica", "other.gdb", "field"});
    for (const auto& [policy, child, parent, kept] :
         {std::tuple{"in_favor_of_imported_changes", 0, 5, 0}, {"whatever", 9, 6, 6}}) {
        Run("CalculateField", {"other.gdb/points", "amount", std::to_string(child), "PYTHON"});
        Run("CalculateField", {"db.brv/points", "amount", std::to_string(parent), "PYTHON"});
        Run("ExportDataChangeMessage", {"other.gdb", Format("{}.xml", child), "field"});
        const String ack = Format("ack{}.xml", child);
        Run("ImportMessage", {"db.brv", Format("{}.xml", child), ack, policy, "by_attribute"});
        EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{kept, kept, kept})) << policy;
        Run("ImportMessage", {"other.gdb", ack});
    }
}

TEST_F(ReplicaTools, SynchronizeFindsThePartnerByItsPathOrByTheUsersConnectionFiles) {
    namespace fs = std::filesystem;
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    const auto partner = [&] { return Try("SynchronizeChanges", {"child.gdb", "field"}); };
    EXPECT_EQ(fs::path(partner().Output("geodatabase_2")), fs::absolute("db.brv"));
    // The parent finds its child from any folder.
    fs::create_directory("elsewhere");
    fs::current_path("elsewhere");
    EXPECT_EQ(fs::path(Try("SynchronizeChanges", {"../db.brv", "field"}).Output("geodatabase_2")),
              fs::canonical("../child.gdb"));
    fs::current_path("..");

    // Once the path is gone, a connection file of the user's for the same database and user stands for it.
    fs::create_directories(".config/kessaline/connections");
    fs::copy_file("admin.brv", ".config/kessaline/connections/a.brv");
    fs::rename("db.brv", ".config/kessaline/connections/b.brv");
    EXPECT_EQ(fs::path(partner().Output("geodatabase_2")), fs::absolute(".config/kessaline/connections/b.brv"));
    // One that the user gave stays.
    EXPECT_EQ(Try("SynchronizeChanges", {"child.gdb", "field", "admin.brv"}).Output("geodatabase_2"), "admin.brv");

    fs::remove(".config/kessaline/connections/b.brv");
    const ToolResult none = partner();
    EXPECT_EQ(none.Output("geodatabase_2"), "");
    EXPECT_EQ(none.ErrorId(), 3727);
}

TEST_F(ReplicaTools, ACheckOutIsCheckedInToItsVersionAndPosted) {
    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    EXPECT_EQ(database.Sql("SELECT name FROM brv.versions WHERE owner = current_user"), "crew");
    Run("CalculateField", {"co.gpkg/points", "amount", "!amount! - 1", "PYTHON"});
    Run("DeleteRows", {"co.gpkg/points"});
    EXPECT_EQ(Try("CheckIn", {"other.gdb", "db.brv"}).ErrorId(), 62);
    // A check-out takes versioned datasets of one geodatabase.
    MakeFeatures("db.brv/loose", "amount LONG", {{"POINT (0 0)", 1}});
    EXPECT_EQ(Try("CheckOut", {"db.brv/points;db.brv/loose", "x.gpkg", "x"}).ErrorId(), 154);
    EXPECT_EQ(Try("CheckOut", {"db.brv/points;admin.brv/" + database.User() + ".loose", "x.gpkg", "x"}).ErrorId(), 155);
    // A check-out is synchronized only from its child.
    for (const auto& [first, second, direction] :
         {std::tuple{"co.gpkg", "db.brv", "FROM_GEODATABASE1_TO_2"}, {"db.brv", "co.gpkg", "FROM_GEODATABASE2_TO_1"}}) {
        ToolCall call("SynchronizeChanges", environment);
        call.SetInOrder(std::vector<String>{first, "crew", second, "BOTH_DIRECTIONS"});
        GPMessages messages;
        call.Validate(messages);
        EXPECT_EQ(call.Parameters()[3].domain.Names(), StringArray{direction}) << first;
        EXPECT_EQ(call.Parameters()[3].value.Text(), direction) << first;
    }
    Run("CheckIn", {"co.gpkg", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), Values{});
    EXPECT_EQ(database.Sql("SELECT count(*) FROM brv.replicas"), "0");
}

TEST_F(ReplicaTools, ACheckOutsVersionIsPostedWhereAskedAndTheConflictsThatItWonAreTold) {
    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    Run("CalculateField", {"co.gpkg/points", "amount", "!amount! + 100", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "amount", "0", "PYTHON"});
    const ToolResult checkedIn = Run("CheckIn", {"co.gpkg", "db.brv", "RECONCILE"});
    EXPECT_THAT(checkedIn.Log(), HasSubstr("3 conflicts were found in reconciling the check-out's version with its "
                                           "parent version, and resolved in favour of the check-out's edits"));
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{101, 102, 103}));

    // By a delta, too.
    Run("CheckOut", {"db.brv/points", "again.gpkg", "again"});
    Run("CalculateField", {"again.gpkg/points", "amount", "7", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "amount", "8", "PYTHON"});
    Run("ExportDeltaDatabase", {"again.gpkg", "delta.xml"});
    EXPECT_THAT(Run("CheckInDeltaDatabase", {"delta.xml", "db.brv", "RECONCILE"}).Log(),
                HasSubstr("3 conflicts were found"));
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{7, 7, 7}));
    const ToolResult again = Try("CheckInDeltaDatabase", {"delta.xml", "db.brv"});
    EXPECT_EQ(again.ErrorId(), 582);
    EXPECT_THAT(again.ErrorText(), HasSubstr("holds no check-out again that this delta could be checked in to: it has "
                                             "been checked in already, or was made from another geodatabase."));
    // Without a reconcile there is nothing to say.
    Run("CheckOut", {"db.brv/points", "plain.gpkg", "plain"});
    Run("CalculateField", {"plain.gpkg/points", "amount", "9", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "amount", "10", "PYTHON"});
    EXPECT_THAT(Run("CheckIn", {"plain.gpkg", "db.brv"}).Log(), testing::Not(HasSubstr("conflict")));

    // Synchronizing a check-out brings its edits into its version, and with the reconcile on to DEFAULT.
    Run("CheckOut", {"db.brv/points", "sync.gpkg", "sync"});
    Run("CalculateField", {"sync.gpkg/points", "amount", "11", "PYTHON"});
    Run("SynchronizeChanges", {"sync.gpkg", "sync", "db.brv", "FROM_GEODATABASE1_TO_2"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{10, 10, 10}));
    Run("CalculateField", {"sync.gpkg/points", "amount", "12", "PYTHON"});
    Run("SynchronizeChanges", {"sync.gpkg", "sync", "db.brv", "FROM_GEODATABASE1_TO_2", "#", "#", "RECONCILE "});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{12, 12, 12}));
}

/// Runs statements on a child's SQLite file as another program would; gives the first value of the last.
/// What a data-change message says, without the replica that it belongs to.
String ChangesOf(const String& message) {
    const String text = ReadFile(message);
    const size_t header = text.find("<ReplicaMessage");
    return text.substr(text.find('>', header) + 1);
}

TEST_F(ReplicaTools, AfterSynchronizingBothWaysNeitherSideCountsTheOthersChangesAsItsOwn) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    // Both change the same rows, in other fields.
    Run("CalculateField", {"child.gdb/points", "amount", "!amount! * 10", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "name", "'p'", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "#", "#", "BY_ATTRIBUTE"});
    // A later change of the child's reaches the parent without a conflict, by object too.
    Run("CalculateField", {"child.gdb/points", "amount", "!amount! + 1", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "changes.xml", "field"});
    EXPECT_THAT(ChangesOf("changes.xml"), testing::Not(HasSubstr("\"name\"")));
    const ToolResult imported = Run("ImportMessage", {"db.brv", "changes.xml", "ack.xml"});
    EXPECT_THAT(imported.Log(), testing::Not(HasSubstr("conflicts were found")));
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{"p", 11}, {"p", 21}, {"p", 31}}));
    Run("ImportMessage", {"child.gdb", "ack.xml"});
    // Nor does the parent send the child its own change back.
    Run("ExportDataChangeMessage", {"db.brv", "back.xml", "field"});
    EXPECT_THAT(ChangesOf("back.xml"), testing::Not(HasSubstr("<Update")));
}

TEST_F(ReplicaTools, AOneWayReplicaThatUsesArchivingSendsWhatItsHistoryShowsAsVersionsWould) {
    const auto create = [&](const char* child, const char* name, const char* archiving) {
        return Try("CreateReplica",
                   {"db.brv/points", "ONE_WAY_REPLICA", child, name, "#", "#", "#", "#", "#", "#", archiving});
    };
    // The history is where such a replica finds its changes.
    EXPECT_EQ(create("child.gdb", "archived", "ARCHIVING").ErrorId(), 1539);
    EXPECT_EQ(database.Sql("SELECT count(*) FROM brv.replicas"), "0");
    Run("EnableArchiving", {"db.brv/points"});
    ASSERT_TRUE(create("child.gdb", "archived", "ARCHIVING").ok);
    ASSERT_TRUE(create("other.gdb", "versioned", "DO_NOT_USE_ARCHIVING").ok);
    EXPECT_EQ(database.Sql("SELECT string_agg(name || ' ' || archiving || ' ' || (g.state_id IS NULL), ', ' ORDER BY "
                           "name) FROM brv.replicas r JOIN brv.replica_generations g ON g.replica_id = r.id AND "
                           "g.generation = 0"),
              "archived true true, versioned false false");

    // The same edits, in several edit sessions, reach both children as the same messages.
    Run("CalculateField", {"db.brv/points", "amount", "!amount! * 10", "PYTHON"});
    Run("MakeFeatureLayer", {"db.brv/points", "last", "name = 'c'"});
    Run("DeleteRows", {"last"});
    MakeFeatures("new.gpkg/points", "name TEXT 20, amount LONG", {{"POINT (5 5)", "d", 4}});
    Run("Append", {"new.gpkg/points", "db.brv/points", "NO_TEST"});
    Run("MakeFeatureLayer", {"db.brv/points", "first", "amount = 10"});
    Run("CalculateField", {"first", "name", "'e'", "PYTHON"});
    Run("CalculateField", {"first", "name", "'a'", "PYTHON"});
    Run("Compress", {"admin.brv"});
    Run("ExportDataChangeMessage", {"db.brv", "archived.xml", "archived"});
    Run("ExportDataChangeMessage", {"db.brv", "versioned.xml", "versioned"});
    EXPECT_EQ(ChangesOf("archived.xml"), ChangesOf("versioned.xml"));
    EXPECT_THAT(ChangesOf("archived.xml"), HasSubstr("<Delete"));
    EXPECT_THAT(ChangesOf("archived.xml"), testing::Not(HasSubstr(">e<")));
    Run("ImportMessage", {"child.gdb", "archived.xml", "archived_ack.xml"});
    Run("ImportMessage", {"other.gdb", "versioned.xml", "versioned_ack.xml"});
    const Grid sent{{"a", 10}, {"b", 20}, {"d", 4}};
    EXPECT_EQ(ReadGrid("child.gdb/points", "name, amount"), sent);
    EXPECT_EQ(ReadGrid("other.gdb/points", "name, amount"), sent);
    Run("ImportMessage", {"db.brv", "archived_ack.xml"});

    // After the acknowledgement, only what changed since; Synchronize Changes reads the same.
    Run("CalculateField", {"db.brv/points", "amount", "!amount! + 1", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "archived2.xml", "archived", "#", "NO_UNACKNOWLEDGED"});
    Run("ExportDataChangeMessage", {"db.brv", "versioned2.xml", "versioned", "#", "NO_UNACKNOWLEDGED"});
    EXPECT_EQ(ChangesOf("archived2.xml"), ChangesOf("versioned2.xml"));
    EXPECT_THAT(ChangesOf("archived2.xml"), testing::Not(HasSubstr("\"name\"")));
    // Sending all that is unacknowledged again repeats the last message's changes.
    Run("ExportDataChangeMessage", {"db.brv", "archived3.xml", "archived", "#", "UNACKNOWLEDGED", "NO_NEW_CHANGES"});
    EXPECT_EQ(ChangesOf("archived3.xml"), ChangesOf("archived2.xml"));
    Run("ImportMessage", {"child.gdb", "archived2.xml", "archived_ack2.xml"});
    Run("ImportMessage", {"db.brv", "archived_ack2.xml"});
    Run("CalculateField", {"db.brv/points", "name", "'z'", "PYTHON"});
    for (const auto& [child, name] : {std::pair{"child.gdb", "archived"}, std::pair{"other.gdb", "versioned"}})
        Run("SynchronizeChanges", {"db.brv", name, child, "FROM_GEODATABASE1_TO_2"});
    const Grid synchronized{{"z", 11}, {"z", 21}, {"z", 5}};
    EXPECT_EQ(ReadGrid("child.gdb/points", "name, amount"), synchronized);
    EXPECT_EQ(ReadGrid("other.gdb/points", "name, amount"), synchronized);

    // Without its history the replica cannot say what changed.
    Run("DisableArchiving", {"db.brv/points"});
    EXPECT_FALSE(Try("ExportDataChangeMessage", {"db.brv", "none.xml", "archived"}).ok);
}

TEST_F(ReplicaTools, ArchivingIsForOneWayReplicasFromDefault) {
    Run("EnableArchiving", {"db.brv/points"});
    // Other replicas track their changes through versions, whatever the choice.
    for (const auto& [type, child] :
         {std::pair{"TWO_WAY_REPLICA", "child.gdb"}, std::pair{"ONE_WAY_CHILD_TO_PARENT_REPLICA", "other.gdb"},
          std::pair{"CHECK_OUT", "more.gdb"}})
        Run("CreateReplica", {"db.brv/points", type, child, type, "#", "#", "#", "#", "#", "#", "ARCHIVING"});
    EXPECT_EQ(database.Sql("SELECT count(*) FROM brv.replicas WHERE archiving"), "0");
    // A one-way replica of a service's datasets uses it as Create Replica's does.
    Run("CreateFileGDB", {".", "service"});
    Run("CreateReplicaFromServer",
        {"db.brv", "points", "ONE_WAY_REPLICA", "service.gdb", "served", "#", "#", "#", "#", "#", "#", "ARCHIVING"});
    EXPECT_EQ(database.Sql("SELECT string_agg(name, ',') FROM brv.replicas WHERE archiving AND role = 0"), "served");
    // The history is DEFAULT's.
    Run("CreateVersion", {"db.brv", "DEFAULT", "edits", "PUBLIC"});
    EXPECT_FALSE(Try("CreateReplica", {InVersion(database, "edits") + "/points", "ONE_WAY_REPLICA", "child.gdb",
                                       "edits", "#", "#", "#", "#", "#", "#", "ARCHIVING"})
                     .ok);
}

TEST_F(ReplicaTools, AReplicaThatUsesArchivingLeavesOutRelatedTablesWithoutHistory) {
    MakeTable("db.brv/visits", "gid GLOBALID, point TEXT 20, note TEXT 20",
              {{Variant(), "a", "first"}, {Variant(), "c", "last"}});
    MakeTable("db.brv/sites", "gid GLOBALID, point TEXT 20", {{Variant(), "a"}});
    for (const char* table : {"visits", "sites"}) {
        Run("RegisterAsVersioned", {Format("db.brv/{}", table)});
        Run("CreateRelationshipClass", {"db.brv/points", Format("db.brv/{}", table), Format("db.brv/points_{}", table),
                                        "SIMPLE", "#", "#", "#", "ONE_TO_MANY", "#", "name", "point"});
    }
    TagThePoints();
    // The tags keep their history, the table of their class does not.
    for (const char* table : {"points", "visits", "tags"})
        Run("EnableArchiving", {Format("db.brv/{}", table)});
    const auto create = [&](const char* child, const char* archiving) {
        return Run("CreateReplica",
                   {"db.brv/points", "ONE_WAY_REPLICA", child, archiving,
                    "--expand_feature_classes_and_tables=ALL_ROWS", "--archiving=" + String(archiving)});
    };
    const String left = create("child.gdb", "ARCHIVING").Log();
    EXPECT_THAT(left, HasSubstr(Format("{}.sites is related to the replica's datasets but is left out: it keeps no "
                                       "history, which a one-way replica that uses archiving reads its changes from",
                                       database.User())));
    EXPECT_THAT(left, HasSubstr("The relationship class points_tags between the replica's datasets is left out, as its "
                                "table cannot come along: it keeps no history, which a one-way replica that uses "
                                "archiving reads its changes from. Enable Archiving takes the class for its table."));
    EXPECT_THAT(left, testing::Not(HasSubstr("visits is related")));
    EXPECT_FALSE(DatasetExists("child.gdb/sites"));
    EXPECT_FALSE(DatasetExists("child.gdb/points_tags"));
    EXPECT_EQ(ReadColumn("child.gdb/visits", "note"), (Values{"first", "last"}));
    EXPECT_EQ(ReadColumn("child.gdb/tags", "tag"), (Values{"red", "blue", "green"}));
    // Tracked through versions, the replica takes them all.
    EXPECT_THAT(create("other.gdb", "DO_NOT_USE_ARCHIVING").Log(), testing::Not(HasSubstr("left out")));
    EXPECT_EQ(ReadColumn("other.gdb/sites", "point"), (Values{"a"}));
    EXPECT_TRUE(DatasetExists("other.gdb/points_tags"));

    // What the history of a related table shows travels.
    Run("CalculateField", {"db.brv/visits", "note", "!note! + '!'", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "changes.xml", "ARCHIVING"});
    Run("ImportMessage", {"child.gdb", "changes.xml"});
    EXPECT_EQ(ReadColumn("child.gdb/visits", "note"), (Values{"first!", "last!"}));

    // As the warning says, archiving the class takes it along.
    Run("EnableArchiving", {"db.brv/points_tags"});
    Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", "more.gdb", "tagged",
                          "--expand_feature_classes_and_tables=ALL_ROWS", "--archiving=ARCHIVING"});
    EXPECT_EQ(ReadColumn("more.gdb/points_tags", "note").size(), 5U);
}

/// Turns the rows of a child's merge base into their texts, as a child made by an earlier version keeps them.
void KeepBaseAsTexts(const String& file) {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    std::vector<std::tuple<int64_t, int, String>> texts;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(database, "SELECT rowid, acked, sent FROM gpkgext_kessaline_merge_base", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        for (int column : {1, 2}) {
            if (sqlite3_column_type(select, column) != SQLITE_BLOB)
                continue;
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(select, column));
            texts.emplace_back(
                sqlite3_column_int64(select, 0), column,
                replication::Uncompact({bytes, static_cast<size_t>(sqlite3_column_bytes(select, column))}));
        }
    }
    sqlite3_finalize(select);
    for (const auto& [row, column, text] : texts) {
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(database,
                           column == 1 ? "UPDATE gpkgext_kessaline_merge_base SET acked = ? WHERE rowid = ?"
                                       : "UPDATE gpkgext_kessaline_merge_base SET sent = ? WHERE rowid = ?",
                           -1, &update, nullptr);
        sqlite3_bind_text(update, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 2, row);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
    }
    sqlite3_close(database);
}

TEST_F(ReplicaTools, ManualImportsKeepTheReceiversSideAndNoteTheConflicts) {
    MakeTable("child.gpkg/notes", "n LONG", {{1}});
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gpkg", "field"});
    Run("MakeFeatureLayer", {"child.gpkg/points", "a", "name = 'a'"});
    Run("DeleteRows", {"a"});
    Run("CalculateField", {"child.gpkg/points", "amount", "0", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "amount", "!amount! + 10", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "name", "'p'", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gpkg", "up.xml", "field"});
    const ToolResult up = Run("ImportMessage", {"db.brv", "up.xml", "up_ack.xml", "MANUAL", "BY_ATTRIBUTE"});
    EXPECT_TRUE(up.Warned(495));
    // The user is told that the sides now differ, and where.
    EXPECT_THAT(up.Log(),
                HasSubstr("3 conflicts were found and left for review: the receiving geodatabase kept its own "
                          "side, so the two sides differ there (points: object ID 1; points: object ID 2 "
                          "(amount); points: object ID 3 (amount)) until they are resolved."));
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{"p", 11}, {"p", 12}, {"p", 13}}));
    EXPECT_EQ(database.Sql("SELECT string_agg(kind || ' ' || array_to_string(fields, ',') || ' ' || (global_id IS NOT "
                           "NULL) || ' ' || favoured, '; ' ORDER BY objectid) FROM brv.conflicts"),
              "delete-update  true target; update-update amount true target; update-update amount true target");
    // A child notes them in its own file.
    Run("ImportMessage", {"child.gpkg", "up_ack.xml"});
    Run("ExportDataChangeMessage", {"child.gpkg", "none.xml", "field", "SWITCH"});
    Run("ImportMessage", {"db.brv", "none.xml"});
    Run("CalculateField", {"db.brv/points", "amount", "7", "PYTHON"});
    Run("CalculateField", {"child.gpkg/points", "amount", "8", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "down.xml", "field"});
    Run("ImportMessage", {"child.gpkg", "down.xml", "#", "MANUAL"});
    // By object, every field that the message changes is in conflict; the row that the parent kept comes back.
    EXPECT_EQ(ReadGrid("child.gpkg/points", "name, amount"), (Grid{{"b", 8}, {"c", 8}, {"p", 7}}));
    EXPECT_EQ(ChildSql("child.gpkg", {"SELECT group_concat(kind || ' ' || fields, '; ') FROM "
                                      "gpkgext_kessaline_replica_conflicts"}),
              "update-update [\"name\",\"amount\"]; update-update [\"name\",\"amount\"]");
}

TEST_F(ReplicaTools, AMessageOfThousandsOfChangesIsDecidedAsOneOfAFewWouldBe) {
    // Enough of them to be decided on several threads at once.
    constexpr int c_rows = 5000;
    Grid rows;
    for (int i = 0; i < c_rows; ++i)
        rows.push_back({"POINT (0 0)", Variant(), i});
    MakeFeatures("db.brv/many", "gid GLOBALID, amount LONG", rows);
    Run("RegisterAsVersioned", {"db.brv/many"});
    MakeTable("child.gpkg/notes", "n LONG", {{1}});
    Run("CreateReplica", {"db.brv/many", "ONE_WAY_REPLICA", "child.gpkg", "field"});
    // The child's rows get ids far apart, as another program may give them, so that their GlobalIDs are read in
    // ranges of rows on several threads.
    gpkg::GpkgWorkspace("child.gpkg").Connection().Execute("UPDATE many SET OBJECTID = OBJECTID * 1000 + 10000000");
    CloseAllWorkspaces();
    Run("MakeTableView", {"child.gpkg/many", "thirds", "amount % 3 = 0"});
    Run("CalculateField", {"thirds", "amount", "-1", "PYTHON"});
    // The parent changes a run of rows and others here and there.
    const auto changed = [](int i) { return i < 2500 || i % 10 == 0; };
    Run("MakeTableView", {"db.brv/many", "some", "amount < 2500 OR amount % 10 = 0"});
    Run("CalculateField", {"some", "amount", "!amount! + 10000", "PYTHON"});
    Run("MakeTableView", {"db.brv/many", "last", Format("amount = {}", c_rows - 1)});
    Run("DeleteRows", {"last"});
    Run("ExportDataChangeMessage", {"db.brv", "changes.xml", "field"});
    const ToolResult imported = Run("ImportMessage", {"child.gpkg", "changes.xml", "#", "IN_FAVOR_OF_DATABASE"});
    // The child keeps its own side of each conflict and takes the rest, in the order of its rows.
    Values expected;
    int conflicts = 0;
    for (int i = 0; i < c_rows - 1; ++i) {
        conflicts += i % 3 == 0 && changed(i);
        expected.push_back(i % 3 == 0 ? -1 : changed(i) ? i + 10000 : i);
    }
    EXPECT_THAT(imported.Log(), HasSubstr(Format("{} conflicts were found", conflicts)));
    EXPECT_EQ(ReadColumn("child.gpkg/many", "amount"), expected);
    EXPECT_EQ(ChildSql("child.gpkg", {"SELECT count(*) FROM gpkgext_kessaline_merge_base"}),
              std::to_string(c_rows - 1));
}

TEST_F(ReplicaTools, AManualImportKeepsARowThatTheReceiverDeletedDeletedAndSendsTheDeletionBack) {
    MakeTable("child.gpkg/notes", "n LONG", {{1}});
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gpkg", "field"});
    Run("MakeFeatureLayer", {"db.brv/points", "a", "name = 'a'"});
    Run("DeleteRows", {"a"});
    Run("MakeFeatureLayer", {"child.gpkg/points", "child_a", "name = 'a'"});
    Run("CalculateField", {"child_a", "amount", "100", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gpkg", "up.xml", "field"});
    EXPECT_TRUE(Run("ImportMessage", {"db.brv", "up.xml", "ack.xml", "MANUAL"}).Warned(495));
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{"b", 2}, {"c", 3}}));
    EXPECT_EQ(database.Sql("SELECT string_agg(kind || ' ' || objectid || ' ' || (global_id IS NOT NULL) || ' ' || "
                           "favoured, '; ') FROM brv.conflicts"),
              "update-delete -1 true target");
    // The deletion that the database kept travels to the child as its change.
    Run("ImportMessage", {"child.gpkg", "ack.xml"});
    Run("ExportDataChangeMessage", {"child.gpkg", "switch.xml", "field", "SWITCH"});
    Run("ImportMessage", {"db.brv", "switch.xml"});
    Run("ExportDataChangeMessage", {"db.brv", "down.xml", "field"});
    Run("ImportMessage", {"child.gpkg", "down.xml", "down_ack.xml", "MANUAL"});
    EXPECT_EQ(ReadGrid("child.gpkg/points", "name, amount"), (Grid{{"b", 2}, {"c", 3}}));
    Run("ImportMessage", {"db.brv", "down_ack.xml"});

    // A child keeps its deletion the same way, and notes the conflict in its own file.
    Run("MakeFeatureLayer", {"child.gpkg/points", "child_b", "name = 'b'"});
    Run("DeleteRows", {"child_b"});
    Run("CalculateField", {"db.brv/points", "amount", "!amount! + 10", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "down2.xml", "field", "SWITCH"});
    EXPECT_TRUE(Run("ImportMessage", {"child.gpkg", "down2.xml", "down2_ack.xml", "MANUAL"}).Warned(495));
    EXPECT_EQ(ReadGrid("child.gpkg/points", "name, amount"), (Grid{{"c", 13}}));
    EXPECT_EQ(ChildSql("child.gpkg", {"SELECT group_concat(kind || ' ' || objectid || ' ' || length(global_id), '; ') "
                                      "FROM gpkgext_kessaline_replica_conflicts"}),
              "update-delete -1 38");
    Run("ImportMessage", {"db.brv", "down2_ack.xml"});
    Run("ExportDataChangeMessage", {"child.gpkg", "up2.xml", "field"});
    Run("ImportMessage", {"db.brv", "up2.xml"});
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{"c", 13}}));
}

TEST_F(ReplicaTools, AnOlderCatalogueNotesConflictsByGlobalIdOnceItsOwnerRecordsOne) {
    TestDatabase::AdminSql("ALTER TABLE brv.conflicts DROP COLUMN global_id", database.Database());
    const auto conflicts = [&] {
        return database.Sql("SELECT count(*) || ' ' || count(*) FILTER (WHERE (to_jsonb(c) ->> 'global_id') IS NOT "
                            "NULL) FROM brv.conflicts c");
    };
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"db.brv/points", "amount", "!amount! + 10", "PYTHON"});
    Run("CalculateField", {"child.gdb/points", "amount", "0", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "up.xml", "field"});
    // A user who may not change the catalogue notes them by object ID, as before.
    Run("ImportMessage", {"db.brv", "up.xml", "#", "MANUAL"});
    EXPECT_EQ(conflicts(), "3 0");
    // Its owner adds the column with the conflicts that it notes (the first row is back as it was).
    Run("CalculateField", {"child.gdb/points", "amount", "1", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "up2.xml", "field"});
    Run("ImportMessage", {"admin.brv", "up2.xml", "#", "MANUAL"});
    EXPECT_EQ(conflicts(), "5 2");
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{11, 12, 13}));
}

/// A child keeps each row of its merge base once, compacted; one made by an earlier version, which keeps its rows as
/// texts, in a table ordered by their keys or with each text twice, synchronizes as well.
TEST_F(ReplicaTools, AChildWhoseMergeBaseIsInAnEarlierFormStillSynchronizes) {
    const auto keptOnce = [](const String& file, const char* table = "gpkgext_kessaline_merge_base") {
        return ChildSql(file,
                        {Format("SELECT count(*) FROM {} WHERE sent IS NULL AND sent_is_acked = 1 AND typeof(acked) "
                                "= 'blob'",
                                table)
                             .c_str()});
    };
    // As a child made by an earlier version keeps its merge base: in a table with an index beside it, the text as
    // sent beside the one acknowledged.
    const auto makeTwice = [](const String& file) {
        KeepBaseAsTexts(file);
        ChildSql(file, {"CREATE TABLE gpkgext_kessaline_replica_rows (guid TEXT NOT NULL, dataset INTEGER NOT NULL, "
                        "global_id TEXT NOT NULL, acked TEXT, sent TEXT, sent_in INTEGER NOT NULL DEFAULT 0, PRIMARY "
                        "KEY (guid, dataset, global_id))",
                        "INSERT INTO gpkgext_kessaline_replica_rows SELECT guid, dataset, global_id, acked, CASE WHEN "
                        "sent_is_acked = 1 THEN acked ELSE sent END, sent_in FROM gpkgext_kessaline_merge_base",
                        "DROP TABLE gpkgext_kessaline_merge_base"});
    };
    // And as one made by the version after: each text once, in a table ordered by its key.
    const auto makeOrdered = [](const String& file) {
        KeepBaseAsTexts(file);
        ChildSql(file, {"CREATE TABLE gpkgext_kessaline_replica_base (guid TEXT NOT NULL, dataset INTEGER NOT NULL, "
                        "global_id TEXT NOT NULL, acked TEXT, sent TEXT, sent_in INTEGER NOT NULL DEFAULT 0, "
                        "sent_is_acked INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (guid, dataset, global_id)) WITHOUT "
                        "ROWID",
                        "INSERT INTO gpkgext_kessaline_replica_base SELECT guid, dataset, global_id, acked, sent, "
                        "sent_in, sent_is_acked FROM gpkgext_kessaline_merge_base",
                        "DROP TABLE gpkgext_kessaline_merge_base"});
    };
    const auto tables = [](const String& file) {
        return ChildSql(file,
                        {"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE name LIKE "
                         "'gpkgext_kessaline_%' AND name LIKE '%base' OR name LIKE '%replica_rows' ORDER BY name)"});
    };
    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    EXPECT_EQ(keptOnce("co.gpkg"), "3");
    makeTwice("co.gpkg");
    Run("CalculateField", {"co.gpkg/points", "amount", "!amount! - 1", "PYTHON"});
    Run("CheckIn", {"co.gpkg", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{0, 1, 2}));

    const String name = "Ž\"\\\t";
    const struct {
        void (*make)(const String&);
        const char *child, *replica, *after, *compacted;
    } forms[] = {{+makeTwice, "child.gdb", "field", "gpkgext_kessaline_merge_base", "3"},
                 // The first row, whose amount of 0 stays, keeps its text.
                 {+makeOrdered, "other.gdb", "more", "gpkgext_kessaline_replica_base", "2"}};
    for (const auto& [make, child, replica, after, compacted] : forms) {
        SCOPED_TRACE(child);
        Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", child, replica});
        const String sidecar = Format("{}/kessaline.replicas.sqlite", child), points = Format("{}/points", child);
        EXPECT_EQ(keptOnce(sidecar), "3");
        make(sidecar);
        const String before = tables(sidecar);
        // Reading it changes nothing.
        Run("ExportReplicaSchema", {child, Format("{}.xml", replica), replica});
        EXPECT_EQ(tables(sidecar), before);
        Run("CalculateField", {points, "amount", "!amount! * 10", "PYTHON"});
        Run("SynchronizeChanges", {"db.brv", replica, child});
        // A text that the merge base must escape travels as it is.
        Run("CalculateField", {"db.brv/points", "name", R"('Ž"\\\t')", "PYTHON"});
        Run("SynchronizeChanges", {"db.brv", replica, child});
        for (const String& side : {String("db.brv/points"), points})
            EXPECT_EQ(ReadGrid(side, "name, amount"), (Grid{{name, 0}, {name, 10}, {name, 20}})) << side;
        // The rows that it wrote are compacted: where each text was twice, the merge base moved into today's table.
        EXPECT_EQ(tables(sidecar), after);
        EXPECT_EQ(keptOnce(sidecar, after), compacted);
        Run("CalculateField", {"db.brv/points", "amount", "!amount! / 10", "PYTHON"});
        Run("SynchronizeChanges", {"db.brv", replica, child});
    }
}

TEST_F(ReplicaTools, AChildTakesAMessageWithItsRecordsOrNeither) {
    // A .gdb keeps the records in a file beside its tables, a .gpkg in the tables of its own file.
    const struct {
        const char* child;
        String records;
        const char* replica;
    } cases[] = {{"child.gdb", "child.gdb/kessaline.replicas.sqlite", "down"}, {"child.gpkg", "child.gpkg", "across"}};
    MakeTable("child.gpkg/notes", "note TEXT 20", {{"mine"}});
    for (const auto& each : cases)
        Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", each.child, each.replica});
    Run("CalculateField", {"db.brv/points", "amount", "!amount! + 100", "PYTHON"});
    Run("MakeFeatureLayer", {"db.brv/points", "last", "name = 'c'"});
    Run("DeleteRows", {"last"});
    for (const auto& [child, file, replica] : cases) {
        SCOPED_TRACE(child);
        const String message = Format("{}.xml", replica), points = Format("{}/points", child);
        Run("ExportDataChangeMessage", {"db.brv", message, replica});
        const auto records = [&file] {
            return ChildSql(file, {"SELECT group_concat(record) || (SELECT group_concat(dataset || coalesce(acked, '') "
                                   "|| coalesce(sent, '')) FROM gpkgext_kessaline_merge_base) FROM "
                                   "gpkgext_kessaline_replicas"});
        };
        const String before = records();
        for (int64_t step = 1;; ++step) {
            SCOPED_TRACE(Format("write {} fails", step));
            {
                const InjectedFault fault(DataOperation::Write, step);
                const ToolResult tried = Try("ImportMessage", {child, message});
                EXPECT_EQ(tried.ok, !fault.HasFired());
                if (!fault.HasFired())
                    break;
            }
            EXPECT_EQ(ReadColumn(points, "amount"), (Values{1, 2, 3}));
            EXPECT_EQ(records(), before);
            if (HasFailure())
                return;
        }
        EXPECT_EQ(ReadColumn(points, "amount"), (Values{101, 102}));
        EXPECT_NE(records(), before);
        EXPECT_THAT(Run("ImportMessage", {child, message}).Log(), testing::Not(HasSubstr("conflict")));
        EXPECT_EQ(ReadColumn(points, "amount"), (Values{101, 102}));
    }
    // Nothing of the runs is left beside the tables.
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("child.gdb"))
        EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << entry.path();
    EXPECT_FALSE(std::filesystem::exists("child.gpkg-journal"));
}

TEST_F(ReplicaTools, AMergeBaseHoldsEachRowAsTheJsonLibraryWritesIt) {
    // Rows are compared by their texts, so a child's base must hold them in the very bytes that earlier versions
    // wrote, which the JSON library gave: every character that it escapes, a text that is not ASCII, numbers, nulls.
    const String escaped = "q\"b\\s/t\tn\nr\rb\bf\f\x01\x1f\x7f";
    MakeFeatures("db.brv/notes", "gid GLOBALID, note TEXT 40, amount DOUBLE, tally LONG",
                 {{"POINT (0.1 0.2)", Variant(), escaped, 0.1, 2147483647},
                  {"POINT (1 -2.5)", Variant(), "Ž and \"", 1e-5, Variant()},
                  {"POINT (2 2)", Variant(), Variant(), 1e16, -7},
                  {"POINT (3 3)", Variant(), "plain", -2.5, 0}});
    Run("RegisterAsVersioned", {"db.brv/notes"});
    Run("CheckOut", {"db.brv/notes", "co.gpkg", "crew"});
    // It keeps them compacted, and gives them back to the byte.
    EXPECT_EQ(ChildSql("co.gpkg", {"SELECT group_concat(DISTINCT typeof(acked)) FROM gpkgext_kessaline_merge_base"}),
              "blob");
    StringArray texts;
    const WorkspacePtr child = OpenWorkspace("co.gpkg");
    const std::unique_ptr<ReplicaStore> store = ReplicaStore::Open(*child);
    store->VisitBase(store->Load().at(0).guid, 0,
                     [&](const String&, const BaseEntry& entry) { texts.push_back(entry.acked.value_or("")); });
    std::multiset<String> notes;
    std::multiset<double> amounts;
    for (const String& text : texts) {
        const nlohmann::json row = nlohmann::json::parse(text);
        EXPECT_EQ(row.dump(), text);
        ASSERT_EQ(row.size(), 4U) << text;
        notes.insert(row[0].is_null() ? "null" : row[0].get<String>());
        amounts.insert(ParseDouble(row[1].get<String>()).value());
    }
    EXPECT_EQ(notes, (std::multiset<String>{escaped, "Ž and \"", "null", "plain"}));
    EXPECT_EQ(amounts, (std::multiset<double>{0.1, 1e-5, 1e16, -2.5}));
}

TEST_F(ReplicaTools, ACheckOutShowsItsProgressAndStopsWhenAsked) {
    ProgressLog log;
    ASSERT_TRUE(Try("CheckOut", {"db.brv/points", "co.gpkg", "crew"}, &log).ok);
    // The merge base of the three rows is written whole.
    EXPECT_THAT(log.shown, testing::Contains(std::pair<int64_t, int64_t>{3, 3}));

    ProgressLog impatient;
    impatient.stopAt = 1;
    EXPECT_EQ(Try("CheckOut", {"db.brv/points", "other.gpkg", "team"}, &impatient).status, E_ABORT);
    EXPECT_EQ(database.Sql("SELECT count(*) FROM brv.versions WHERE name = 'team'; SELECT count(*) FROM brv.replicas "
                           "WHERE name = 'team'"),
              "0\n0");
}

TEST_F(ReplicaTools, ACheckOutReusesTheSchemaThatTheChildHasWhenAsked) {
    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    Run("AddField", {"co.gpkg/points", "note", "TEXT"});
    Run("CheckIn", {"co.gpkg", "db.brv"});
    environment.overwriteOutputs = true;
    Run("CheckOut", {"db.brv/points", "co.gpkg", "again", "DATA", "REUSE"});
    // The table stays, with the field of its own, and holds the rows anew, which check in as before.
    EXPECT_THAT(FieldNames("co.gpkg/points"), HasSubstr("note"));
    EXPECT_EQ(ReadGrid("co.gpkg/points", "name, amount"), (Grid{{"a", 1}, {"b", 2}, {"c", 3}}));
    Run("CalculateField", {"co.gpkg/points", "amount", "!amount! + 10", "PYTHON"});
    Run("CheckIn", {"co.gpkg", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{11, 12, 13}));

    Run("CheckOut", {"db.brv/points", "co.gpkg", "anew", "DATA", "NO_REUSE"});
    EXPECT_THAT(FieldNames("co.gpkg/points"), testing::Not(HasSubstr("note")));
}

TEST_F(ReplicaTools, TheReplicaTypeDecidesTheOptionsThatItDisables) {
    // A one-way replica's parent sends, and its child's tables are made anew, whatever was given.
    const ToolResult oneWay = Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", "child.gdb", "one", "#",
                                                    "CHILD_DATA_SENDER", "#", "REUSE"});
    EXPECT_EQ(oneWay["initial_data_sender"].text, "PARENT_DATA_SENDER");
    EXPECT_FALSE(oneWay["initial_data_sender"].enabled);
    EXPECT_EQ(oneWay["reuse_schema"].text, "DO_NOT_REUSE");
    EXPECT_FALSE(oneWay["reuse_schema"].enabled);
    // A two-way replica keeps the sender given, and only a check-out reuses a schema.
    const ToolResult twoWay = Run("CreateReplicaFromServer", {"db.brv", "points", "TWO_WAY_REPLICA", "other.gdb", "two",
                                                              "#", "PARENT_DATA_SENDER", "#", "REUSE"});
    EXPECT_EQ(twoWay["initial_data_sender"].text, "PARENT_DATA_SENDER");
    EXPECT_TRUE(twoWay["initial_data_sender"].enabled);
    EXPECT_EQ(twoWay["reuse_schema"].text, "DO_NOT_REUSE");
    EXPECT_EQ(database.Sql("SELECT name, sender FROM brv.replicas ORDER BY id"), "one|t\ntwo|t");
    const ToolResult checkOut = Run(
        "CreateReplica", {"db.brv/points", "CHECK_OUT", "more.gdb", "crew", "#", "PARENT_DATA_SENDER", "#", "REUSE"});
    EXPECT_EQ(checkOut["initial_data_sender"].text, "CHILD_DATA_SENDER");
    EXPECT_FALSE(checkOut["initial_data_sender"].enabled);
    EXPECT_EQ(checkOut["reuse_schema"].text, "REUSE");
    EXPECT_TRUE(checkOut["reuse_schema"].enabled);
}

TEST_F(ReplicaTools, CheckOutProposesTheScratchGeodatabaseAndAFreeName) {
    environment.Set(GPEnvConstants::c_scratchWorkspace, "child.gdb");
    environment.overwriteOutputs = true;
    Run("CreateVersion", {"db.brv", "DEFAULT", "child", "PUBLIC"});
    const ToolResult proposed = Run("CheckOut", {"db.brv/points", "", ""});
    EXPECT_EQ(std::filesystem::path(proposed.Output("out_workspace")).filename(), "child.gdb");
    EXPECT_EQ(proposed.Output("out_name"), "child_2");
    EXPECT_EQ(ReadColumn("child.gdb/points", "amount"), (Values{1, 2, 3}));
}

TEST_F(ReplicaTools, RelatedRowsFollowTheRowsThatBringThem) {
    // Visits of the points by their names, and tags of the points through a table of pairs, which replicas cannot
    // hold (it has no GlobalIDs) but read.
    MakeTable("db.brv/visits", "gid GLOBALID, point TEXT 20, note TEXT 20",
              {{Variant(), "a", "first"}, {Variant(), "b", "second"}, {Variant(), "c", "third"}});
    Run("RegisterAsVersioned", {"db.brv/visits"});
    Run("CreateRelationshipClass", {"db.brv/points", "db.brv/visits", "db.brv/points_visits", "SIMPLE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "name", "point"});
    MakeTable("db.brv/tags", "gid GLOBALID, tag TEXT 20", {{Variant(), "red"}, {Variant(), "blue"}});
    Run("RegisterAsVersioned", {"db.brv/tags"});
    MakeTable("db.brv/pairs", "point TEXT 20, tag TEXT 20", {{"a", "red"}, {"d", "blue"}});
    Run("TableToRelationshipClass", {"db.brv/points", "db.brv/tags", "db.brv/points_tags", "SIMPLE", "#", "#", "#",
                                     "MANY_TO_MANY", "db.brv/pairs", "#", "name", "point", "tag", "tag"});
    // The area holds the points a and b. In the version crew, b is named z and the third visit is of a: what the
    // base tables hold would take the second visit and leave the third.
    MakeFeatures("area.gpkg/area", "n LONG", {{"POLYGON ((-1 -1, 3 -1, -1 3, -1 -1))", 1}});
    Run("CreateVersion", {"db.brv", "DEFAULT", "crew", "PUBLIC"});
    const String crew = InVersion(database, "crew");
    Run("MakeTableView", {crew + "/points", "b", "name = 'b'"});
    Run("CalculateField", {"b", "name", "'z'", "PYTHON"});
    Run("MakeTableView", {crew + "/visits", "third", "note = 'third'"});
    Run("CalculateField", {"third", "point", "'a'", "PYTHON"});

    // One replica whose parent sends from the states of its version, one that keeps its merge base in rows.
    const ToolResult one = Run("CreateReplica", {crew + "/points", "ONE_WAY_REPLICA", "child.gdb", "one",
                                                 "--geometry_features=area.gpkg/area"});
    EXPECT_THAT(one.Log(), HasSubstr("The relationship class points_tags between the replica's datasets is left out, "
                                     "as its table cannot come along: it is not registered as versioned."));
    Run("CreateReplica", {crew + "/points", "TWO_WAY_REPLICA", "other.gdb", "two", "--geometry_features=area.gpkg/area",
                          "--initial_data_sender=PARENT_DATA_SENDER"});
    for (const char* child : {"child.gdb", "other.gdb"}) {
        EXPECT_EQ(ReadColumn(Format("{}/points", child), "name"), (Values{"a", "z"})) << child;
        EXPECT_EQ(ReadColumn(Format("{}/visits", child), "note"), (Values{"first", "third"})) << child;
        EXPECT_EQ(ReadColumn(Format("{}/tags", child), "tag"), (Values{"red"})) << child;
    }

    // The first visit stops being related, the second becomes so, and so does a tag as z is named d; what DEFAULT
    // changes stays out.
    Run("MakeTableView", {crew + "/visits", "first", "note = 'first'"});
    Run("CalculateField", {"first", "point", "'x'", "PYTHON"});
    Run("MakeTableView", {crew + "/visits", "second", "note = 'second'"});
    Run("CalculateField", {"second", "point", "'d'", "PYTHON"});
    Run("MakeTableView", {crew + "/points", "z", "name = 'z'"});
    Run("CalculateField", {"z", "name", "'d'", "PYTHON"});
    Run("MakeTableView", {"db.brv/visits", "base", "note = 'third'"});
    Run("CalculateField", {"base", "note", "'base'", "PYTHON"});
    // The one by a message, the other directly.
    Run("ExportDataChangeMessage", {"db.brv", "one.xml", "one"});
    Run("ImportMessage", {"child.gdb", "one.xml"});
    Run("SynchronizeChanges", {"db.brv", "two", "other.gdb", "FROM_GEODATABASE1_TO_2"});
    for (const char* child : {"child.gdb", "other.gdb"}) {
        EXPECT_EQ(ReadColumn(Format("{}/visits", child), "note"), (Values{"third", "second"})) << child;
        EXPECT_EQ(ReadColumn(Format("{}/tags", child), "tag"), (Values{"red", "blue"})) << child;
    }

    // A check-out takes related data unless told not to; the edit of a row that has left it since checks in to it.
    environment.Set(GPEnvConstants::c_extent, "-1 -1 1.5 1.5");
    Run("CheckOut", {crew + "/points", "co.gpkg", "team"});
    EXPECT_EQ(ReadColumn("co.gpkg/visits", "note"), (Values{"second", "third"}));
    Run("CalculateField", {"co.gpkg/visits", "note", "!note! + ' checked'", "PYTHON"});
    Run("MakeTableView", {InVersion(database, "team") + "/visits", "left", "note = 'second'"});
    Run("CalculateField", {"left", "point", "'x'", "PYTHON"});
    Run("CheckIn", {"co.gpkg", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadGrid(crew + "/visits", "point, note"),
              (Grid{{"x", "first"}, {"x", "second checked"}, {"a", "third checked"}}));
    Run("CheckOut", {crew + "/points", "more.gpkg", "alone", "DATA", "NO_REUSE", "NO_RELATED"});
    EXPECT_FALSE(DatasetExists("more.gpkg/visits"));
}

TEST_F(ReplicaTools, TheDeletionsThatAChildSendsJoinThoseThatTheParentsClassesMake) {
    // Visits belong to their points: the parent deletes the visits of the points that it deletes.
    MakeTable("db.brv/visits", "gid GLOBALID, point TEXT 20, note TEXT 20",
              {{Variant(), "a", "first"}, {Variant(), "b", "second"}, {Variant(), "c", "third"}});
    Run("RegisterAsVersioned", {"db.brv/visits"});
    Run("CreateRelationshipClass", {"db.brv/points", "db.brv/visits", "db.brv/points_visits", "COMPOSITE", "#", "#",
                                    "#", "ONE_TO_MANY", "#", "name", "point"});
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    EXPECT_EQ(ReadColumn("child.gdb/visits", "note"), (Values{"first", "second", "third"}));

    // The child keeps no class: there a goes with its visit, b alone, and the visit of c changes.
    Run("MakeTableView", {"child.gdb/points", "a_b", "name IN ('a', 'b')"});
    Run("DeleteRows", {"a_b"});
    Run("MakeTableView", {"child.gdb/visits", "of_a", "point = 'a'"});
    Run("DeleteRows", {"of_a"});
    Run("MakeTableView", {"child.gdb/visits", "of_c", "point = 'c'"});
    Run("CalculateField", {"of_c", "note", "'seen'", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "FROM_GEODATABASE2_TO_1"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"c"}));
    EXPECT_EQ(ReadColumn("db.brv/visits", "note"), (Values{"seen"}));

    // What the parent's class deleted travels back.
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "BOTH_DIRECTIONS"});
    EXPECT_EQ(ReadColumn("child.gdb/visits", "note"), (Values{"seen"}));
    EXPECT_EQ(ReadColumn("child.gdb/points", "name"), (Values{"c"}));
}

TEST_F(ReplicaTools, AnImportDeletesTheRelatedRowsOfTheOriginsThatItDeletesWhateverTheOrderOfTheInputs) {
    MakeTable("db.brv/visits", "gid GLOBALID, point TEXT 20, note TEXT 20",
              {{Variant(), "a", "first"}, {Variant(), "b", "second"}, {Variant(), "c", "third"}});
    Run("RegisterAsVersioned", {"db.brv/visits"});
    Run("CreateRelationshipClass", {"db.brv/points", "db.brv/visits", "db.brv/points_visits", "COMPOSITE", "#", "#",
                                    "#", "ONE_TO_MANY", "#", "name", "point"});
    Run("CheckOut", {"db.brv/visits;db.brv/points", "co.gpkg", "crew"});
    // Another program deletes a and keeps its visit, while the visit of c changes.
    ChildSql("co.gpkg", {"DELETE FROM points WHERE name = 'a'"});
    Run("MakeTableView", {"co.gpkg/visits", "of_c", "point = 'c'"});
    Run("CalculateField", {"of_c", "note", "'seen'", "PYTHON"});
    Run("CheckIn", {"co.gpkg", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"b", "c"}));
    EXPECT_EQ(ReadColumn("db.brv/visits", "note"), (Values{"second", "seen"}));
}

TEST_F(ReplicaTools, AttachmentsComeAlongWithTheRowsThatTheyBelongTo) {
    // The attachments of a versioned table are versioned with it, and take Global IDs as it does.
    Run("EnableAttachments", {"db.brv/points"});
    Run("AddGlobalIDs", {"db.brv/points__ATTACH"});
    MakeTable("photos.dbf", "name TEXT 20, path TEXT 20", {{"a", "a.jpg"}, {"c", "c.jpg"}});
    std::ofstream("a.jpg") << "a";
    std::ofstream("c.jpg") << "c";
    Run("AddAttachments", {"db.brv/points", "name", "photos.dbf", "name", "path"});
    MakeFeatures("area.gpkg/area", "n LONG", {{"POLYGON ((-1 -1, 3 -1, -1 3, -1 -1))", 1}});
    Run("CreateReplica",
        {"db.brv/points", "ONE_WAY_REPLICA", "child.gdb", "field", "--geometry_features=area.gpkg/area"});
    EXPECT_EQ(ReadColumn("child.gdb/points__ATTACH", "ATT_NAME"), (Values{"a.jpg"}));
}

TEST_F(ReplicaTools, KeysOfObjectIdsHoldTheChildsOwnIdsAndItsClassesActThere) {
    // Each point has an attachment, and visits that name it by its object ID, which go with it.
    Run("EnableAttachments", {"db.brv/points"});
    Run("AddGlobalIDs", {"db.brv/points__ATTACH"});
    for (const char* name : {"b.jpg", "c.jpg", "d.jpg"})
        std::ofstream(name) << name;
    MakeTable("photos.dbf", "name TEXT 20, path TEXT 20", {{"b", "b.jpg"}, {"c", "c.jpg"}});
    Run("AddAttachments", {"db.brv/points", "name", "photos.dbf", "name", "path"});
    MakeTable("db.brv/visits", "gid GLOBALID, point_id LONG, note TEXT 20",
              {{Variant(), 1, "of a"}, {Variant(), 2, "of b"}, {Variant(), 3, "of c"}});
    Run("RegisterAsVersioned", {"db.brv/visits"});
    Run("CreateRelationshipClass", {"db.brv/points", "db.brv/visits", "db.brv/points_visits", "COMPOSITE", "#", "#",
                                    "#", "ONE_TO_MANY", "#", "objectid", "point_id"});
    // Without a, the child numbers b and c from 1.
    MakeFeatures("area.gpkg/area", "n LONG", {{"POLYGON ((0.5 0.5, 3 0.5, 3 3, 0.5 3, 0.5 0.5))", 1}});
    Run("CreateReplica",
        {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field", "--geometry_features=area.gpkg/area"});
    EXPECT_EQ(ReadGrid("child.gdb/points", "OBJECTID, name"), (Grid{{1, "b"}, {2, "c"}}));
    EXPECT_EQ(ReadGrid("child.gdb/points__ATTACH", "REL_OBJECTID, ATT_NAME"), (Grid{{1, "b.jpg"}, {2, "c.jpg"}}));
    EXPECT_EQ(ReadGrid("child.gdb/visits", "point_id, note"), (Grid{{1, "of b"}, {2, "of c"}}));

    // The child's classes act on its own tools: c goes with its attachment and visit; d comes with its photo.
    Run("MakeFeatureLayer", {"child.gdb/points", "c", "name = 'c'"});
    Run("DeleteRows", {"c"});
    EXPECT_EQ(ReadColumn("child.gdb/points__ATTACH", "ATT_NAME"), (Values{"b.jpg"}));
    EXPECT_EQ(ReadColumn("child.gdb/visits", "note"), (Values{"of b"}));
    MakeFeatures("new.gpkg/points", "name TEXT 20", {{"POINT (2.5 2.5)", "d"}});
    Run("Append", {"new.gpkg/points", "child.gdb/points", "NO_TEST"});
    MakeTable("more.dbf", "name TEXT 20, path TEXT 20", {{"d", "d.jpg"}});
    Run("AddAttachments", {"child.gdb/points", "name", "more.dbf", "name", "path"});
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "FROM_GEODATABASE2_TO_1"});
    EXPECT_EQ(ReadGrid("db.brv/points", "objectid, name"), (Grid{{1, "a"}, {2, "b"}, {4, "d"}}));
    EXPECT_EQ(ReadGrid("db.brv/points__ATTACH", "REL_OBJECTID, ATT_NAME"), (Grid{{2, "b.jpg"}, {4, "d.jpg"}}));
    EXPECT_EQ(ReadGrid("db.brv/visits", "point_id, note"), (Grid{{1, "of a"}, {2, "of b"}}));

    // A key that the parent moves names the child's row.
    Run("CalculateField", {"db.brv/visits", "point_id", "4 if !point_id! == 2 else !point_id!", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "BOTH_DIRECTIONS"});
    EXPECT_EQ(ReadGrid("child.gdb/points", "OBJECTID, name"), (Grid{{1, "b"}, {3, "d"}}));
    EXPECT_EQ(ReadGrid("child.gdb/visits", "point_id, note"), (Grid{{3, "of b"}}));
    EXPECT_EQ(ReadGrid("child.gdb/points__ATTACH", "REL_OBJECTID, ATT_NAME"), (Grid{{1, "b.jpg"}, {3, "d.jpg"}}));

    // A check-out numbers its rows anew too, and its deletions go with their attachments.
    Run("CheckOut", {"db.brv/points", "co.gpkg", "co"});
    EXPECT_EQ(ReadGrid("co.gpkg/points__ATTACH", "REL_OBJECTID, ATT_NAME"), (Grid{{2, "b.jpg"}, {3, "d.jpg"}}));
    Run("MakeFeatureLayer", {"co.gpkg/points", "d", "name = 'd'"});
    Run("DeleteRows", {"d"});
    EXPECT_EQ(ReadColumn("co.gpkg/points__ATTACH", "ATT_NAME"), (Values{"b.jpg"}));
    Run("Copy", {"co.gpkg/points", "copy.gpkg/points"});
    EXPECT_EQ(ReadColumn("copy.gpkg/points__ATTACH", "ATT_NAME"), (Values{"b.jpg"}));
    Run("CheckIn", {"co.gpkg", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"a", "b"}));
    EXPECT_EQ(ReadColumn("db.brv/points__ATTACH", "ATT_NAME"), (Values{"b.jpg"}));
    EXPECT_EQ(ReadColumn("db.brv/visits", "note"), (Values{"of a"}));
}

TEST_F(ReplicaTools, AKeyThatNamesARowOfItsOwnTableWrittenAfterItGetsThatRowsId) {
    // Each point names the next by its object ID: a and b name c, c names b.
    Run("AddField", {"db.brv/points", "next_id", "LONG"});
    Run("CalculateField", {"db.brv/points", "next_id", "2 if !name! == 'c' else 3", "PYTHON"});
    Run("CreateRelationshipClass", {"db.brv/points", "db.brv/points", "db.brv/points_next", "SIMPLE", "next",
                                    "previous", "#", "ONE_TO_ONE", "#", "objectid", "next_id"});
    MakeFeatures("area.gpkg/area", "n LONG", {{"POLYGON ((0.5 0.5, 3 0.5, 3 3, 0.5 3, 0.5 0.5))", 1}});
    // Related data would bring a, which names c.
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field",
                          "--geometry_features=area.gpkg/area", "--get_related_data=DO_NOT_GET_RELATED"});
    EXPECT_EQ(ReadGrid("child.gdb/points", "OBJECTID, name, next_id"), (Grid{{1, "b", 2}, {2, "c", 1}}));
    // Both sides agree on what the child holds: it has nothing to send.
    Run("ExportDataChangeMessage", {"child.gdb", "nothing.xml", "field"});
    EXPECT_THAT(ReadFile("nothing.xml"), testing::Not(HasSubstr("<Update")));
    Run("CalculateField", {"child.gdb/points", "next_id", "None if !name! == 'b' else !next_id!", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "FROM_GEODATABASE2_TO_1"});
    EXPECT_EQ(ReadGrid("db.brv/points", "name, next_id"), (Grid{{"a", 3}, {"b", Variant()}, {"c", 2}}));
}

TEST_F(ReplicaTools, AKeyThatNamesARowOutsideTheChildNamesNoneThereAndKeepsItsValueInTheParent) {
    Run("EnableAttachments", {"db.brv/points"});
    Run("AddGlobalIDs", {"db.brv/points__ATTACH"});
    std::ofstream("a.jpg") << "a";
    std::ofstream("b.jpg") << "b";
    MakeTable("photos.dbf", "name TEXT 20, path TEXT 20", {{"a", "a.jpg"}, {"b", "b.jpg"}});
    Run("AddAttachments", {"db.brv/points", "name", "photos.dbf", "name", "path"});
    // Tags name the points by their Global IDs, which the child keeps.
    const Values points = ReadColumn("db.brv/points", "gid");
    MakeTable("db.brv/tags", "gid GLOBALID, point GUID, tag TEXT 20",
              {{Variant(), points[1], "b"}, {Variant(), points[2], "c"}});
    Run("RegisterAsVersioned", {"db.brv/tags"});
    Run("CreateRelationshipClass", {"db.brv/points", "db.brv/tags", "db.brv/points_tags", "SIMPLE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "gid", "point"});
    // Every attachment comes along, also that of a, which the child does not hold.
    MakeFeatures("area.gpkg/area", "n LONG", {{"POLYGON ((0.5 0.5, 3 0.5, 3 3, 0.5 3, 0.5 0.5))", 1}});
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field",
                          "--geometry_features=area.gpkg/area", "--expand_feature_classes_and_tables=ALL_ROWS"});
    EXPECT_EQ(ReadGrid("child.gdb/points__ATTACH", "REL_OBJECTID, ATT_NAME"),
              (Grid{{Variant(), "a.jpg"}, {1, "b.jpg"}}));
    EXPECT_EQ(ReadGrid("child.gdb/tags", "point, tag"), ReadGrid("db.brv/tags", "point, tag"));

    // Edits of the attachments on either side leave a's key as the parent has it.
    Run("CalculateField", {"child.gdb/points__ATTACH", "ATT_NAME", "!ATT_NAME!.upper()", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "BOTH_DIRECTIONS"});
    Run("CalculateField", {"db.brv/points__ATTACH", "CONTENT_TYPE", "'image/jpeg'", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "BOTH_DIRECTIONS"});
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb", "BOTH_DIRECTIONS"});
    EXPECT_EQ(ReadGrid("db.brv/points__ATTACH", "REL_OBJECTID, ATT_NAME, CONTENT_TYPE"),
              (Grid{{1, "A.JPG", "image/jpeg"}, {2, "B.JPG", "image/jpeg"}}));
    EXPECT_EQ(ReadGrid("child.gdb/points__ATTACH", "REL_OBJECTID, ATT_NAME, CONTENT_TYPE"),
              (Grid{{Variant(), "A.JPG", "image/jpeg"}, {1, "B.JPG", "image/jpeg"}}));
}

/// Inserts a row into the table at `path` in an edit session of its own, as a program of the user's might.
void InsertRow(const String& path, const std::map<String, Variant>& values) {
    AutoEditSession edit(OpenTable(path));
    Row row{.values = std::vector<Variant>(edit.GetTable().GetFields().size())};
    for (const auto& [name, value] : values)
        row[edit.GetTable().FieldIndex(name)] = value;
    edit.Insert(std::move(row));
    edit.Finish();
    edit.Commit();
}

/// Gives the field of the rows that `where` selects the value, or, without a field, deletes them; in an edit session
/// of its own.
void EditRows(const String& path, const String& where, const String& field = {}, const Variant& value = {}) {
    AutoEditSession edit(OpenTable(path));
    std::vector<ObjectId> ids;
    const CursorPtr rows = edit.GetTable().Search({.whereClause = where, .withShapes = false});
    for (Row row; rows->Next(row);)
        ids.push_back(row.oid);
    for (const ObjectId id : ids) {
        if (field.empty())
            edit.Delete(id);
        else
            edit.SetValue(id, edit.GetTable().FieldIndex(field), value);
    }
    edit.Finish();
    edit.Commit();
}

TEST_F(ReplicaTools, ClassesWithTablesOfTheirOwnReachTheChildWithThePairsOfItsRows) {
    TagThePoints();
    // In the version crew, b gets green too.
    Run("CreateVersion", {"db.brv", "DEFAULT", "crew", "PUBLIC"});
    const String crew = InVersion(database, "crew");
    InsertRow(crew + "/points_tags", {{"point_id", 2}, {"tag_id", 3}, {"note", "b green"}});

    // Without related data, the child holds the pairs of the rows that it holds: here of the tags but red.
    Run("MakeTableView", {crew + "/tags", "some", "tag <> 'red'"});
    Run("CreateReplica", {crew + "/points;some", "TWO_WAY_REPLICA", "child.gdb", "field",
                          "--get_related_data=DO_NOT_GET_RELATED", "--expand_feature_classes_and_tables=DO_NOT_ADD"});
    EXPECT_EQ(
        ReadGrid("child.gdb/points_tags", "point_id, tag_id, note"),
        (Grid{{2, 1, "b blue"}, {3, 2, "c green"}, {3, 2, "c green again"}, {1, 2, "a green"}, {2, 2, "b green"}}));

    // The area holds a and b: the child holds the pairs of a and b with the tags that they bring, as crew has them.
    environment.Set(GPEnvConstants::c_extent, "-1 -1 1.5 1.5");
    Run("CheckOut", {crew + "/points", "co.gpkg", "team"});
    EXPECT_EQ(ReadGrid("co.gpkg/points", "OBJECTID, name"), (Grid{{1, "a"}, {2, "b"}}));
    EXPECT_EQ(ReadGrid("co.gpkg/tags", "OBJECTID, tag"), (Grid{{1, "red"}, {2, "blue"}, {3, "green"}}));
    EXPECT_EQ(ReadGrid("co.gpkg/points_tags", "point_id, tag_id, note"),
              (Grid{{1, 1, "a red"}, {2, 2, "b blue"}, {1, 3, "a green"}, {2, 3, "b green"}}));

    // The child's class acts there: b goes with its pairs.
    Run("MakeFeatureLayer", {"co.gpkg/points", "b", "name = 'b'"});
    Run("DeleteRows", {"b"});
    EXPECT_EQ(ReadColumn("co.gpkg/points_tags", "note"), (Values{"a red", "a green"}));
    // Another program changes a pair's note and adds a pair of a and blue; the rows travel with the check-in.
    ChildSql("co.gpkg", {"UPDATE points_tags SET note = 'a red!' WHERE note = 'a red'",
                         "INSERT INTO points_tags (point_id, tag_id, note, GlobalID) VALUES "
                         "(1, 2, 'a blue', '{6E0C3C5B-4E2A-4C11-9E55-1A2B3C4D5E6F}')"});
    Run("CheckIn", {"co.gpkg", "db.brv", "RECONCILE"});
    EXPECT_EQ(
        ReadGrid(crew + "/points_tags", "point_id, tag_id, note"),
        (Grid{{1, 1, "a red!"}, {3, 3, "c green"}, {3, 3, "c green again"}, {1, 3, "a green"}, {1, 2, "a blue"}}));

    // A one-way replica sends what the states of crew changed of the pairs that it holds: those of a, in the area, and
    // of the tags that a brings.
    Run("CreateReplica", {crew + "/points;some", "ONE_WAY_REPLICA", "other.gdb", "one"});
    EXPECT_EQ(ReadColumn("other.gdb/points_tags", "note"), (Values{"a red!", "a green", "a blue"}));
    InsertRow(crew + "/points_tags", {{"point_id", 1}, {"tag_id", 3}, {"note", "a green again"}});
    InsertRow(crew + "/points_tags", {{"point_id", 3}, {"tag_id", 2}, {"note", "c blue"}});
    EditRows(crew + "/points_tags", "note = 'a blue'", "note", "a blue?");
    Run("ExportDataChangeMessage", {"db.brv", "one.xml", "one"});
    Run("ImportMessage", {"other.gdb", "one.xml"});
    EXPECT_EQ(ReadColumn("other.gdb/points_tags", "note"), (Values{"a red!", "a green", "a blue?", "a green again"}));
}

TEST_F(ReplicaTools, TheExpansionAddsRelatedDatasetsWithTheRowsThatItsKeywordGives) {
    // Visits of the points by their names, and notes of the visits in a table that is not versioned.
    MakeTable("db.brv/visits", "gid GLOBALID, point TEXT 20, note TEXT 20",
              {{Variant(), "a", "first"}, {Variant(), "a", "again"}, {Variant(), "c", "last"}});
    Run("RegisterAsVersioned", {"db.brv/visits"});
    Run("CreateRelationshipClass", {"db.brv/points", "db.brv/visits", "db.brv/points_visits", "SIMPLE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "name", "point"});
    MakeFeatures("db.brv/sites", "gid GLOBALID, point TEXT 20",
                 {{"POINT (0 0)", Variant(), "a"}, {"POINT (2 2)", Variant(), "c"}});
    Run("RegisterAsVersioned", {"db.brv/sites"});
    Run("CreateRelationshipClass", {"db.brv/points", "db.brv/sites", "db.brv/points_sites", "SIMPLE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "name", "point"});
    MakeTable("db.brv/notes", "visit TEXT 20", {{"first"}});
    Run("CreateRelationshipClass", {"db.brv/visits", "db.brv/notes", "db.brv/visits_notes", "SIMPLE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "note", "visit"});
    // The area holds the points a and b.
    MakeFeatures("area.gpkg/area", "n LONG", {{"POLYGON ((-1 -1, 3 -1, -1 3, -1 -1))", 1}});
    // A feature class that the expansion adds takes the rows in the area, unless it takes all or none.
    const std::tuple<const char*, Values, Values> cases[] = {{"ALL_ROWS", {"first", "again", "last"}, {"a", "c"}},
                                                             {"ADD_WITH_SCHEMA_ONLY", {}, {}},
                                                             {"USE_DEFAULTS", {}, {"a"}}};
    for (const auto& [keyword, notes, sites] : cases) {
        const String child = Format("{}.gdb", keyword);
        Run("CreateFileGDB", {".", keyword});
        const ToolResult made =
            Run("CreateReplica",
                {"db.brv/points", "ONE_WAY_REPLICA", child, keyword, "--geometry_features=area.gpkg/area",
                 Format("--expand_feature_classes_and_tables={}", keyword), "--get_related_data=DO_NOT_GET_RELATED"});
        EXPECT_THAT(made.Log(), HasSubstr(".notes is related to the replica's datasets but is left out: it is not "
                                          "registered as versioned"));
        EXPECT_EQ(ReadColumn(child + "/points", "name"), (Values{"a", "b"})) << keyword;
        EXPECT_EQ(ReadColumn(child + "/visits", "note"), notes) << keyword;
        EXPECT_EQ(ReadColumn(child + "/sites", "point"), sites) << keyword;
    }
    Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", "child.gdb", "none", "--geometry_features=area.gpkg/area",
                          "--expand_feature_classes_and_tables=DO_NOT_ADD", "--get_related_data=DO_NOT_GET_RELATED"});
    EXPECT_FALSE(DatasetExists("child.gdb/visits"));
    // From a service, a keyword that is none of these leaves the datasets that the expansion adds their defaults.
    Run("CreateFileGDB", {".", "served"});
    Run("CreateReplicaFromServer",
        {"db.brv", "points", "ONE_WAY_REPLICA", "served.gdb", "served", "--geometry_features=area.gpkg/area",
         "--expand_feature_classes_and_tables=whatever", "--get_related_data=DO_NOT_GET_RELATED"});
    EXPECT_EQ(ReadColumn("served.gdb/visits", "note"), Values{});
    EXPECT_EQ(ReadColumn("served.gdb/sites", "point"), Values{"a"});

    // A dataset that takes all its rows sends all their changes, also of the rows of points outside the area.
    Run("CalculateField", {"db.brv/visits", "note", "!note! + '!'", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "changes.xml", "ALL_ROWS"});
    Run("ImportMessage", {"ALL_ROWS.gdb", "changes.xml"});
    EXPECT_EQ(ReadColumn("ALL_ROWS.gdb/visits", "note"), (Values{"first!", "again!", "last!"}));
    Run("ExportDataChangeMessage", {"db.brv", "none.xml", "ADD_WITH_SCHEMA_ONLY"});
    EXPECT_THAT(ReadFile("none.xml"), testing::Not(HasSubstr("<Insert")));

    // A table given without a selection or a where clause takes no rows of its own.
    Run("CreateReplica",
        {"db.brv/visits", "ONE_WAY_REPLICA", "other.gdb", "visits", "--get_related_data=DO_NOT_GET_RELATED"});
    EXPECT_EQ(ReadColumn("other.gdb/visits", "note"), Values{});
    Run("MakeTableView", {"db.brv/visits", "later", "point = 'c'"});
    Run("CreateReplica", {"later", "ONE_WAY_REPLICA", "more.gdb", "later", "--get_related_data=DO_NOT_GET_RELATED"});
    EXPECT_EQ(ReadColumn("more.gdb/visits", "note"), (Values{"last!"}));
}

TEST_F(ReplicaTools, ACheckOutTakesTheFeaturesInTheAreaOfInterest) {
    environment.Set(GPEnvConstants::c_extent, "-1 -1 1.5 1.5");
    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    EXPECT_EQ(ReadColumn("co.gpkg/points", "name"), (Values{"a", "b"}));
}

TEST_F(ReplicaTools, ACheckInThatFailsAtAnyStepLeavesWhatTheNextFinishesWithoutLossOrDoubling) {
    environment.overwriteOutputs = true;
    MakeFeatures("new.gpkg/points", "name TEXT 20, amount LONG", {{"POINT (5 5)", "new", 50}});
    // Rows that both changed take the check-out's side.
    const Grid checkedIn{{"a", 11}, {"b", 12}, {"new", 50}};
    // Each round checks a table of its own out, and fails at the next write.
    for (int64_t step = 1;; ++step) {
        SCOPED_TRACE(Format("write {} fails", step));
        const String table = Format("db.brv/points{}", step), child = Format("co{}.gpkg", step);
        MakeFeatures(table, "gid GLOBALID, name TEXT 20, amount LONG",
                     {{"POINT (0 0)", Variant(), "a", 1},
                      {"POINT (1 1)", Variant(), "b", 2},
                      {"POINT (2 2)", Variant(), "c", 3}});
        Run("RegisterAsVersioned", {table});
        Run("CheckOut", {table, child, Format("crew{}", step)});
        const String points = Format("{}/points{}", child, step);
        Run("CalculateField", {points, "amount", "!amount! + 10", "PYTHON"});
        Run("MakeFeatureLayer", {points, "last", "name = 'c'"});
        Run("DeleteRows", {"last"});
        Run("Append", {"new.gpkg/points", points, "NO_TEST"});
        Run("CalculateField", {table, "name", "'p'", "PYTHON"});
        bool fired = false;
        {
            const InjectedFault fault(DataOperation::Write, step);
            const ToolResult tried = Try("CheckIn", {child, "db.brv", "RECONCILE"});
            fired = fault.HasFired();
            EXPECT_EQ(tried.ok, !fired);
        }
        // DEFAULT holds what it held, or all that the check-in brings.
        const Grid found = ReadGrid(table, "name, amount");
        if (found != checkedIn) {
            EXPECT_EQ(found, (Grid{{"p", 1}, {"p", 2}, {"p", 3}}));
        }
        if (fired)
            Run("CheckIn", {child, "db.brv", "RECONCILE"});
        EXPECT_EQ(ReadGrid(table, "name, amount"), checkedIn);
        EXPECT_EQ(database.Sql("SELECT count(*) FROM brv.replicas"), "0");
        EXPECT_EQ(Try("CheckIn", {child, "db.brv"}).ErrorId(), 62);
        if (!fired || HasFailure())
            break;
    }
}

TEST_F(ReplicaTools, ADeltaFileChecksInWithoutTheChild) {
    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    Run("CalculateField", {"co.gpkg/points", "name", "'crew'", "PYTHON"});
    EXPECT_THAT(Try("ExportDeltaDatabase", {"co.gpkg"}).Output("dest_delta_database"),
                testing::EndsWith("/co_ExportDeltaDatabase.xml"));
    // Only a check-out has a delta to give.
    EXPECT_EQ(Try("ExportDeltaDatabase", {"other.gdb", "none.xml"}).ErrorId(), 582);
    EXPECT_FALSE(DatasetExists("none.xml"));
    Run("ExportDeltaDatabase", {"co.gpkg", "delta.gdb"});
    Run("CheckInDeltaDatabase", {"delta.gdb", "db.brv"});
    // Without reconciling, the edits wait in the check-out's version.
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"a", "b", "c"}));
    ReplaceFile("crew.brv", ReadFile("db.brv") + Format("VERSION={}.crew\n", database.User()));
    EXPECT_EQ(ReadColumn("crew.brv/points", "name"), (Values{"crew", "crew", "crew"}));
}

TEST_F(ReplicaTools, EachCheckOutOfAChildGetsADeltaOfItsOwn) {
    MakeFeatures("db.brv/wells", "gid GLOBALID, depth LONG", {{"POINT (0 0)", Variant(), 10}});
    Run("RegisterAsVersioned", {"db.brv/wells"});
    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    environment.overwriteOutputs = true;
    Run("CheckOut", {"db.brv/wells", "co.gpkg", "drill", "DATA", "REUSE"});
    environment.overwriteOutputs = false;
    Run("CalculateField", {"co.gpkg/points", "amount", "0", "PYTHON"});
    Run("CalculateField", {"co.gpkg/wells", "depth", "99", "PYTHON"});
    ReplaceFile("delta_drill.xml", "in the way");
    EXPECT_EQ(Try("ExportDeltaDatabase", {"co.gpkg", "delta.xml"}).ErrorId(), 258);
    EXPECT_FALSE(DatasetExists("delta.xml"));
    std::filesystem::remove("delta_drill.xml");
    Run("ExportDeltaDatabase", {"co.gpkg", "delta.xml"});
    for (const char* delta : {"delta.xml", "delta_drill.xml"})
        Run("CheckInDeltaDatabase", {delta, "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{0, 0, 0}));
    EXPECT_EQ(ReadColumn("db.brv/wells", "depth"), Values{99});
}

TEST_F(ReplicaTools, MessagesThatDoNotFitAreRefusedAndChangeNothing) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("CalculateField", {"child.gdb/points", "amount", "7", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "changes.xml", "field"});
    const String good = ReadFile("changes.xml");
    const auto refused = [&](StringView text) {
        ReplaceFile("bad.xml", text);
        return Try("ImportMessage", {"db.brv", "bad.xml"});
    };
    EXPECT_EQ(refused(ReplaceAll(good, "n=\"amount\"", "n=\"amount; DROP TABLE points\"")).ErrorId(), 582);
    EXPECT_EQ(refused(ReplaceAll(good, "name=\"points\"", "name=\"elsewhere\"")).ErrorId(), 582);
    EXPECT_EQ(refused(ReplaceAll(good, "first=\"1\"", "first=\"5\"")).ErrorId(), 88014);
    // A message that cannot be read is said on the parameter that names it.
    const ToolResult unreadable =
        refused("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"/etc/passwd\">]><x>&e;</x>");
    EXPECT_EQ(unreadable.ErrorId(), 328);
    ASSERT_TRUE(unreadable["source_delta_file"].message);
    EXPECT_EQ(unreadable["source_delta_file"].message->id, 328);
    EXPECT_FALSE(unreadable["output_acknowledgement_file"].message);
    Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", "other.gdb", "other"});
    Run("ExportDataChangeMessage", {"db.brv", "foreign.xml", "other"});
    EXPECT_EQ(Try("ImportMessage", {"child.gdb", "foreign.xml"}).ErrorId(), 659);
    // Data changes that cannot be exported are said so.
    EXPECT_EQ(Try("ExportDataChangeMessage", {"child.gdb", "none.xml", "nosuch"}).ErrorId(), 286);
    EXPECT_EQ(Try("ExportDataChangeMessage", {"other.gdb", "back.xml", "other"}).ErrorId(), 286);
    EXPECT_FALSE(DatasetExists("back.xml"));
    // A message that cannot be put where it was asked for is said so, naming the place.
    std::filesystem::create_directories("taken.xml/inner");
    environment.overwriteOutputs = true;
    const ToolResult taken = Try("ExportAcknowledgementMessage", {"child.gdb", "taken.xml", "field"});
    EXPECT_EQ(taken.ErrorId(), 792);
    EXPECT_THAT(taken.ErrorText(), HasSubstr("taken.xml"));
    environment.overwriteOutputs = false;
    // A database without a geodatabase has no replicas to name.
    ReplaceFile("plain.brv", Format("SERVER={},5432\nDATABASE=postgres\nUSER=admin\n", TestDatabase::ServerFolder()));
    for (const auto& [tool, error] : {std::pair{"ExportDataChangeMessage", 284},
                                      {"ExportAcknowledgementMessage", 282},
                                      {"ExportReplicaSchema", 657},
                                      {"SynchronizeChanges", 655}})
        EXPECT_EQ(Try(tool, {"plain.brv", "out.xml"}).ErrorId(), error) << tool;
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{1, 2, 3}));
    MakeFeatures("db.brv/plain", "amount LONG", {{"POINT (0 0)", 1}});
    Run("RegisterAsVersioned", {"db.brv/plain"});
    EXPECT_EQ(Try("CreateReplica", {"db.brv/plain", "TWO_WAY_REPLICA", "more.gdb", "more"}).ErrorId(), 582);
    // The datasets of a replica come from one geodatabase.
    MakeFeatures("other.gdb/local", "gid GLOBALID, amount LONG", {{"POINT (0 0)", Variant(), 1}});
    EXPECT_EQ(Try("CreateReplica", {"db.brv/points;other.gdb/local", "TWO_WAY_REPLICA", "more.gdb", "mixed"}).ErrorId(),
              155);
    EXPECT_FALSE(DatasetExists("more.gdb/points"));
}

TEST_F(ReplicaTools, ReExportSendsAllUnacknowledgedOrTheMostRecent) {
    Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", "child.gdb", "field"});
    Run("MakeFeatureLayer", {"db.brv/points", "first", "name = 'a'"});
    Run("CalculateField", {"first", "amount", "10", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "one.xml", "field"});
    Run("MakeFeatureLayer", {"db.brv/points", "second", "name = 'b'"});
    Run("CalculateField", {"second", "amount", "20", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "two.xml", "field"});

    const ToolResult all = Run("ReExportUnacknowledgedMessages", {"db.brv", "all.xml", "field", "ALL_UNACKNOWLEDGED"});
    EXPECT_TRUE(std::ranges::any_of(all.messages, [](const GPMessage& each) { return each.id == 86039; }));
    EXPECT_THAT(ReadFile("all.xml"), HasSubstr("first=\"1\" last=\"2\""));
    EXPECT_THAT(ReadFile("all.xml"), HasSubstr(">10<"));
    Run("ReExportUnacknowledgedMessages", {"db.brv", "recent.gdb", "field", "MOST_RECENT"});
    EXPECT_EQ(ReadGrid("recent.gdb/ReplicaMessage", "first, last"), (Grid{{2, 2}}));
    EXPECT_EQ(ReadColumn("recent.gdb/ReplicaMessageValues", "value"), (Values{"20"}));
    // The most recent alone would skip the first generation.
    EXPECT_EQ(Try("ImportMessage", {"child.gdb", "recent.gdb"}).ErrorId(), 88014);
    Run("ImportMessage", {"child.gdb", "one.xml"});
    Run("ImportMessage", {"child.gdb", "recent.gdb", "ack.xml"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "amount"), (Values{10, 20, 3}));
    Run("ImportMessage", {"db.brv", "ack.xml"});
    // Once all is acknowledged, neither option sends an acknowledged message again.
    for (const char* option : {"MOST_RECENT", "ALL_UNACKNOWLEDGED"}) {
        const ToolResult none = Try("ReExportUnacknowledgedMessages", {"db.brv", "none.xml", "field", option});
        EXPECT_EQ(none.ErrorId(), 582) << option;
        EXPECT_THAT(none.ErrorText(), HasSubstr("acknowledged every generation that this side sent, up to 2"))
            << option;
        EXPECT_FALSE(DatasetExists("none.xml")) << option;
    }
    // A newer message is the most recent unacknowledged one.
    Run("CalculateField", {"second", "amount", "30", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "three.xml", "field"});
    Run("ReExportUnacknowledgedMessages", {"db.brv", "again.xml", "field", "MOST_RECENT"});
    EXPECT_THAT(ReadFile("again.xml"), HasSubstr("first=\"3\" last=\"3\""));
    EXPECT_THAT(ReadFile("again.xml"), HasSubstr(">30<"));
    // A database whose replicas cannot be listed is refused on the geodatabase, and nothing is written.
    ReplaceFile("plain.brv", Format("SERVER={},5432\nDATABASE=postgres\nUSER=admin\n", TestDatabase::ServerFolder()));
    const ToolResult unlisted = Try("ReExportUnacknowledgedMessages", {"plain.brv", "plain.xml", "field"});
    EXPECT_EQ(unlisted.ErrorId(), 1);
    EXPECT_EQ(unlisted.ErrorText(), "An error was encountered while validate REExportUnAcknowledgementMessages.");
    EXPECT_FALSE(DatasetExists("plain.xml"));
}

/// A field that one side adds travels both ways once the replica schema gave it to the other side: by messages, and
/// synchronized directly.
TEST_F(ReplicaTools, AFieldThatTheSchemaImportAddsTravels) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "field"});
    Run("AddField", {"db.brv/points", "note", "TEXT"});
    Run("MakeTableView", {"db.brv/points", "parent_b", "name = 'b'"});
    Run("CalculateField", {"parent_b", "note", "'from the parent'", "PYTHON"});
    Run("ExportReplicaSchema", {"db.brv", "parent_schema.xml", "field"});
    Run("CompareReplicaSchema", {"child.gdb", "parent_schema.xml", "changes.xml"});
    Run("ImportReplicaSchema", {"child.gdb", "changes.xml"});

    // The child's message carries the field, and the parent takes it.
    Run("MakeTableView", {"child.gdb/points", "child_a", "name = 'a'"});
    Run("CalculateField", {"child_a", "note", "'from the child'", "PYTHON"});
    Run("ExportDataChangeMessage", {"child.gdb", "data.xml", "field", "SWITCH"});
    Run("ImportMessage", {"db.brv", "data.xml", "ack.xml"});
    Run("ImportMessage", {"child.gdb", "ack.xml"});
    EXPECT_EQ(ReadGrid("db.brv/points", "name, note"),
              (Grid{{"a", "from the child"}, {"b", "from the parent"}, {"c", null}}));
    EXPECT_THAT(database.Sql("SELECT array_to_string(fields, ',') FROM brv.replica_datasets"), HasSubstr("note"));
    Run("SynchronizeChanges", {"db.brv", "field", "child.gdb"});
    EXPECT_EQ(ReadGrid("child.gdb/points", "name, note"),
              (Grid{{"a", "from the child"}, {"b", "from the parent"}, {"c", null}}));

    // Another replica, whose parent learns of the field by synchronizing.
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "other.gdb", "other"});
    Run("AddField", {"other.gdb/points", "height", "LONG"});
    Run("ExportReplicaSchema", {"other.gdb", "other_schema.xml", "other"});
    Run("CompareReplicaSchema", {"db.brv", "other_schema.xml", "other_changes.xml"});
    Run("ImportReplicaSchema", {"db.brv", "other_changes.xml"});
    Run("CalculateField", {"other.gdb/points", "height", "7", "PYTHON"});
    Run("MakeTableView", {"db.brv/points", "parent_c", "name = 'c'"});
    Run("CalculateField", {"parent_c", "height", "3", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "other", "other.gdb", "#", "#", "BY_ATTRIBUTE"});
    EXPECT_EQ(ReadGrid("other.gdb/points", "name, height"), (Grid{{"a", 7}, {"b", 7}, {"c", 3}}));
    EXPECT_EQ(ReadGrid("db.brv/points", "name, height"), (Grid{{"a", 7}, {"b", 7}, {"c", 3}}));
}

TEST_F(ReplicaTools, SchemaFootprintsAndReExport) {
    Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", "child.gdb", "field"});
    Run("AddField", {"child.gdb/points", "note", "TEXT"});
    Run("ExportReplicaSchema", {"child.gdb", "child_schema.xml", "field"});
    Run("CompareReplicaSchema", {"db.brv", "child_schema.xml", "changes.xml"});
    EXPECT_THAT(ReadFile("changes.xml"), HasSubstr("<Field n=\"note\" type=\"TEXT\""));
    // A schema where its changes are wanted, and the other way round, is refused with the tool that writes the file.
    EXPECT_THAT(Try("ImportReplicaSchema", {"db.brv", "child_schema.xml"}).ErrorText(),
                HasSubstr("holds no replica schema changes. Compare Replica Schema writes them"));
    EXPECT_THAT(Try("CompareReplicaSchema", {"db.brv", "changes.xml", "wrong.xml"}).ErrorText(),
                HasSubstr("is no replica schema. Export Replica Schema writes one"));
    EXPECT_FALSE(DatasetExists("wrong.xml"));
    // The parent's table is versioned, and takes the new field in every version.
    Run("EnableArchiving", {"db.brv/points"});
    Run("ImportReplicaSchema", {"db.brv", "changes.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "note"), (Values{Variant(), Variant(), Variant()}));
    // A file that does not fit in every part changes nothing: a field of an unknown type, or one that is there.
    const String changes = ReadFile("changes.xml");
    for (const char* field : {"<Field n=\"odd\" type=\"WEIRD\" />", "<Field n=\"NOTE\" type=\"TEXT\" />"}) {
        ReplaceFile("more.xml", ReplaceAll(changes, "<Field n=\"note\"", Format("{}<Field n=\"later\"", field)));
        EXPECT_EQ(Try("ImportReplicaSchema", {"db.brv", "more.xml"}).ErrorId(), 582) << field;
        EXPECT_THAT(FieldNames("db.brv/points"), testing::Not(HasSubstr("later"))) << field;
    }
    Run("CalculateField", {"db.brv/points", "note", "'seen'", "PYTHON"});
    EXPECT_EQ(ReadColumn("db.brv/points", "note"), (Values{"seen", "seen", "seen"}));
    Run("CalculateField", {"db.brv/points", "amount", "9", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "one.xml", "field"});
    Run("ReExportUnacknowledgedMessages", {"db.brv", "again.xml", "field"});
    Run("ImportMessage", {"child.gdb", "again.xml"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "amount"), (Values{9, 9, 9}));
    Run("CreateReplicaFootprints", {"db.brv", "other.gdb", "footprints"});
    EXPECT_EQ(ReadGrid("other.gdb/footprints", "name, kind, role"), (Grid{{"field", 1, 0}}));
}

/// A second geodatabase, of another user in another database of the same server, as a replica's child.
class DatabaseChild : public ReplicaTools {
protected:
    DatabaseChild() {
        ReplaceFile("siteadmin.brv",
                    Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(), site.Database()));
        Run("EnableEnterpriseGeodatabase", {"siteadmin.brv"});
    }

    const TestDatabase site = TestDatabase::OwnDatabase("site.brv");

    /// Runs the tool with the write at `step` failing; whether one did, as the run's result says.
    bool FailsAtWrite(int64_t step, const char* tool, const StringArray& values) {
        const InjectedFault fault(DataOperation::Write, step);
        const ToolResult tried = Try(tool, values);
        EXPECT_EQ(tried.ok, !fault.HasFired()) << tried.Log();
        return fault.HasFired();
    }

    /// An edit travels: a check-out's is checked in, the parent's goes to a replica's child.
    void ExpectEditsTravel(const String& child, const char* replica, bool checkOut) {
        const String points = child + "/points";
        if (checkOut) {
            Run("CalculateField", {points, "amount", "!amount! + 10", "PYTHON"});
            Run("CheckIn", {child, "db.brv", "RECONCILE"});
        } else {
            Run("CalculateField", {"db.brv/points", "amount", "!amount! + 1", "PYTHON"});
            Run("SynchronizeChanges", {"db.brv", replica, child, "FROM_GEODATABASE1_TO_2"});
        }
        EXPECT_EQ(ReadColumn(points, "amount"), ReadColumn("db.brv/points", "amount"));
    }
};

TEST_F(DatabaseChild, ATwoWayReplicaCarriesEditsBothWaysBetweenTwoDatabases) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    EXPECT_EQ(ReadGrid("site.brv/points", "name, amount"), (Grid{{"a", 1}, {"b", 2}, {"c", 3}}));
    // Each side's record is of the user whose tables hold the rows there.
    EXPECT_EQ(site.Sql("SELECT name, role, owner FROM brv.replicas"), "field|1|" + site.User());
    EXPECT_EQ(database.Sql("SELECT name, role, owner FROM brv.replicas"), "field|0|" + database.User());
    EXPECT_NE(site.User(), database.User());
    Run("CalculateField", {"site.brv/points", "amount", "!amount! * 10", "PYTHON"});
    Run("ExportDataChangeMessage", {"site.brv", "changes.xml", "field"});
    Run("ImportMessage", {"db.brv", "changes.xml", "ack.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{10, 20, 30}));
    Run("ImportMessage", {"site.brv", "ack.xml"});
    Run("CalculateField", {"db.brv/points", "name", "'p'", "PYTHON"});
    Run("CalculateField", {"site.brv/points", "amount", "!amount! + 1", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "site.brv", "#", "#", "BY_ATTRIBUTE"});
    for (const char* side : {"db.brv/points", "site.brv/points"})
        EXPECT_EQ(ReadGrid(side, "name, amount"), (Grid{{"p", 11}, {"p", 21}, {"p", 31}})) << side;
}

TEST_F(DatabaseChild, SynchronizeKeepsToTheDirectionGivenAndAManualReceiverKeepsItsSideAndNotesIt) {
    int scale = 1;
    for (const auto& [child, name] : {std::pair<String, String>{"child.gdb", "gdb"}, {"site.brv", "site"}}) {
        Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", child, name});
        const Grid before = ReadGrid("db.brv/points", "name, amount");
        // The child changes a, the parent b, and both c.
        Run("MakeFeatureLayer", {child + "/points", name + "_a", "name = 'a'"});
        Run("CalculateField", {name + "_a", "amount", std::to_string(100 * scale), "PYTHON"});
        Run("MakeFeatureLayer", {"db.brv/points", name + "_b", "name = 'b'"});
        Run("CalculateField", {name + "_b", "amount", std::to_string(200 * scale), "PYTHON"});
        Run("MakeFeatureLayer", {"db.brv/points", name + "_c", "name = 'c'"});
        Run("CalculateField", {name + "_c", "amount", std::to_string(300 * scale), "PYTHON"});
        Run("MakeFeatureLayer", {child + "/points", name + "_d", "name = 'c'"});
        Run("CalculateField", {name + "_d", "amount", std::to_string(301 * scale), "PYTHON"});
        const ToolResult result =
            Run("SynchronizeChanges", {"db.brv", name, child, "FROM_GEODATABASE2_TO_1", "MANUAL", "BY_ATTRIBUTE"});
        EXPECT_THAT(result.Log(), HasSubstr("brv.conflicts in a parent database")) << child;
        EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"),
                  (Grid{{"a", 100 * scale}, {"b", 200 * scale}, {"c", 300 * scale}}))
            << child;
        // Nothing went from the parent to the child.
        EXPECT_EQ(ReadGrid(child + "/points", "name, amount"),
                  (Grid{{"a", 100 * scale}, before[1], {"c", 301 * scale}}))
            << child;
        EXPECT_EQ(database.Sql("SELECT count(*) FROM brv.conflicts WHERE kind = 'update-update' AND fields = "
                               "'{amount}' AND global_id IS NOT NULL"),
                  std::to_string(scale))
            << child;
        scale += 1;
    }
}

TEST_F(DatabaseChild, ACheckOutToADatabaseChecksInFromItOrByItsDelta) {
    Run("CreateReplica", {"db.brv/points", "CHECK_OUT", "site.brv", "crew"});
    EXPECT_EQ(database.Sql("SELECT name FROM brv.versions WHERE owner = current_user"), "crew");
    Run("CalculateField", {"site.brv/points", "amount", "!amount! - 1", "PYTHON"});
    Run("MakeFeatureLayer", {"site.brv/points", "a", "name = 'a'"});
    Run("DeleteRows", {"a"});
    Run("CheckIn", {"site.brv", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{"b", 1}, {"c", 2}}));
    for (const TestDatabase* side : {&database, &site})
        EXPECT_EQ(side->Sql("SELECT count(*) FROM brv.replicas"), "0") << side->Database();

    // A second check-out takes the place of the first one's tables; its edits go back as a delta.
    environment.overwriteOutputs = true;
    Run("CreateReplica", {"db.brv/points", "CHECK_OUT", "site.brv", "plan"});
    environment.overwriteOutputs = false;
    EXPECT_EQ(ReadGrid("site.brv/points", "name, amount"), (Grid{{"b", 1}, {"c", 2}}));
    Run("CalculateField", {"site.brv/points", "name", "'plan'", "PYTHON"});
    Run("ExportDeltaDatabase", {"site.brv", "delta.xml"});
    Run("CheckInDeltaDatabase", {"delta.xml", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{"plan", 1}, {"plan", 2}}));
}

TEST_F(DatabaseChild, OneWayReplicasSendFromTheirSenderAndAChildNotesItsConflicts) {
    Run("CreateReplica", {"db.brv/points", "ONE_WAY_REPLICA", "site.brv", "down"});
    Run("CalculateField", {"db.brv/points", "amount", "!amount! * 10", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "down.xml", "down"});
    Run("ImportMessage", {"site.brv", "down.xml", "down_ack.xml"});
    EXPECT_EQ(ReadColumn("site.brv/points", "amount"), (Values{10, 20, 30}));
    Run("ImportMessage", {"db.brv", "down_ack.xml"});
    // The child takes no data changes of its own there.
    EXPECT_EQ(Try("ExportDataChangeMessage", {"site.brv", "none.xml", "down"}).ErrorId(), 286);

    // Under MANUAL a child keeps its side and notes each conflict in its catalogue.
    Run("CalculateField", {"site.brv/points", "amount", "0", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "amount", "5", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "again.xml", "down"});
    EXPECT_TRUE(Run("ImportMessage", {"site.brv", "again.xml", "#", "MANUAL"}).Warned(495));
    EXPECT_EQ(ReadColumn("site.brv/points", "amount"), (Values{0, 0, 0}));
    EXPECT_EQ(site.Sql("SELECT count(*), min(kind), min(array_to_string(fields, ',')) FROM brv.replica_conflicts"),
              "3|update-update|amount");

    // From child to parent, the child sends.
    MakeFeatures("db.brv/wells", "gid GLOBALID, depth LONG", {{"POINT (0 0)", Variant(), 10}});
    Run("RegisterAsVersioned", {"db.brv/wells"});
    Run("CreateReplica", {"db.brv/wells", "ONE_WAY_CHILD_TO_PARENT_REPLICA", "site.brv", "up"});
    Run("CalculateField", {"site.brv/wells", "depth", "99", "PYTHON"});
    Run("SynchronizeChanges", {"site.brv", "up", "db.brv", "FROM_GEODATABASE1_TO_2"});
    EXPECT_EQ(ReadColumn("db.brv/wells", "depth"), Values{99});
}

TEST_F(DatabaseChild, AChildWhoseTablesAreVersionedIsEditedInTheVersionOfItsConnection) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    Run("RegisterAsVersioned", {"site.brv/points"});
    Run("CreateVersion", {"site.brv", "brv.DEFAULT", "edits", "PUBLIC"});
    ReplaceFile("edits.brv", ReadFile("site.brv") + Format("VERSION={}.edits\n", site.User()));
    Run("CalculateField", {"db.brv/points", "amount", "7", "PYTHON"});
    Run("CalculateField", {"edits.brv/points", "name", "'e'", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "edits.brv", "#", "#", "BY_ATTRIBUTE"});
    EXPECT_EQ(ReadGrid("edits.brv/points", "name, amount"), (Grid{{"e", 7}, {"e", 7}, {"e", 7}}));
    EXPECT_EQ(ReadGrid("db.brv/points", "name, amount"), (Grid{{"e", 7}, {"e", 7}, {"e", 7}}));
    // DEFAULT of the child is as it was.
    EXPECT_EQ(ReadGrid("site.brv/points", "name, amount"), (Grid{{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST_F(DatabaseChild, AChildDatabaseGetsTheClassesAndAttachmentsOfItsRows) {
    AttachPhotos();
    MakeFeatures("area.gpkg/area", "n LONG", {{"POLYGON ((0.5 0.5, 3 0.5, 3 3, 0.5 3, 0.5 0.5))", 1}});
    Run("CreateReplica",
        {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field", "--geometry_features=area.gpkg/area"});
    EXPECT_EQ(ReadGrid("site.brv/points", "objectid, name"), (Grid{{1, "b"}, {2, "c"}}));
    EXPECT_EQ(ReadGrid("site.brv/points__ATTACH", "REL_OBJECTID, ATT_NAME"), (Grid{{1, "b.jpg"}, {2, "c.jpg"}}));
    // The child's own Delete Rows takes the attachment along, and the parent learns of both.
    Run("MakeFeatureLayer", {"site.brv/points", "c", "name = 'c'"});
    Run("DeleteRows", {"c"});
    EXPECT_EQ(ReadColumn("site.brv/points__ATTACH", "ATT_NAME"), (Values{"b.jpg"}));
    Run("SynchronizeChanges", {"db.brv", "field", "site.brv", "FROM_GEODATABASE2_TO_1"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"a", "b"}));
    EXPECT_EQ(ReadGrid("db.brv/points__ATTACH", "REL_OBJECTID, ATT_NAME"), (Grid{{2, "b.jpg"}}));
}

TEST_F(DatabaseChild, SchemasFootprintsAndReExportWorkOnAChildDatabase) {
    Run("CreateReplicaFromServer", {"db.brv", "points", "ONE_WAY_REPLICA", "site.brv", "field"});
    Run("AddField", {"site.brv/points", "note", "TEXT"});
    Run("ExportReplicaSchema", {"site.brv", "site_schema.xml", "field"});
    Run("CompareReplicaSchema", {"db.brv", "site_schema.xml", "changes.xml"});
    EXPECT_THAT(ReadFile("changes.xml"), HasSubstr("<Field n=\"note\" type=\"TEXT\""));
    Run("ExportReplicaSchema", {"db.brv", "parent_schema.xml", "field"});
    Run("CompareReplicaSchema", {"site.brv", "parent_schema.xml", "none.xml"});
    EXPECT_THAT(ReadFile("none.xml"), testing::Not(HasSubstr("<Field")));
    // A field new in the parent reaches the child through its schema.
    Run("AddField", {"db.brv/points", "extra", "LONG"});
    Run("ExportReplicaSchema", {"db.brv", "parent_extra.xml", "field"});
    Run("CompareReplicaSchema", {"site.brv", "parent_extra.xml", "more.xml"});
    Run("ImportReplicaSchema", {"site.brv", "more.xml"});
    EXPECT_EQ(ReadColumn("site.brv/points", "extra"), (Values{Variant(), Variant(), Variant()}));
    Run("CalculateField", {"db.brv/points", "amount", "9", "PYTHON"});
    Run("ExportDataChangeMessage", {"db.brv", "one.xml", "field"});
    Run("ReExportUnacknowledgedMessages", {"db.brv", "again.xml", "field"});
    Run("ImportMessage", {"site.brv", "again.xml"});
    EXPECT_EQ(ReadColumn("site.brv/points", "amount"), (Values{9, 9, 9}));
    Run("CreateReplicaFootprints", {"site.brv", "other.gdb", "footprints"});
    EXPECT_EQ(ReadGrid("other.gdb/footprints", "name, kind, role"), (Grid{{"field", 1, 1}}));
}

TEST_F(DatabaseChild, PairsOfRowsTravelBothWaysAndTheMergeBaseFindsTheirEdits) {
    TagThePoints();
    Run("MakeTableView", {"db.brv/tags", "all_tags", "tag IS NOT NULL"});
    MakeTable("child.gpkg/notes", "n LONG", {{1}});
    for (const char* child : {"child.gdb", "child.gpkg", "site.brv"}) {
        const String name = Format("field_{}", std::filesystem::path(child).extension().string().substr(1));
        Run("CreateReplica", {"db.brv/points;all_tags", "TWO_WAY_REPLICA", child, name});
        const String pairs = Format("{}/points_tags", child);
        EXPECT_EQ(ReadGrid(pairs, "point_id, tag_id, note"), ReadGrid("db.brv/points_tags", "point_id, tag_id, note"))
            << child;
        // Either side inserts a pair, changes the note of another and deletes a third.
        InsertRow(pairs, {{"point_id", 3}, {"tag_id", 1}, {"note", "c red"}});
        EditRows(pairs, "note = 'a red'", "note", Format("a red in {}", child));
        EditRows(pairs, "note = 'b blue'");
        InsertRow("db.brv/points_tags", {{"point_id", 2}, {"tag_id", 3}, {"note", "b green"}});
        EditRows("db.brv/points_tags", "note = 'a green'", "note", "a green!");
        EditRows("db.brv/points_tags", "note = 'c green again'");
        Run("SynchronizeChanges", {"db.brv", name, child, "BOTH_DIRECTIONS"});
        const Grid synchronized = ReadGrid("db.brv/points_tags", "note");
        EXPECT_THAT(synchronized, testing::UnorderedElementsAre(Values{Format("a red in {}", child)}, Values{"c green"},
                                                                Values{"a green!"}, Values{"c red"}, Values{"b green"}))
            << child;
        EXPECT_THAT(ReadGrid(pairs, "note"), testing::UnorderedElementsAreArray(synchronized)) << child;
        EXPECT_THAT(ReadGrid(pairs, "point_id, tag_id, note"),
                    testing::UnorderedElementsAreArray(ReadGrid("db.brv/points_tags", "point_id, tag_id, note")))
            << child;
        // Nothing is left to send.
        const String nothing = name + ".xml";
        Run("ExportDataChangeMessage", {child, nothing, name});
        EXPECT_THAT(ReadFile(nothing), testing::Not(HasSubstr("globalId"))) << child;
        Run("ImportMessage", {"db.brv", nothing});
        // For the next child, the parent's pairs are as they were.
        EditRows("db.brv/points_tags", "note IS NOT NULL");
        for (const auto& [point, tag, note] : std::initializer_list<std::tuple<int, int, const char*>>{
                 {1, 1, "a red"}, {2, 2, "b blue"}, {3, 3, "c green"}, {3, 3, "c green again"}, {1, 3, "a green"}})
            InsertRow("db.brv/points_tags", {{"point_id", point}, {"tag_id", tag}, {"note", note}});
    }
}

// The records of an import fail only as it commits; its edits, in the parent's version or in the child's plain
// table, must then go with them. Once the records can be written, the message imports as if for the first time.
TEST_F(DatabaseChild, AnImportCommitsItsEditsWithItsRecordsOrNeither) {
    struct Into {
        const char *kind, *replica, *sender, *receiver;
        const TestDatabase& database;
    };
    environment.overwriteOutputs = true;
    for (const Into& into : {Into{"TWO_WAY_REPLICA", "up", "site.brv", "db.brv", database},
                             Into{"ONE_WAY_REPLICA", "down", "db.brv", "site.brv", site}}) {
        SCOPED_TRACE(into.receiver);
        Run("CreateReplica", {"db.brv/points", into.kind, "site.brv", into.replica});
        const String points = String(into.receiver) + "/points";
        const Values before = ReadColumn(points, "amount");
        Run("CalculateField", {String(into.sender) + "/points", "amount", "!amount! + 100", "PYTHON"});
        Run("ExportDataChangeMessage", {into.sender, "changes.xml", into.replica});
        const String records = "SELECT name, received FROM brv.replicas ORDER BY name";
        const String received = into.database.Sql(records);
        TestDatabase::AdminSql("CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                               "RAISE EXCEPTION 'refused'; END $$; CREATE CONSTRAINT TRIGGER refuse AFTER INSERT OR "
                               "UPDATE ON brv.replicas DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "
                               "public.refuse()",
                               into.database.Database());
        EXPECT_FALSE(Try("ImportMessage", {into.receiver, "changes.xml"}).ok);
        EXPECT_EQ(ReadColumn(points, "amount"), before);
        EXPECT_EQ(into.database.Sql(records), received);

        TestDatabase::AdminSql("DROP TRIGGER refuse ON brv.replicas; DROP FUNCTION public.refuse()",
                               into.database.Database());
        const ToolResult imported = Run("ImportMessage", {into.receiver, "changes.xml", "ack.xml"});
        EXPECT_THAT(imported.Log(), testing::Not(HasSubstr("conflict")));
        EXPECT_EQ(ReadColumn(points, "amount"), ReadColumn(String(into.sender) + "/points", "amount"));
        Run("ImportMessage", {into.sender, "ack.xml"});
    }
}

TEST_F(DatabaseChild, ASynchronizeStoppedBetweenTheCommitsOfItsSidesIsMendedByTheNext) {
    environment.overwriteOutputs = true;
    MakeFeatures("new.gpkg/points", "name TEXT 20, amount LONG", {{"POINT (5 5)", "new", 50}});
    const Grid synchronized{{"x", 11}, {"x", 12}, {"x", 13}, {"new", 50}};
    int round = 0;
    // Each round replicates a table of its own and synchronizes it, with the given write failing; returns how many
    // writes there were.
    const auto synchronize = [&](const char* child, int64_t failing) {
        SCOPED_TRACE(Format("{}: write {} fails", child, failing));
        const String name = Format("points{}", ++round), table = "db.brv/" + name;
        const String copy = Format("{}/{}", child, name);
        MakeFeatures(table, "gid GLOBALID, name TEXT 20, amount LONG",
                     {{"POINT (0 0)", Variant(), "a", 1},
                      {"POINT (1 1)", Variant(), "b", 2},
                      {"POINT (2 2)", Variant(), "c", 3}});
        Run("RegisterAsVersioned", {table});
        Run("CreateReplica", {table, "TWO_WAY_REPLICA", child, name});
        Run("CalculateField", {table, "amount", "!amount! + 10", "PYTHON"});
        Run("CalculateField", {copy, "name", "'x'", "PYTHON"});
        Run("Append", {"new.gpkg/points", copy, "NO_TEST"});
        // The child's side wins where both changed a field.
        const StringArray values{"db.brv", name, child, "BOTH_DIRECTIONS", "IN_FAVOR_OF_GDB2", "BY_ATTRIBUTE"};
        int64_t writes = 0;
        {
            const InjectedFault fault(DataOperation::Write, failing);
            const ToolResult tried = Try("SynchronizeChanges", values);
            writes = fault.Seen();
            EXPECT_EQ(tried.ok, !fault.HasFired());
        }
        Grid expected = synchronized;
        if (writes >= failing) {
            // Where the parent took the child's names before the run stopped, its own that follow are newer, and
            // the child does not send its old ones again.
            if (ReadColumn(table, "name").front() == Variant("x"))
                expected = {{"y", 11}, {"y", 12}, {"y", 13}, {"y", 50}};
            Run("CalculateField", {table, "name", "'y'", "PYTHON"});
            Run("SynchronizeChanges", values);
        }
        for (const String& side : {table, copy})
            EXPECT_EQ(ReadGrid(side, "name, amount"), expected) << side;
        // Nothing travels back, and the next edits travel as any do.
        Run("CalculateField", {copy, "amount", "!amount! * 2", "PYTHON"});
        EXPECT_THAT(Run("SynchronizeChanges", values).Log(), testing::Not(HasSubstr("conflict")));
        EXPECT_EQ(ReadColumn(table, "amount"), (Values{22, 24, 26, 100}));
        EXPECT_EQ(ReadGrid(copy, "name, amount"), ReadGrid(table, "name, amount"));
        return writes;
    };
    // The sides commit at the end, one after the other, and then acknowledge what they took.
    for (const char* child : {"site.brv", "child.gdb"}) {
        const int64_t writes = synchronize(child, std::numeric_limits<int64_t>::max());
        for (int64_t step = writes - 4; step <= writes && !HasFailure(); ++step)
            synchronize(child, step);
    }
}

TEST_F(DatabaseChild, AChildIsAnotherGeodatabase) {
    EXPECT_EQ(Try("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "admin.brv", "field"}).ErrorId(), 582);
    ReplaceFile("plain.brv", Format("SERVER={},5432\nDATABASE=postgres\nUSER=admin\n", TestDatabase::ServerFolder()));
    EXPECT_EQ(Try("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "plain.brv", "field"}).ErrorId(), 301);
    EXPECT_EQ(database.Sql("SELECT count(*) FROM brv.replicas"), "0");
}

TEST_F(ReplicaTools, AReplicaJoinsGeodatabasesOfTwoServers) {
    const ThrowawayServer other;
    const auto sql = [&](StringView statements, StringView database) {
        const ThrowawayServer::Output output = other.Sql("admin", statements, database);
        EXPECT_TRUE(output.succeeded) << output.text;
    };
    sql("CREATE ROLE brv LOGIN; CREATE USER crew", "postgres");
    sql("CREATE DATABASE crew OWNER crew", "postgres");
    sql("CREATE SCHEMA AUTHORIZATION crew", "crew");
    for (const auto& [file, user] : {std::pair{"away_admin.brv", "admin"}, {"away.brv", "crew"}})
        ReplaceFile(file,
                    Format("SERVER={},{}\nDATABASE=crew\nUSER={}\n", other.Folder(), ThrowawayServer::c_port, user));
    Run("EnableEnterpriseGeodatabase", {"away_admin.brv"});
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "away.brv", "field"});
    Run("CalculateField", {"away.brv/points", "amount", "!amount! * 10", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "name", "'p'", "PYTHON"});
    Run("SynchronizeChanges", {"away.brv", "field", "db.brv", "#", "#", "BY_ATTRIBUTE"});
    for (const char* side : {"db.brv/points", "away.brv/points"})
        EXPECT_EQ(ReadGrid(side, "name, amount"), (Grid{{"p", 10}, {"p", 20}, {"p", 30}})) << side;
}

TEST_F(DatabaseChild, ATableInTheWayOfANewReplicaStaysUnlessItMayGo) {
    for (const char* child : {"site.brv", "child.gpkg"}) {
        MakeTable(Format("{}/points", child), "n LONG", {{1}});
        EXPECT_EQ(Try("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", child, "field"}).ErrorId(), 258) << child;
        EXPECT_EQ(ReadColumn(Format("{}/points", child), "n"), Values{1}) << child;
    }
    for (const TestDatabase* side : {&database, &site})
        EXPECT_EQ(side->Sql("SELECT count(*) FROM brv.replicas"), "0") << side->Database();
    environment.overwriteOutputs = true;
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    EXPECT_EQ(ReadColumn("site.brv/points", "name"), (Values{"a", "b", "c"}));
}

TEST_F(DatabaseChild, EachDatabaseFindsTheOtherByTheUsersConnectionFilesOnceItsPathIsGone) {
    namespace fs = std::filesystem;
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    fs::create_directories(".config/kessaline/connections");
    fs::copy_file("siteadmin.brv", ".config/kessaline/connections/a.brv");
    fs::rename("db.brv", ".config/kessaline/connections/parent.brv");
    EXPECT_EQ(fs::path(Try("SynchronizeChanges", {"site.brv", "field"}).Output("geodatabase_2")),
              fs::absolute(".config/kessaline/connections/parent.brv"));
    fs::rename("site.brv", ".config/kessaline/connections/site.brv");
    const String parent = ".config/kessaline/connections/parent.brv";
    EXPECT_EQ(fs::path(Try("SynchronizeChanges", {parent, "field"}).Output("geodatabase_2")),
              fs::absolute(".config/kessaline/connections/site.brv"));
    Run("CalculateField", {parent + "/points", "amount", "0", "PYTHON"});
    Run("SynchronizeChanges", {parent, "field"});
    EXPECT_EQ(ReadColumn(".config/kessaline/connections/site.brv/points", "amount"), (Values{0, 0, 0}));
}

TEST_F(DatabaseChild, AChildDatabaseKeepsItsVersionedSchemaAndPassesTheRowsOnAsAParent) {
    // The child's table has a field of its own and is versioned; a check-out that reuses it keeps both.
    MakeFeatures("site.brv/points", "gid GLOBALID, name TEXT 20, amount LONG, note TEXT 20",
                 {{"POINT (9 9)", Variant(), "old", 0, "mine"}});
    Run("RegisterAsVersioned", {"site.brv/points"});
    Run("CreateReplica", {"db.brv/points", "CHECK_OUT", "site.brv", "crew", "--reuse_schema=REUSE"});
    EXPECT_EQ(ReadGrid("site.brv/points", "name, note"), (Grid{{"a", Variant()}, {"b", Variant()}, {"c", Variant()}}));
    EXPECT_EQ(site.Sql("SELECT count(*) FROM brv.versioned_tables"), "1");

    // The child sends its rows on to a replica of its own, of which it is the parent.
    Run("CreateReplica", {"site.brv/points", "ONE_WAY_REPLICA", "child.gdb", "far"});
    Run("CalculateField", {"site.brv/points", "amount", "!amount! + 100", "PYTHON"});
    Run("SynchronizeChanges", {"site.brv", "far", "child.gdb"});
    EXPECT_EQ(ReadColumn("child.gdb/points", "amount"), (Values{101, 102, 103}));
    Run("CheckIn", {"site.brv", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{101, 102, 103}));
    EXPECT_EQ(site.Sql("SELECT name, role FROM brv.replicas"), "far|0");
}

/// A user of the child database who may edit its tables but whose own schema holds none of them.
class SecondChildUser : public DatabaseChild {
protected:
    SecondChildUser() {
        TestDatabase::AdminSql(Format("CREATE USER {0}; CREATE SCHEMA AUTHORIZATION {0}", crew), site.Database());
        ReplaceFile("crew.brv", Format("SERVER={},5432\nDATABASE={}\nUSER={}\n", TestDatabase::ServerFolder(),
                                       site.Database(), crew));
    }
    ~SecondChildUser() override {
        TestDatabase::AdminSql(
            Format("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = '{}'", crew));
    }

    /// The names of the replica's datasets in the child's records, in their order.
    String RecordedDatasets(StringView replica) const {
        return site.Sql(Format("SELECT string_agg(d.dataset, ';' ORDER BY d.position) FROM brv.replica_datasets d "
                               "JOIN brv.replicas r ON r.id = d.replica_id WHERE r.name = '{}'",
                               replica));
    }

    const String crew = site.User() + "_crew";
};

TEST_F(SecondChildUser, FindsTheChildsTablesAndSynchronizesBothWays) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    // The child's records name its tables with their schema, which the second user's search path does not hold.
    EXPECT_EQ(RecordedDatasets("field"), site.User() + ".points");
    Run("ChangePrivileges", {"site.brv/points", crew, "GRANT", "GRANT"});
    const String points = "crew.brv/" + site.User() + ".points";
    Run("CalculateField", {points, "amount", "!amount! * 10", "PYTHON"});
    Run("CalculateField", {"db.brv/points", "name", "'p'", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "crew.brv", "#", "#", "BY_ATTRIBUTE"});
    for (const String& side : {String("db.brv/points"), points})
        EXPECT_EQ(ReadGrid(side, "name, amount"), (Grid{{"p", 10}, {"p", 20}, {"p", 30}})) << side;

    // By messages, from the child and to it.
    Run("CalculateField", {points, "amount", "!amount! + 1", "PYTHON"});
    Run("ExportDataChangeMessage", {"crew.brv", "changes.xml", "field"});
    Run("ImportMessage", {"db.brv", "changes.xml", "ack.xml", "#", "BY_ATTRIBUTE"});
    Run("ImportMessage", {"crew.brv", "ack.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{11, 21, 31}));
    Run("CalculateField", {"db.brv/points", "name", "'q'", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "crew.brv", "FROM_GEODATABASE1_TO_2"});
    EXPECT_EQ(ReadGrid(points, "name, amount"), (Grid{{"q", 11}, {"q", 21}, {"q", 31}}));
}

TEST_F(SecondChildUser, WorksWithTheChildsSchemasFootprintsAndUnacknowledgedMessages) {
    // A member of the owner's role, who may also change the tables.
    TestDatabase::AdminSql(Format("GRANT {} TO {}", site.User(), crew), site.Database());
    const String points = "crew.brv/" + site.User() + ".points";
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    Run("AddField", {points, "note", "TEXT"});
    Run("ExportReplicaSchema", {"crew.brv", "child_schema.xml", "field"});
    Run("CompareReplicaSchema", {"db.brv", "child_schema.xml", "changes.xml"});
    EXPECT_THAT(ReadFile("changes.xml"), HasSubstr("<Field n=\"note\" type=\"TEXT\""));
    Run("AddField", {"db.brv/points", "extra", "LONG"});
    Run("ExportReplicaSchema", {"db.brv", "parent_schema.xml", "field"});
    Run("CompareReplicaSchema", {"crew.brv", "parent_schema.xml", "more.xml"});
    Run("ImportReplicaSchema", {"crew.brv", "more.xml"});
    EXPECT_EQ(ReadColumn(points, "extra"), (Values{Variant(), Variant(), Variant()}));

    Run("CalculateField", {points, "amount", "!amount! * 10", "PYTHON"});
    Run("ExportDataChangeMessage", {"crew.brv", "lost.xml", "field"});
    Run("ReExportUnacknowledgedMessages", {"crew.brv", "again.xml", "field"});
    Run("ImportMessage", {"db.brv", "again.xml"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{10, 20, 30}));
    Run("CreateReplicaFootprints", {"crew.brv", "other.gdb", "footprints"});
    EXPECT_EQ(ReadGrid("other.gdb/footprints", "name, kind, role"), (Grid{{"field", 3, 1}}));
}

TEST_F(SecondChildUser, ChecksInACheckOutFromTheChildOrByItsDelta) {
    TestDatabase::AdminSql(Format("GRANT {} TO {}", site.User(), crew), site.Database());
    const String points = "crew.brv/" + site.User() + ".points";
    Run("CreateReplica", {"db.brv/points", "CHECK_OUT", "site.brv", "crew"});
    Run("CalculateField", {points, "name", "'crew'", "PYTHON"});
    Run("CheckIn", {"crew.brv", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"crew", "crew", "crew"}));

    environment.overwriteOutputs = true;
    Run("CreateReplica", {"db.brv/points", "CHECK_OUT", "site.brv", "plan"});
    environment.overwriteOutputs = false;
    Run("CalculateField", {points, "name", "'plan'", "PYTHON"});
    Run("ExportDeltaDatabase", {"crew.brv", "delta.xml"});
    Run("CheckInDeltaDatabase", {"delta.xml", "db.brv", "RECONCILE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"plan", "plan", "plan"}));
}

TEST_F(SecondChildUser, EditsRowsWithAttachmentsThatFollowThem) {
    AttachPhotos();
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    EXPECT_EQ(RecordedDatasets("field"), Format("{0}.points;{0}.points__attach", site.User()));
    for (const char* table : {"points", "points__ATTACH"})
        Run("ChangePrivileges", {Format("site.brv/{}", table), crew, "GRANT", "GRANT"});
    // The class names its tables without their schema, which is not on the second user's search path.
    Run("MakeFeatureLayer", {"crew.brv/" + site.User() + ".points", "c", "name = 'c'"});
    Run("DeleteRows", {"c"});
    EXPECT_EQ(ReadColumn("site.brv/points__ATTACH", "ATT_NAME"), (Values{"b.jpg"}));
    Run("SynchronizeChanges", {"db.brv", "field", "crew.brv", "FROM_GEODATABASE2_TO_1"});
    EXPECT_EQ(ReadColumn("db.brv/points", "name"), (Values{"a", "b"}));
    EXPECT_EQ(ReadColumn("db.brv/points__ATTACH", "ATT_NAME"), (Values{"b.jpg"}));
}

TEST_F(SecondChildUser, CopiesTheChildsTablesWithTheirClasses) {
    TagThePoints();
    Run("CreateReplica", {"db.brv/points;db.brv/tags", "TWO_WAY_REPLICA", "site.brv", "field"});
    for (const char* table : {"points", "tags", "points_tags"})
        Run("ChangePrivileges", {Format("site.brv/{}", table), crew, "GRANT"});
    // The class names its tables without their schema, which is not on the second user's search path.
    Run("Copy", {"crew.brv/" + site.User() + ".points", "crew.gpkg/points"});
    const auto notes = [&](const String& pairs) {
        Values column = ReadColumn(pairs, "note");
        std::ranges::sort(column);
        return column;
    };
    EXPECT_EQ(notes("crew.gpkg/points_tags"), notes("site.brv/points_tags"));
    EXPECT_EQ(ReadColumn("crew.gpkg/tags", "tag"), (Values{"red", "blue", "green"}));
}

TEST_F(SecondChildUser, ReadsRecordsThatNameTheTablesWithoutTheirSchema) {
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    // As records were written before they named the schema: the tables are the record owner's.
    TestDatabase::AdminSql("UPDATE brv.replica_datasets SET dataset = 'points'", site.Database());
    Run("ChangePrivileges", {"site.brv/points", crew, "GRANT", "GRANT"});
    const String points = "crew.brv/" + site.User() + ".points";
    Run("CalculateField", {points, "amount", "!amount! * 10", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "crew.brv", "#", "#", "BY_ATTRIBUTE"});
    EXPECT_EQ(ReadColumn("db.brv/points", "amount"), (Values{10, 20, 30}));
    // The owner finds them too.
    Run("CalculateField", {"db.brv/points", "amount", "5", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "field", "site.brv"});
    EXPECT_EQ(ReadColumn("site.brv/points", "amount"), (Values{5, 5, 5}));
}

/// A run of a tool that makes a replica or a check-out of `replica` into `child`.
struct ReplicaRun {
    const char* tool;
    StringArray values;
    String child;
    const char* replica;
    bool checkOut = false;
};

TEST_F(DatabaseChild, AReplicaThatFailsAtAnyWriteLeavesBothSidesAsTheyWereAndTheNextRunMakesIt) {
    MakeTable("kept.gpkg/notes", "note TEXT 20", {{"mine"}});
    MakeTable("child.gdb/notes", "note TEXT 20", {{"mine"}});
    // A check-out's tables whose schema the next one reuses, with rows of their own.
    Run("CheckOut", {"db.brv/points", "reused.gpkg", "crew0"});
    Run("CheckIn", {"reused.gpkg", "db.brv"});
    Run("CalculateField", {"reused.gpkg/points", "amount", "0", "PYTHON"});
    const ReplicaRun cases[] = {
        {"CheckOut", {"db.brv/points", "reused.gpkg", "crew6", "DATA", "REUSE"}, "reused.gpkg", "crew6", true},
        {"CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "kept.gpkg", "crew1"}, "kept.gpkg", "crew1"},
        {"CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "crew2"}, "child.gdb", "crew2"},
        {"CheckOut", {"db.brv/points", "co.gpkg", "crew3"}, "co.gpkg", "crew3", true},
        {"CheckOut", {"db.brv/points", "co.gdb", "crew4"}, "co.gdb", "crew4", true},
        {"CreateReplicaFromServer", {"db.brv", "points", "ONE_WAY_REPLICA", "site.brv", "crew5"}, "site.brv", "crew5"},
    };
    // The child's datasets, the rows of its tables and the replicas that it knows.
    const auto childState = [&](const String& child) -> String {
        if (!DatasetExists(child))
            return "missing";
        const WorkspacePtr workspace = OpenWorkspace(child);
        String text;
        for (const DatasetEntry& entry : workspace->List())
            text += entry.name + ' ';
        for (const auto& [table, field] : {std::pair{"notes", "note"}, {"points", "amount"}}) {
            const String path = child + '/' + table;
            for (const Variant& value : DatasetExists(path) ? ReadColumn(path, field) : Values{})
                text += value.ToText() + ' ';
        }
        for (const ReplicaInfo& each : ListReplicas(*workspace))
            text += each.name + ' ';
        return text;
    };
    const auto parentState = [&] {
        return database.Sql("SELECT string_agg(name, ' ' ORDER BY name) FROM brv.replicas; SELECT string_agg(name, "
                            "' ' ORDER BY name) FROM brv.versions");
    };
    for (const auto& [tool, values, child, replica, checkOut] : cases) {
        SCOPED_TRACE(child);
        environment.overwriteOutputs = DatasetExists(child) && checkOut;
        const String before = parentState() + " / " + childState(child);
        for (int64_t step = 1;; ++step) {
            SCOPED_TRACE(Format("write {} fails", step));
            if (!FailsAtWrite(step, tool, values))
                break;
            EXPECT_EQ(parentState() + " / " + childState(child), before);
            // Nothing of the run is left beside the child either.
            for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("."))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".kessaline")) << entry.path();
            if (HasFailure())
                return;
        }
        EXPECT_THAT(childState(child), HasSubstr(replica));
        ExpectEditsTravel(child, replica, checkOut);
    }
}

TEST_F(DatabaseChild, ACheckOutThatReusesAChildDatabasesTablesLeavesThemAsTheyWereWhenAnyWriteFails) {
    // The child's tables, which the next check-out refills, hold rows of their own.
    Run("CreateReplica", {"db.brv/points", "CHECK_OUT", "site.brv", "crew0"});
    Run("CheckIn", {"site.brv", "db.brv"});
    Run("CalculateField", {"site.brv/points", "amount", "0", "PYTHON"});
    environment.overwriteOutputs = true;
    const auto state = [&] {
        String text = database.Sql("SELECT string_agg(name, ' ' ORDER BY name) FROM brv.versions") + " / " +
                      site.Sql("SELECT string_agg(name, ' ' ORDER BY name) FROM brv.replicas");
        for (const Variant& amount : ReadColumn("site.brv/points", "amount"))
            text += ' ' + amount.ToText();
        for (const DatasetEntry& entry : OpenWorkspace("site.brv")->List())
            text += " / " + entry.name;
        return text;
    };
    const String before = state();
    const StringArray values{"db.brv/points", "CHECK_OUT", "site.brv", "crew", "#", "#", "#", "REUSE"};
    for (int64_t step = 1;; ++step) {
        SCOPED_TRACE(Format("write {} fails", step));
        if (!FailsAtWrite(step, "CreateReplica", values))
            break;
        ASSERT_EQ(state(), before);
    }
    EXPECT_EQ(ReadGrid("site.brv/points", "name, amount"), (Grid{{"a", 1}, {"b", 2}, {"c", 3}}));
    ExpectEditsTravel("site.brv", "crew", true);
}

TEST_F(DatabaseChild, AReplicaThatFailsToReplaceAnotherLeavesTheOldOneWhole) {
    MakeTable("kept.gpkg/notes", "note TEXT 20", {{"mine"}});
    const ReplicaRun cases[] = {
        {"CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "kept.gpkg", "crew1"}, "kept.gpkg", "crew1"},
        {"CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "child.gdb", "crew2"}, "child.gdb", "crew2"},
        {"CheckOut", {"db.brv/points", "co.gpkg", "crew3"}, "co.gpkg", "crew3", true},
        {"CheckOut", {"db.brv/points", "co.gdb", "crew4"}, "co.gdb", "crew4", true},
        {"CreateReplicaFromServer", {"db.brv", "points", "TWO_WAY_REPLICA", "site.brv", "crew5"}, "site.brv", "crew5"},
    };
    // Each side's replicas by GUID and what they keep; the parent's versions and their states.
    const auto state = [&](const String& child) {
        const WorkspacePtr workspace = OpenWorkspace(child);
        String text = database.Sql(
            "SELECT string_agg(name || ':' || guid || ':' || sent || ':' || acked, ' ' ORDER BY name) FROM "
            "brv.replicas; SELECT count(*) FROM brv.replica_rows; SELECT count(*) FROM brv.replica_generations; "
            "SELECT string_agg(owner || '.' || name || ':' || state_id, ' ' ORDER BY name) FROM brv.versions");
        for (const DatasetEntry& entry : workspace->List())
            text += " / " + entry.name;
        for (const ReplicaInfo& each : ListReplicas(*workspace))
            text += Format(" / {}:{}:{}:{}", each.name, each.guid, each.sent, each.acked);
        for (const char* field : {"amount", "name"}) {
            for (const Variant& value : ReadColumn(child + "/points", field))
                text += ' ' + value.ToText();
        }
        return text;
    };
    for (const auto& [tool, values, child, replica, checkOut] : cases) {
        SCOPED_TRACE(child);
        environment.overwriteOutputs = false;
        Run(tool, values);
        const String points = child + "/points";
        // An edit of the child that it has not sent yet stays.
        Run("CalculateField", {points, "name", "'kept'", "PYTHON"});
        environment.overwriteOutputs = true;
        for (int64_t step = 1;; ++step) {
            SCOPED_TRACE(Format("write {} fails", step));
            const String before = state(child);
            if (!FailsAtWrite(step, tool, values))
                break;
            ASSERT_EQ(state(child), before);
            // The old replica still works.
            if (!checkOut)
                ExpectEditsTravel(child, replica, false);
            if (HasFailure())
                return;
        }
        // The new one replaced it on both sides, and nothing is left of the old one.
        for (const DatasetEntry& entry : OpenWorkspace(child)->List())
            EXPECT_THAT(entry.name, Not(HasSubstr("_old_")));
        const std::optional<ReplicaInfo> made = FindReplica(*OpenWorkspace("db.brv"), replica);
        ASSERT_TRUE(made);
        EXPECT_EQ(FindReplica(*OpenWorkspace(child), replica)->guid, made->guid);
        EXPECT_EQ(database.Sql(Format("SELECT count(*) FROM brv.replicas WHERE name LIKE '{}%'", replica)), "1");
        EXPECT_EQ(database.Sql(Format("SELECT count(*) FROM brv.versions WHERE name LIKE '{}%'", replica)),
                  checkOut ? "1" : "0");
        ExpectEditsTravel(child, replica, checkOut);
    }
}

TEST_F(DatabaseChild, AReplicaSetAsideByAStoppedRunIsSettledByTheNextOfItsName) {
    // As a run that replaced crew and stopped before the child took the new one leaves them: the old one set aside,
    // the new one unfinished.
    for (const char* child : {"kept.gpkg/notes", "other.gpkg/notes"})
        MakeTable(child, "note TEXT 20", {{"mine"}});
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "kept.gpkg", "crew"});
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "other.gpkg", "next"});
    const String old = database.Sql("SELECT guid FROM brv.replicas WHERE name = 'crew'");
    database.Sql(
        "UPDATE brv.replicas SET name = 'crew;replaced' WHERE name = 'crew'; UPDATE brv.replicas SET name = "
        "'crew', partner = (SELECT partner FROM brv.replicas WHERE name = 'crew;replaced') WHERE name = 'next'");
    EXPECT_EQ(ListReplicas(*OpenWorkspace("db.brv")).size(), 1U);
    // The next run finds the old one whole and gives it its name back.
    EXPECT_EQ(Try("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "kept.gpkg", "crew"}).ErrorId(), 582);
    EXPECT_EQ(database.Sql("SELECT name || ':' || guid FROM brv.replicas"), "crew:" + old);
    Run("CalculateField", {"db.brv/points", "amount", "!amount! + 1", "PYTHON"});
    Run("SynchronizeChanges", {"db.brv", "crew", "kept.gpkg", "FROM_GEODATABASE1_TO_2"});
    EXPECT_EQ(ReadColumn("kept.gpkg/points", "amount"), ReadColumn("db.brv/points", "amount"));
    environment.overwriteOutputs = true;
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "kept.gpkg", "crew"});
    const String made = database.Sql("SELECT guid FROM brv.replicas");
    EXPECT_NE(made, old);
    // A set-aside one whose child took the one that replaced it goes.
    database.Sql("INSERT INTO brv.replicas (guid, name, owner, role, kind, partner) SELECT 'x', 'crew;replaced', "
                 "owner, 0, 2, partner FROM brv.replicas");
    environment.overwriteOutputs = false;
    EXPECT_EQ(Try("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "kept.gpkg", "crew"}).ErrorId(), 582);
    EXPECT_EQ(database.Sql("SELECT name || ':' || guid FROM brv.replicas"), "crew:" + made);
}

TEST_F(DatabaseChild, AReplicaThatItsChildDoesNotHoldIsReplacedByTheNextOfItsName) {
    // As a run that stopped between the parent's commit and the child's leaves them.
    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    std::filesystem::remove("co.gpkg");
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    TestDatabase::AdminSql("TRUNCATE brv.replicas CASCADE", site.Database());

    Run("CheckOut", {"db.brv/points", "co.gpkg", "crew"});
    Run("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"});
    EXPECT_EQ(database.Sql("SELECT string_agg(name, ' ' ORDER BY name) FROM brv.replicas"), "crew field");
    EXPECT_EQ(ReadColumn("site.brv/points", "name"), (Values{"a", "b", "c"}));
    // A replica that its child holds stays.
    EXPECT_EQ(Try("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"}).ErrorId(), 582);
}

TEST_F(DatabaseChild, AReplicaStoppedOnItsWayLeavesTheChildDatabaseAsItWas) {
    ProgressLog impatient;
    impatient.stopAt = 1;
    EXPECT_EQ(Try("CreateReplica", {"db.brv/points", "TWO_WAY_REPLICA", "site.brv", "field"}, &impatient).status,
              E_ABORT);
    EXPECT_FALSE(DatasetExists("site.brv/points"));
    for (const TestDatabase* side : {&database, &site})
        EXPECT_EQ(side->Sql("SELECT count(*) FROM brv.replicas"), "0") << side->Database();
}
}  // namespace
}  // namespace kessaline
