#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/table_writer.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline {
namespace {

TEST(GdbUpdate, RowsSurviveGrowingToTheSizeOfAnotherRowsOldPlace) {
    constexpr ObjectId rows = 400;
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

    ObjectId intact = 0;
    const CursorPtr cursor = table->Search();
    for (Row row; cursor->Next(row);)
        intact += row[text] == textOf(row.oid, 9);
    EXPECT_EQ(intact, rows);
}

TEST(GdbUpdate, DeletingAFieldLeavesEarlyDatesAsTheyAre) {
    const Sandbox sandbox;
    const std::vector<Variant> dates{*DateTime::Parse("1903-05-06"), *DateTime::Parse("1969-12-31 23:59:58")};
    TableWriter writer("old.gdb/t",
                       {{{"born", FieldType::Date}, {"gone", FieldType::Date}, {"died", FieldType::Date}}});
    writer.Insert({.values = {{}, dates[0], dates[0], dates[1]}});
    writer.Commit();

    const TablePtr table = OpenTable("old.gdb/t");
    AutoEditSession edit(table);
    edit.DeleteField(table->FieldIndex("gone"));
    edit.Commit();

    Row row;
    ASSERT_TRUE(table->Search()->Next(row));
    EXPECT_EQ((std::vector{row[1], row[2]}), dates);
}

}  // namespace
}  // namespace kessaline
