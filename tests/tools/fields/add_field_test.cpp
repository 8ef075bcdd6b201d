/*
 * Runs the AddField tool against tables in memory, in plain files, in containers and in a
 * database, and compares its warnings, error ids and the resulting fields and rows. One number
 * serves two outcomes: a field that is already there gives warning 12 when the request agrees with
 * it and error 12 when it does not. The parameterised test goes further and starts a second
 * process in the middle of a run, also for DeleteField and AlterField. Its steps share one table,
 * so each step builds on the fields that the previous ones left.
 */
#include <cstdlib>

#include "platform/directories.h"
#include "support/another_run.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using AddField = ToolTest;

TEST_F(AddField, AddsTheFieldOnceAndWarnsTheSecondTime) {
    MakeTable("in_memory/t", "id LONG", {{1}});
    // One list serves both runs, so the second asks for exactly what the first one made.
    const StringArray call{"in_memory/t", "name", "text", "--field_length=12", "--field_alias=Full name"};
    EXPECT_EQ(Run("AddField", call).Output("out_table"), "in_memory/t");
    EXPECT_TRUE(Run("AddField", call).Warned(12));
    EXPECT_EQ(OpenTable("in_memory/t")->GetFields().back(),
              (Field{.name = "name", .type = FieldType::Text, .length = 12, .alias = "Full name"}));
    // The row was there before the field, so its value in the new field is null.
    EXPECT_EQ(ReadGrid("in_memory/t", "id, name"), (Grid{{1, null}}));
}

TEST_F(AddField, TheSameCallSucceedsAgainWhateverTheFormatMakesOfTheSizes) {
    // A "#" holds the place of an argument that is left out, so the 300 of TEXT comes after two
    // skipped places.
    const StringArray definitions[] = {{"FLOAT", "6", "2"}, {"DOUBLE", "8"}, {"DOUBLE", "#", "2"},      {"LONG", "5"},
                                       {"LONG", "10"},      {"SHORT", "2"},  {"TEXT", "#", "#", "300"}, {"GUID"}};
    for (String path : {"t.dbf", "t.csv", "t.gpkg/t", "t.gdb/t"}) {
        MakeTable(path, "id BIGINTEGER", {{1}});
        // The field is a BIGINTEGER and the call asks for LONG, yet this counts as the field being
        // there already and not as a conflict.
        EXPECT_TRUE(Run("AddField", {path, "id", "LONG"}).Warned(12)) << path;
        // The copy of each definition can be extended without changing the list for the next path.
        // The names run from a for FLOAT to h for GUID and start again at a with each table.
        for (char name = 'a'; StringArray call : definitions) {
            if (call.front() == "GUID" && path == "t.dbf")
                continue;
            call.insert(call.begin(), {path, String(1, name++)});
            Run("AddField", call);
            EXPECT_TRUE(Run("AddField", call).Warned(12)) << Join(call, " ");
        }
    }
}

class AddFieldBesideAnother : public ToolTest, public testing::WithParamInterface<const char*> {
protected:
    // Only the parameter db.brv/t needs a server. The database is made here, before the test body
    // creates its table, and lives as long as the fixture.
    AddFieldBesideAnother() {
        if (String(GetParam()).starts_with("db.brv"))
            m_database.emplace();
    }

    std::optional<TestDatabase> m_database;
};

INSTANTIATE_TEST_SUITE_P(Formats, AddFieldBesideAnother, testing::Values("c.gpkg/t", "c.gdb/t", "db.brv/t"));

