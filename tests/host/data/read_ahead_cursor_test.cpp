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
    for (const int nth : {1, 700, c_rows}) {
        const InjectedFault fault(DataOperation::Read, nth);
        ReadAheadCursor cursor(m_table->Search());
        size_t rows = 0;
        Cursor::Batch batch;
        EXPECT_ANY_THROW(while (cursor.NextBatch(batch)) rows += batch.rows.size());
        EXPECT_EQ(rows, nth - 1);
    }
}

TEST_F(ReadAheadCursorTest, BatchesHoldTheRowsOfNextInTheirOrderMeasured) {
    // Read ahead from a .gpkg, whose batches go as they are, and from a cursor read row by row; some rows taken by
    // `Next` first, the rest of their batch coming whole. Some batches are given back as soon as they are gone
    // through, as a run gives them back once they are written, and read into again: their rows hold the values of
    // the rows read into them, not of those before.
    MakeFeatures("rows.shp", Diagonal(c_rows));
    const auto text = [](const Row& row) {
        String values;
        for (const Variant& value : row.values)
            values += value.ToText() + ";";
        return Format("{} {} {}", row.oid, values, row.shape.Envelope().xMin);
    };
    for (const String path : {"rows.gpkg/rows", "rows.shp"}) {
        StringArray expected;
        for (const Row& row : ReadRows(*OpenTable(path)))
            expected.push_back(text(row));
        ASSERT_EQ(expected.size(), c_rows);
        for (const int first : {0, 1, 300}) {
            SCOPED_TRACE(path + " " + std::to_string(first));
            ReadAheadCursor cursor(OpenTable(path)->Search());
            StringArray rows;
            for (Row row; std::ssize(rows) < first && cursor.Next(row);)
                rows.push_back(text(row));
            Cursor::Batch batch;
            for (int taken = 0; cursor.NextBatch(batch); ++taken) {
                ASSERT_FALSE(batch.rows.empty());
                ASSERT_EQ(batch.bytes.size(), batch.rows.size());
                for (size_t i = 0; i < batch.rows.size(); ++i) {
                    rows.push_back(text(batch.rows[i]));
                    ASSERT_EQ(batch.bytes[i], MemoryOf(batch.rows[i]));
                }
                if (taken % 3 != 2) {
                    cursor.GiveBack(std::move(batch.rows));
                    batch.rows.clear();
                } else {
                    // Read into again with the next, as a run gives it back.
                    batch.rows[0].values.clear();
                }
            }
            EXPECT_TRUE(batch.rows.empty());
            EXPECT_FALSE(cursor.NextBatch(batch));
            // Given back after the end, they are let go of.
            cursor.GiveBack(std::vector<Row>(3));
            EXPECT_EQ(rows, expected);
        }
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
