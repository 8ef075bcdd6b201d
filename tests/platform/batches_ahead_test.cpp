/*
 * Runs a BatchesAhead over sixty made-up batches and compares what it hands out with what it had
 * read by then. The read callback numbers the batches and the Next loop counts those whose first
 * row has come out, so the difference is what lies between them. Both counters are plain ints, so
 * the test relies on the callback not running while the loop body does.
 */
#include "platform/batches_ahead.h"

#include <vector>

#include <gtest/gtest.h>

namespace kessaline {
namespace {

struct Batch {
    std::vector<int> rows;
    size_t count = 0, bytes = 0;
    std::exception_ptr failure;
};

/// The bytes of the batch that is read `number`th: some large, most small.
size_t BytesOf(int number) {
    // Batches 1, 5, 9 and so on are large. Eleven in a row hold at least two of them, 960 bytes or
    // more, so with a bound of 500 the bytes stop the reading before the number of batches can.
    return number % 4 == 1 ? 300 : 40;
}

TEST(BatchesAhead, ReadsNoFurtherAheadThanTheBytesUnderWayAllowAndHandsOutEveryRowInOrder) {
    constexpr int c_batches = 60, c_rowsPerBatch = 5;
    constexpr size_t c_mostBytes = 500;
    for (const size_t mostBytes : {c_mostBytes, SIZE_MAX}) {
        int read = 0, taken = 0;
        size_t mostSeenAhead = 0, mostBatchesAhead = 0;
        BatchesAhead<Batch> batches(3, 12,
                                    {.read =
                                         [&](Batch& batch, bool& ended) {
                                             // The batches read and not yet handed out are those under way.
                                             size_t ahead = 0;
                                             for (int number = taken; number < read; ++number)
                                                 ahead += BytesOf(number);
                                             // Measured before the batch now being read is added,
                                             // so that one may pass the bound: batches 0 to 4 make
                                             // 460 bytes, and batch 5 may still come and bring
                                             // them to 760.
                                             mostSeenAhead = std::max(mostSeenAhead, ahead);
                                             mostBatchesAhead =
                                                 std::max(mostBatchesAhead, static_cast<size_t>(read - taken));
                                             batch.rows.resize(c_rowsPerBatch);
                                             for (int i = 0; i < c_rowsPerBatch; ++i)
                                                 batch.rows[i] = read * c_rowsPerBatch + i;
                                             batch.count = c_rowsPerBatch;
                                             batch.bytes = BytesOf(read);
                                             // Set along with the last batch, not after it: batch
                                             // 59 still carries rows 295 to 299, and they are
                                             // expected below.
                                             ended = ++read == c_batches;
                                         },
                                     .finish = [](Batch&) {},
                                     .worthHandingOn = [](const Batch&) { return true; },
                                     .bytes = [](const Batch& batch) { return batch.bytes; }},
                                    mostBytes);
        int row = -1, expected = 0;
        while (batches.Next(row)) {
            ASSERT_EQ(row, expected++);
            if (row % c_rowsPerBatch == 0)
                ++taken;
        }
        EXPECT_EQ(expected, c_batches * c_rowsPerBatch);
        if (mostBytes == c_mostBytes) {
            EXPECT_LT(mostSeenAhead, c_mostBytes);
        } else {
            // Unbounded by bytes, the number of batches bounds them alone.
            EXPECT_EQ(mostBatchesAhead, 11u);
        }
    }
}

}  // namespace
}  // namespace kessaline
