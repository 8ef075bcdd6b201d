#include "host/data/read_ahead_cursor.h"

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "platform/directories.h"
#include "support/isolation.h"
#include "workspace_kinds.h"

namespace kessaline {
namespace {

/// More rows than a few batches hold, so that the reader runs ahead of the caller and has to wait for it.
constexpr int c_rows = 5000;

class ReadAheadCursorTest : public testing::Test {
protected:
    void SetUp() override { m_table = MakeFeatures("rows.gpkg/rows", Diagonal(c_rows)); }
    void TearDown() override {
        m_table.reset();
        CloseAllWorkspaces();
    }

    std::vector<ObjectId> IdsReadAhead(std::optional<int> stopAfter = {}) const {
        ReadAheadCursor cursor(m_table->Search());
        std::vector<ObjectId> ids;
        for (Row row; (!stopAfter || std::ssize(ids) < *stopAfter) && cursor.Next(row);)
            ids.push_back(row.oid);
        return ids;
    }

    Sandbox m_sandbox;
    TablePtr m_table;
};

TEST_F(ReadAheadCursorTest, GivesTheRowsOfTheCursorInItsOrder) {
    std::vector<ObjectId> expected;
    for (const Row& row : ReadRows(*m_table))
        expected.push_back(row.oid);
    EXPECT_EQ(IdsReadAhead(), expected);

    ReadAheadCursor cursor(m_table->Search());
    Row row;
    for (int i = 0; i < c_rows; ++i) {
        ASSERT_TRUE(cursor.Next(row));
        // Measured as it was read, it is the row that was given.
        ASSERT_EQ(cursor.BytesOfLast(), MemoryOf(row));
    }
    EXPECT_EQ(row.shape.Envelope().xMin, c_rows);
    EXPECT_FALSE(cursor.Next(row));
    EXPECT_FALSE(cursor.Next(row));
}

TEST_F(ReadAheadCursorTest, AFailedReadIsThrownAfterTheRowsBeforeIt) {
    for (const int nth : {1, 700, c_rows}) {
        const InjectedFault fault(DataOperation::Read, nth);
        ReadAheadCursor cursor(m_table->Search());
        int rows = 0;
        Row row;
        EXPECT_ANY_THROW(while (cursor.Next(row))++ rows);
        EXPECT_EQ(rows, nth - 1);
    }
}

TEST_F(ReadAheadCursorTest, AShapeWithAVertexAtNoUsablePositionIsRefusedAfterTheRowsBeforeIt) {
    // Lines long enough that their shapes are decoded on other threads, one of them, in the first batch or a later
    // one, with a vertex that another program wrote as NaN.
    constexpr double c_marked = 7777.25, c_nan = std::numeric_limits<double>::quiet_NaN();
    for (const int bad : {3, 2500}) {
        SCOPED_TRACE(bad);
        StringArray lines;
        for (int i = 1; i <= 3000; ++i) {
            String wkt = "LINESTRING (";
            for (int vertex = 0; vertex < 30; ++vertex)
                wkt += Format("{}{} {}", vertex ? ", " : "", i == bad && vertex == 20 ? c_marked : i + vertex, vertex);
            lines.push_back(wkt + ")");
        }
        const String file = Format("lines{}.gpkg", bad);
        MakeFeatures(file + "/lines", lines);
        CloseAllWorkspaces();
        String bytes = ReadFile(file);
        const StringView seen(reinterpret_cast<const char*>(&c_marked), sizeof c_marked);
        bytes.replace(bytes.rfind(seen), seen.size(), reinterpret_cast<const char*>(&c_nan), sizeof c_nan);
        ReplaceFile(file, bytes);

        ReadAheadCursor cursor(OpenTable(file + "/lines")->Search({.usableOf = String("lines")}));
        int rows = 0;
        Row row;
        try {
            while (cursor.Next(row))
                ++rows;
            ADD_FAILURE() << "read to the end";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), testing::HasSubstr(Format("The shape of feature {} of lines has a vertex at "
                                                                "(nan, 20), which is not a usable position.",
                                                                bad)));
        }
        EXPECT_EQ(rows, bad - 1);
        CloseAllWorkspaces();
    }
}

TEST_F(ReadAheadCursorTest, StoppingEarlyEndsTheReadingAndFreesTheTable) {
    EXPECT_EQ(IdsReadAhead(10).size(), 10);
    // Nothing reads it any longer, so its schema can change.
    AutoEditSession edit(m_table);
    edit.AddField({.name = "later", .type = FieldType::Integer});
    edit.Commit();
    EXPECT_EQ(IdsReadAhead().size(), c_rows);
}

}  // namespace
}  // namespace kessaline