TEST_P(AddFieldBesideAnother, TakesTheFieldsThatAnotherRunChangedWhileItWaitedAsTheyThenAre) {
    const String table = GetParam();
    MakeTable(table, "id LONG", {{1}});
    // Once the run has read the table, and before its edit begins, another adds a field, then one of the name that
    // this run adds, with the same definition or another.
    const auto another = [table](StringView name, StringView type) {
        // The inner lambda outlives this call, so it copies what it uses. Of name and type it
        // copies only the views, which is enough because the callers pass string literals.
        return [=] {
            const String call = Format("{} AddField {} {} {} >other.log 2>&1", KESSALINE_COMMAND, table, name, type);
            // A failed assertion here leaves only the lambda; the test itself goes on with the
            // failure recorded.
            ASSERT_EQ(std::system(call.c_str()), 0) << ReadFile("other.log");
        };
    };
    AnotherRunAt first(1, another("other", "LONG"));
    const ToolResult added = Try("AddField", {table, "mine", "LONG"}, &first);
    // Had the run never asked, no other process would have come between, and the checks below
    // would prove nothing about it.
    ASSERT_GE(first.asked, 1);
    EXPECT_TRUE(added.ok) << added.ErrorText();
    AnotherRunAt same(1, another("same", "TEXT --field_length=8"));
    EXPECT_TRUE(Try("AddField", {table, "same", "TEXT", "--field_length=8"}, &same).Warned(12));
    // The other run makes taken a DOUBLE while this one wants TEXT, so the outcome is the error
    // and not the warning of the step before.
    AnotherRunAt other(1, another("taken", "DOUBLE"));
    EXPECT_EQ(Try("AddField", {table, "taken", "TEXT"}, &other).ErrorId(), 12);
    // Deleting and renaming fields takes another run's change of other fields as well.
    AnotherRunAt deleting(1, another("later", "LONG"));
    EXPECT_EQ(Try("DeleteField", {table, "mine"}, &deleting).ErrorText(), "");
    AnotherRunAt renaming(1, another("last", "LONG"));
    EXPECT_EQ(Try("AlterField", {table, "same", "renamed"}, &renaming).ErrorText(), "");
    // The other run's same stood between mine and taken; mine is gone, and same keeps its place
    // under its new name.
    EXPECT_EQ(FieldNames(table), "id,other,renamed,taken,later,last");
    EXPECT_EQ(ReadGrid(table, "id, other, later"), (Grid{{1, null, null}}));

    // Another run's change of the very field that this one alters is taken as it then is, as if this run came after
    // it; a field that it renamed is no longer there to be altered.
    const auto alter = [table](StringView arguments) {
        return [=] {
            const String call = Format("{} AlterField {} {} >other.log 2>&1", KESSALINE_COMMAND, table, arguments);
            ASSERT_EQ(std::system(call.c_str()), 0) << ReadFile("other.log");
        };
    };
    AnotherRunAt aliasing(1, alter("renamed --new_field_alias=Named"));
    // Only the name is given here, so the alias that the other run set in between has to survive
    // the renaming.
    EXPECT_EQ(Try("AlterField", {table, "renamed", "again"}, &aliasing).ErrorText(), "");
    const Field again = OpenTable(table)->GetFields()[OpenTable(table)->FieldIndex("again")];
    EXPECT_EQ(again.alias, "Named");
    AnotherRunAt moving(1, alter("again moved"));
    EXPECT_THAT(Try("AlterField", {table, "again", "--new_field_alias=Other"}, &moving).ErrorText(),
                testing::AllOf(testing::HasSubstr("There is no field again in " + table),
                               testing::HasSubstr("Another run deleted or renamed it")));
    EXPECT_EQ(FieldNames(table), "id,other,moved,taken,later,last");
    // A field that another run deleted is no longer there to be deleted, as after that run.
    AnotherRunAt deletingToo(1, [table] {
        const String call = Format("{} DeleteField {} later >other.log 2>&1", KESSALINE_COMMAND, table);
        ASSERT_EQ(std::system(call.c_str()), 0) << ReadFile("other.log");
    });
    // One of the two names vanishes meanwhile: later brings only a warning, and last must still be
    // deleted.
    const ToolResult deleted = Try("DeleteField", {table, "later;last"}, &deletingToo);
    EXPECT_TRUE(deleted.ok) << deleted.ErrorText();
    EXPECT_TRUE(deleted.Warned(728));
    EXPECT_EQ(FieldNames(table), "id,other,moved,taken");

    // The type of a field changes only while the table is empty, also where another run added rows meanwhile.
    const String empty = table + "_empty", source = table + "_source";
    MakeTable(empty, "n LONG", {});
    MakeTable(source, "n LONG", {{7}});
    // Capturing by reference is enough, since the callback runs within this scope.
    AnotherRunAt appending(1, [&] {
        const String call = Format("{} Append {} {} NO_TEST >other.log 2>&1", KESSALINE_COMMAND, source, empty);
        ASSERT_EQ(std::system(call.c_str()), 0) << ReadFile("other.log");
    });
    const ToolResult retyped = Try("AlterField", {empty, "n", "#", "#", "TEXT"}, &appending);
    ASSERT_GE(appending.asked, 1);
    EXPECT_EQ(retyped.ErrorId(), 1658) << retyped.Log();
    // The appended 7 is still a number, so the refusal came before any conversion.
    EXPECT_EQ(ReadColumn(empty, "n"), Values{7});
}

