/*
 * Checks the order that Sort gives by reading a key column back from its output and comparing it
 * with a fixed list. The first test covers attribute fields, the second the shapes of four corner
 * points, and the third runs the same sorts along two routes and compares the stored tables as
 * well. The first two write one output name again and again, so overwriteOutputs must be on before
 * their loops.
 */
#include <algorithm>
#include <array>
#include <filesystem>

#include "host/data/catalog.h"
#include "platform/directories.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using Sort = ToolTest;

// Null counts as 0 or as empty text, and rows with equal keys stay in input order. By n, id 3 with
// -1 comes first, then ids 2 and 4 with null and 0, then ids 1 and 5 with 2. Naming n six times
// before id shows that a seventh field still decides ties: ids 4 and 2 change places.
TEST_F(Sort, OrdersByFieldsWithNullAsZeroAndKeepsTies) {
    MakeTable("in_memory/t", "id LONG, n DOUBLE, name TEXT, day DATE",
              {{1, 2, "b", "2020-01-01"},
               {2, null, "a", null},
               {3, -1, null, "1850-01-01"},
               {4, 0, "", "1950-01-01"},
               {5, 2, "a", null}});
    environment.overwriteOutputs = true;
    const std::pair<const char*, Values> cases[] = {
        {"n", {3, 2, 4, 1, 5}},
        {"n descending; name", {5, 1, 4, 2, 3}},
        {"name; id DESCENDING", {4, 3, 5, 2, 1}},
        {"day", {3, 2, 5, 4, 1}},
        {"n;n;n;n;n;n;id DESCENDING", {3, 4, 2, 5, 1}},
    };
    for (const auto& [fields, ids] : cases) {
        Run("Sort", {"in_memory/t", "in_memory/out", fields});
        EXPECT_EQ(ReadColumn("in_memory/out", "id"), ids) << fields;
    }
    // A bare name in a folder gets .dbf, and a field without a direction is reported as ASCENDING.
    // The table has no shapes, so the spatial method is disabled.
    const ToolResult result = Run("Sort", {"in_memory/t", "sorted", "n"});
    EXPECT_EQ(result.Output("out_dataset"), "sorted.dbf");
    EXPECT_EQ(result.Output("sort_field"), "n ASCENDING");
    EXPECT_FALSE(result["spatial_sort_method"].enabled);
    EXPECT_EQ(Try("Sort", {"in_memory/t", "in_memory/out", "nothing"}).ErrorId(), 728);
}

// UL takes the points at y 9 before those at y 1 and, within a row, x 1 before x 9. The default #
// starts at the upper right instead. DESCENDING turns the whole UL order round, from nw, ne, sw,
// se to se, sw, ne, nw.
TEST_F(Sort, OrdersShapesByEachMethod) {
    MakeFeatures("points.shp", "at TEXT",
                 {{"POINT (9 1)", "se"}, {"POINT (1 9)", "nw"}, {"POINT (1 1)", "sw"}, {"POINT (9 9)", "ne"}});
    environment.overwriteOutputs = true;
    const std::tuple<const char*, const char*, Values> cases[] = {
        {"Shape", "UL", {"nw", "ne", "sw", "se"}},    {"Shape", "#", {"ne", "nw", "se", "sw"}},
        {"Shape", "LL", {"sw", "se", "nw", "ne"}},    {"Shape", "LR", {"se", "sw", "ne", "nw"}},
        {"Shape", "PEANO", {"sw", "nw", "ne", "se"}}, {"shape DESCENDING", "UL", {"se", "sw", "ne", "nw"}},
    };
    for (const auto& [fields, method, order] : cases) {
        Run("Sort", {"points.shp", "in_memory/out", fields, method});
        EXPECT_EQ(ReadColumn("in_memory/out", "at"), order) << method;
    }

    // The extent ends at y 5, so only the two points at y 1 are left to sort.
    environment.Set("extent", "0 0 10 5");
    Run("Sort", {"points.shp", "in_memory/out", "Shape", "PEANO"});
    EXPECT_THAT(ReadColumn("in_memory/out", "@wkt"), testing::UnorderedElementsAre("POINT (1 1)", "POINT (9 1)"));
}

