/*
 * Writes small .gdb tables, changes them through an edit session and reads them back, to show that
 * growing a text or dropping a field leaves the other values intact. Rows go in through a
 * TableWriter and reach the table at its Commit; the edits follow the same pattern with an
 * AutoEditSession. Each test, or each case of the last one, works in a Sandbox of its own, so the
 * same table name can be used again.
 */
#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/field_checker.h"
#include "host/data/table_writer.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline {
namespace {

TEST(GdbUpdate, RowsSurviveGrowingToTheSizeOfAnotherRowsOldPlace) {
    constexpr ObjectId rows = 400;
    // Since 37 and 90 share no factor, any 90 successive ids give 90 different lengths. Row 1
    // starts with 37 + 1 = 38 characters and grows to 46, the length that row 45 had at first. The
    // letter differs between neighbouring rows, so a text read from another row's place shows up.
    const auto textOf = [](ObjectId id, int growth) {
        return String(id * 37 % 90 + growth, static_cast<char>('a' + id % 26));
    };
    const Sandbox sandbox;
    TableWriter writer("grow.gdb/t", {{{"text", FieldType::Text, 200}}});
    const int text = *writer.PositionOf(0);
    for (ObjectId id = 1; id <= rows; ++id) {
        Row row = writer.NewRow();
        row[text] = textOf(id, 1);
        writer.Insert(row);
    }
    writer.Commit();

    const TablePtr table = OpenTable("grow.gdb/t");
    AutoEditSession edit(table);
    for (ObjectId id = 1; id <= rows; ++id)
        edit.SetValue(id, text, textOf(id, 9));
    edit.Commit();

    // Counting matches gives one failure instead of up to 400, and a row that the cursor misses
    // lowers the count too.
    ObjectId intact = 0;
    const CursorPtr cursor = table->Search();
    for (Row row; cursor->Next(row);)
        intact += row[text] == textOf(row.oid, 9);
    EXPECT_EQ(intact, rows);
}

TEST(GdbUpdate, TakesEveryFieldNameThatItsCheckerGives) {
    const Sandbox sandbox;
    const Fields fields = FieldChecker(DataFormat::Gdb).Validate({{"desc"}, {"Date"}, {"as"}, {"ASC"}, {"select"}});
    // The match with a reserved word ignores case, while the name keeps its own.
    EXPECT_THAT(fields.Names(), testing::ElementsAre("desc_", "Date_", "as_", "ASC_", "select_"));
    TableWriter writer("names.gdb/t", {fields});  // a .gdb refuses the names as they were given
    writer.Commit();
    EXPECT_TRUE(OpenTable("names.gdb/t")->GetFields().Find("Date_"));
}

TEST(GdbUpdate, DeletingAFieldLeavesEarlyDatesAsTheyAre) {
    const Sandbox sandbox;
    // Both dates lie before 1970, the second by just two seconds, so they are negative when
    // counted from the Unix epoch.
    const std::vector<Variant> dates{*DateTime::Parse("1903-05-06"), *DateTime::Parse("1969-12-31 23:59:58")};
    TableWriter writer("old.gdb/t",
                       {{{"born", FieldType::Date}, {"gone", FieldType::Date}, {"died", FieldType::Date}}});
    // The first value is the place of the row's id. "gone" repeats the date of "born", so reading
    // "died" from the dropped field's place would give 1903 instead of 1969.
    writer.Insert({.values = {{}, dates[0], dates[0], dates[1]}});
    writer.Commit();

    const TablePtr table = OpenTable("old.gdb/t");
    AutoEditSession edit(table);
    edit.DeleteField(table->FieldIndex("gone"));
    edit.Commit();

    Row row;
    ASSERT_TRUE(table->Search()->Next(row));
    // With "gone" deleted, "died" moves from position 3 to 2.
    EXPECT_EQ((std::vector{row[1], row[2]}), dates);
}

TEST(GdbUpdate, DeletingFieldsInOneEditKeepsTheOtherFieldsValues) {
    struct Case {
        const char* name;
        FieldType kept;
        StringArray deleted;
        int rows = 1;
    };
    const String guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    const Case cases[] = {{"two fields beside GUIDs", FieldType::Guid, {"a_id", "b_id"}},
                          {"one field beside GUIDs", FieldType::Guid, {"a_id"}},
                          {"two fields beside texts", FieldType::Text, {"a_id", "b_id"}},
                          {"a field between texts", FieldType::Text, {"b_id", "a_key"}},
                          {"two fields of three rows", FieldType::Guid, {"a_id", "b_id"}, 3}};
    for (const auto& [name, kept, deleted, rowCount] : cases) {
        SCOPED_TRACE(name);
        const Sandbox sandbox;
        TableWriter writer("keys.gdb/t", {{{"a_id", FieldType::Integer},
                                           {"b_id", FieldType::Integer},
                                           {"a_key", kept, 38},
                                           {"b_key", kept, 38},
                                           {"c_key", kept, 38}}});
        for (int id = 1; id <= rowCount; ++id)
            writer.Insert({.values = {{}, id, id * 10, guid, guid, guid}});
        writer.Commit();

        const TablePtr table = OpenTable("keys.gdb/t");
        {
            AutoEditSession edit(table);
            // Positions are looked up by name just before each deletion, as a deletion shifts the
            // fields behind it.
            for (const String& field : deleted)
                edit.DeleteField(table->FieldIndex(field));
            edit.Commit();
        }
        // Reads through the table object that was edited, then through one opened by path after
        // the edit.
        for (const TablePtr& read : {table, OpenTable("keys.gdb/t")}) {
            std::vector<std::vector<Variant>> rows;
            const CursorPtr cursor = read->Search();
            for (Row row; cursor->Next(row);)
                rows.push_back(row.values);
            ASSERT_EQ(rows.size(), size_t(rowCount));
            for (const String field : {"a_id", "b_id", "a_key", "b_key", "c_key"}) {
                const std::optional<int> index = read->GetFields().Find(field);
                // A field must be missing exactly when it was deleted; the loop below then skips
                // it, as its index is empty.
                EXPECT_EQ(!index, std::ranges::count(deleted, field) == 1) << field;
                for (size_t i = 0; index && i < rows.size(); ++i) {
                    // Ids start at 1 and i at 0: for i = 2, a_id is 3 and b_id is 30.
                    const Variant expected = field.ends_with("_key") ? Variant(guid)
                                             : field == "a_id"       ? Variant(int(i) + 1)
                                                                     : Variant(int(i + 1) * 10);
                    EXPECT_EQ(rows[i][*index], expected) << field << " of row " << i + 1;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kessaline
