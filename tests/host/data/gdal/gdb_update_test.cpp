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

}  // namespace
}  // namespace kessaline