TEST_F(Sort, RowsSortedInOneStepOfTheStoreMatchRowsSortedOneByOne) {
    // The table itself is sorted by the store where it can; a layer with a where clause reads its rows one by one.
    // Texts of mixed case and accents, nulls beside zeros, empty texts and the date of serial 0, and ties.
    MakeTable("in.gpkg/t", "k LONG, name TEXT 12, n LONG, r DOUBLE, day DATE",
              {{1, "b", 2, 0.5, "2020-01-02 03:04:05.678"},
               {2, null, null, null, null},
               {3, "B", 0, -0.0, "1899-12-30"},
               {4, "", -3, 1e300, "1850-06-01"},
               {5, "\u00c5sa", 2, 0.5, "2020-01-02 03:04:05.678"},
               {6, "e", null, -2.25, null},
               {7, "\u00e9", 7, 0.0, "1999-12-31 23:59:59"},
               {8, "a", 0, null, "2000-01-01"},
               {9, "b", 2, 0.5, "2020-01-02 03:04:05.678"},
               {10, "Zed", -3, 3.0, "1899-12-30"}});
    // Dates without a time of day, as other programs declare them, and a page size that tells which way the rows
    // went: the one-step copy takes the source's.
    ReplaceFile("change.py",
                "import sqlite3\nc = sqlite3.connect('in.gpkg', isolation_level=None)\n"
                "c.execute('ALTER TABLE t ADD COLUMN born DATE')\n"
                "c.execute(\"UPDATE t SET born = CASE k % 4 WHEN 0 THEN '1899-12-30' WHEN 1 THEN '1800-01-01' "
                "WHEN 2 THEN '2024-02-29' END\")\n"
                "c.execute('PRAGMA page_size = 65536')\nc.execute('VACUUM')\n");
    // SQLite gives an existing file a new page size only when VACUUM rewrites it, and VACUUM
    // cannot run inside a transaction, hence the connection without an isolation level.
    ASSERT_EQ(std::system("python3 change.py"), 0);
    ForgetOpenWorkspaces();
    // The clause holds for all ten rows, so `each` yields the same rows as the table and differs
    // only in the route. `chosen` and `chosenEach` are the same pair for five selected ids.
    MakeLayer("each", "in.gpkg/t", "k > 0");
    MakeLayer("chosen", "in.gpkg/t").selection = IdSet({2, 3, 5, 6, 9});
    MakeLayer("chosenEach", "in.gpkg/t", "k > 0").selection = IdSet({2, 3, 5, 6, 9});
    // Texts go by character code: B and Zed come before a, and the accented names of ids 5 and 7
    // after e. By day, the nulls of ids 2 and 6 tie with 1899-12-30 of ids 3 and 10, which gives
    // 2, 3, 6, 10.
    const std::pair<const char*, Values> cases[] = {
        {"name", {2, 4, 3, 10, 8, 1, 9, 6, 5, 7}},
        {"name DESCENDING; n", {7, 5, 6, 1, 9, 8, 10, 3, 4, 2}},
        {"n; r DESCENDING", {4, 10, 2, 3, 8, 6, 1, 5, 9, 7}},
        {"day", {4, 2, 3, 6, 10, 7, 8, 1, 5, 9}},
        {"born DESCENDING; k DESCENDING", {10, 6, 2, 8, 7, 4, 3, 9, 5, 1}},
        {"r; name; day", {6, 2, 3, 8, 7, 1, 9, 5, 10, 4}},
    };
    environment.overwriteOutputs = true;
    for (const auto& [fields, ids] : cases) {
        SCOPED_TRACE(fields);
        // A database keeps the page size it was made with, so both files start anew for each case.
        for (const char* file : {"stored.gpkg", "each.gpkg"})
            std::filesystem::remove_all(sandbox / file);
        ForgetOpenWorkspaces();
        Run("Sort", {"in.gpkg/t", "stored.gpkg/s", fields});
        Run("Sort", {"each", "each.gpkg/s", fields});
        Run("Sort", {"chosen", "stored.gpkg/c", fields});
        Run("Sort", {"chosenEach", "each.gpkg/c", fields});
        EXPECT_EQ(ReadColumn("stored.gpkg/s", "k"), ids);
        Values chosen;
        // Filtering the full order keeps it: for name, the ids left are 2, 3, 9, 6, 5.
        std::ranges::copy_if(ids, std::back_inserter(chosen), [](const Variant& k) {
            return std::ranges::count(std::array{2, 3, 5, 6, 9}, k.Integer()) > 0;
        });
        EXPECT_EQ(ReadColumn("stored.gpkg/c", "k"), chosen);
        // To the byte, with the same ids, columns and entries in the contents.
        for (const char* table : {"s", "c"})
            EXPECT_EQ(StoredTable("stored.gpkg", table), StoredTable("each.gpkg", table));
        ReplaceFile("pages.py", "import sqlite3\nfor f in ('stored.gpkg', 'each.gpkg'):\n"
                                "    print(sqlite3.connect(f).execute('PRAGMA page_size').fetchone()[0])\n");
        ASSERT_EQ(std::system("python3 pages.py > pages.txt"), 0);
        EXPECT_EQ(ReadFile("pages.txt"), "65536\n8192\n");
    }
}

}  // namespace
}  // namespace kessaline
