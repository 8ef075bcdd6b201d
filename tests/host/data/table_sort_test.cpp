/*
 * Checks `SortRows` against `std::stable_sort` on the same generated rows, under memory limits
 * from one byte to a gigabyte, and checks that a poll which throws ends the sort. The rows pass
 * through a `RowFile`, which serves as the cursor that is sorted.
 */
#include "host/data/table_sort.h"

#include <random>

#include "host/data/row_file.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline {
namespace {

std::vector<Row> RandomRows() {
    // The values mix types on purpose. 2^60 and 2^60 + 1 are the same number once turned into
    // doubles, so an order that compared them that way would take them as equal.
    const std::vector<Variant> values = {{},
                                         -3,
                                         0,
                                         -0.0,
                                         2,
                                         2.0,
                                         2.5,
                                         int64_t{1} << 60,
                                         (int64_t{1} << 60) + 1,
                                         "",
                                         "a long text 1",
                                         "a long text 2",
                                         "é",
                                         DateTime::FromMilliseconds(-5),
                                         DateTime::FromMilliseconds(7),
                                         Blob{1, 2}};
    const std::vector<Geometry> shapes = {
        {},
        FromWkt("MULTIPOINT M (1 2 3, 4 5 6)"),
        FromWkt("TIN Z (((0 0 0, 0 1 1, 1 0 1, 0 0 0)))"),
        FromWkt("MULTICURVE Z ((5 5 1, 6 6 2), CIRCULARSTRING (0 0 0, 1 1 0, 2 0 0))")};
    // The seed is fixed, so every call gives the same rows, and the expected order and the sorted
    // input can come from separate calls. The second value is one of the first four only: 700 rows
    // over at most 16 * 4 pairs leave many ties, which only the order of input settles.
    std::mt19937 random(1);
    std::vector<Row> rows;
    for (int oid = 0; oid < 700; ++oid)
        rows.push_back({oid, {values[random() % values.size()], values[random() % 4]}, shapes[oid % shapes.size()]});
    return rows;
}

std::unique_ptr<RowFile> CursorOver(const std::vector<Row>& rows) {
    auto file = std::make_unique<RowFile>();
    for (const Row& row : rows)
        file->Write(row);
    // The rows have been written up to the end, so reading has to start again from the first.
    file->Rewind();
    return file;
}

TEST(TableSort, IsAStableSortWhateverTheMemory) {
    for (const bool descending : {false, true}) {
        std::vector<Row> expected = RandomRows();
        // The first key goes either way, the second always descends, and rows equal in both keep
        // their order.
        std::ranges::stable_sort(expected, [&](const Row& a, const Row& b) {
            return a[0] != b[0] ? (a[0] < b[0]) != descending : a[1] > b[1];
        });
        for (const size_t memory : {size_t{1}, size_t{20'000}, size_t{1} << 30}) {
            // The input cursor is a temporary that is gone once this statement ends, so the sorted
            // cursor must not read from it later.
            const CursorPtr sorted =
                SortRows(*CursorOver(RandomRows()), {{0, descending}, {1, true}}, {.memoryLimit = memory});
            Row row;
            for (const Row& wanted : expected) {
                ASSERT_TRUE(sorted->Next(row));
                // The oid is compared too, which shows when tied rows have changed places.
                ASSERT_EQ(std::tie(row.oid, row.values, row.shape), std::tie(wanted.oid, wanted.values, wanted.shape));
            }
            EXPECT_FALSE(sorted->Next(row));
        }
    }
}

TEST(TableSort, CanBeCancelled) {
    const SortOptions options{.poll = [] { throw Error::Cancelled(); }};
    EXPECT_EQ(FailureOf([&] { SortRows(*CursorOver(RandomRows()), {{0}}, options); }).text, Error::Cancelled().what());
}

}  // namespace
}  // namespace kessaline