TEST_F(AddField, AFieldThatADatabaseNamesInLowerCaseIsSaidToBe) {
    const TestDatabase database;
    MakeTable("db.brv/t", "id LONG", {{1}});
    // The message depends on the name: NewOne and Renamed contain capitals and are reported, plain
    // does not and is not.
    EXPECT_THAT(Run("AddField", {"db.brv/t", "NewOne", "LONG"}).Log(),
                testing::HasSubstr("db.brv/t keeps the names of new columns in lower case, so other programs "
                                   "read the field NewOne as newone."));
    EXPECT_THAT(Run("AlterField", {"db.brv/t", "newone", "Renamed"}).Log(),
                testing::HasSubstr("so other programs read the field Renamed as renamed."));
    EXPECT_THAT(Run("AddField", {"db.brv/t", "plain", "LONG"}).Log(), testing::Not(testing::HasSubstr("lower case")));
    // The columns are joined by bars and a null is empty text, so 1, null and null read as "1||".
    EXPECT_EQ(database.Sql("SELECT id, renamed, plain FROM t"), "1||");
}

TEST_F(AddField, CorrectsTheNameAndWarnsOfAnUnknownDomain) {
    MakeTable("in_memory/t", "id LONG", {});
    const ToolResult result = Run("AddField", {"in_memory/t", "a b", "--field_domain=colours"});
    EXPECT_TRUE(result.Warned(304));
    EXPECT_THAT(result.Log(), testing::HasSubstr("no domain colours"));
    // The space in "a b" was turned into an underscore, but "a-b" is refused once a_b exists, and
    // the field list below shows a_b just once.
    EXPECT_EQ(Try("AddField", {"in_memory/t", "a-b"}).ErrorId(), 13);
    EXPECT_EQ(FieldNames("in_memory/t"), "id,a_b");
}

TEST_F(AddField, RefusesWhatTheTableCannotTake) {
    MakeTable("t.dbf", "id LONG", {{1}});
    // The table has only the field id, so ID collides with it by case alone. The name elevenbytes
    // is 11 bytes long, one more than a dBASE field name can hold.
    const std::pair<StringArray, int> cases[] = {
        {{"t.dbf", "1st"}, 310},
        {{"t.dbf", "elevenbytes"}, 313},
        {{"t.dbf", "ID", "TEXT"}, 12},
        {{"t.dbf", "x", "TXT"}, 800},
        {{"t.dbf", "x", "TEXT", "--field_length=long"}, 141},
        {{"t.dbf", "x", "DOUBLE", "1.5"}, 144},
        {{"t.dbf", "x", "BLOB"}, 1140},
    };
    for (const auto& [values, id] : cases)
        EXPECT_EQ(Try("AddField", values).ErrorId(), id) << Join(values, " ");
    // A text that is no whole number is refused with the rule of how one is written, as elsewhere.
    const StringArray sizes[] = {{"DOUBLE", "abc"}, {"DOUBLE", "#", "1,5"}, {"TEXT", "#", "#", "long"}};
    for (StringArray call : sizes) {
        call.insert(call.begin(), {"t.dbf", "x"});
        EXPECT_THAT(Try("AddField", call).ErrorText(), testing::HasSubstr("A whole number is written in digits"))
            << Join(call, " ");
    }
    // The refused calls share this one table, and none of them may leave a field behind.
    EXPECT_EQ(FieldNames("t.dbf"), "id");
}

TEST_F(AddField, OffersOnlyWhatAFileTableCanKeep) {
    for (String path : {"t.dbf", "t.csv", "t.gpkg/t"}) {
        MakeTable(path, "id LONG", {{1}});
        const ToolResult result = Run("AddField", {path, "name", "TEXT"});
        // Only t.gpkg/t ends in "/t", a table inside a container; the other two paths are files
        // that are themselves the table.
        const bool isFile = !path.ends_with("/t");
        EXPECT_EQ(result["field_alias"].enabled, !isFile) << path;
        EXPECT_EQ(result["field_is_nullable"].enabled, !isFile) << path;
        EXPECT_EQ(result["field_domain"].enabled, !isFile) << path;
    }
    EXPECT_EQ(Try("AddField", {"t.csv", "b", "BLOB"}).ErrorId(), 1140);
}

}  // namespace
}  // namespace kessaline
