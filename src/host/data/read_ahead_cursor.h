#pragma once

#include "host/data/table.h"

namespace kessaline {

/// Reads a cursor's rows on a thread of its own, a few batches ahead of the caller, so that reading and decoding go on
/// while the caller works. The rows, their order and the failure of a read reach the caller as the cursor gives them:
/// a read that fails is thrown by the `Next` after the rows before it. Destroying it early stops the reading. What the
/// row given to `Next` held goes back to the reading thread, whose rows are read into again without making their
/// values anew.
///
/// The cursor, and the table that it reads, belong to the reading thread while this lives: the caller must not use
/// them, nor change the table, until `Next` has returned false or this is destroyed.
class ReadAheadCursor final : public Cursor {
public:
    explicit ReadAheadCursor(CursorPtr cursor);
    ~ReadAheadCursor() override;

    bool Next(Row& row) override;
    std::optional<size_t> BytesOfLast() const override;
    /// The reading thread's batch as it is, where the rows that `batch` held go back to it.
    bool NextBatch(Batch& batch) override;
    void GiveBack(std::vector<Row> rows) override;

private:
    struct Reader;
    std::unique_ptr<Reader> m_reader;
    std::vector<Row> m_batch;
    /// Of each row of the batch, as the reader measured it.
    std::vector<size_t> m_bytes;
    size_t m_next = 0;
};

}  // namespace kessaline
