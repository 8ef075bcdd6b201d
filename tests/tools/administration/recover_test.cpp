/*
 * Damages a file geodatabase on disk by cutting or removing a table's files, runs
 * RecoverFileGeodatabase on it and compares what was saved with values worked out from the row
 * number. The fixture writes one large table, points, and one small one, kept, so that the largest
 * file is the one to damage. Paths are relative to the current directory.
 */
#include <filesystem>

#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class RecoverFileGdb : public ToolTest {
protected:
    RecoverFileGdb() {
        Grid points;
        // Each value follows from i, so any saved row can be checked: row 10 is POINT (10 10),
        // name 10, 5.0 and 3.
        for (int i = 0; i < 3000; ++i)
            points.push_back({Format("POINT ({} {})", i, i), Format("name {}", i), i * 0.5, i % 7});
        MakeFeatures("damaged.gdb/points", "name TEXT 40, size DOUBLE, kind LONG", points);
        MakeTable("damaged.gdb/kept", "name TEXT 10", {{"a"}, {"b"}});
    }

    /// The file of the largest table.
    static fs::path LargestTable() {
        fs::path largest;
        for (const auto& file : fs::directory_iterator("damaged.gdb")) {
            // The test for an empty path comes first, because file_size throws for a path that
            // does not exist.
            if (file.path().extension() == ".gdbtable" &&
                (largest.empty() || file.file_size() > fs::file_size(largest)))
                largest = file.path();
        }
        return largest;
    }
};

TEST_F(RecoverFileGdb, SavesEachTableUpToItsFirstBadRow) {
    const fs::path table = LargestTable();
    fs::resize_file(table, fs::file_size(table) / 2);
    const ToolResult result = Run("RecoverFileGeodatabase", {"damaged.gdb", ".", "saved"});
    EXPECT_EQ(result.Output("out_file_gdb"), "./saved.gdb");
    const Grid rows = ReadGrid("saved.gdb/points", "@wkt, name, size, kind");
    const size_t saved = rows.size();
    // The rows lie in the order of their ids, with all their values, about as many in each half of the file.
    EXPECT_GT(saved, 1400);
    EXPECT_LE(saved, 1500);
    for (size_t i = 0; i < saved; ++i) {
        // The cast gives the integer type that the values are compared in, as i is unsigned here.
        const Values expected{Format("POINT ({} {})", i, i), Format("name {}", i), i * 0.5, int64_t(i % 7)};
        ASSERT_EQ(rows[i], expected) << "row " << i;
    }
    EXPECT_EQ(ReadColumn("saved.gdb/kept", "name"), (Values{"a", "b"}));
    EXPECT_THAT(result.Log(), testing::HasSubstr(Format("{} rows of", saved)));
}

TEST_F(RecoverFileGdb, PassesOverDeletedRowsAndStopsAtTheFirstBadOne) {
    MakeLayer("gone", "damaged.gdb/points", "kind = 3");
    Run("DeleteRows", {"gone"});
    // The rows keep their ids, the last kept 2999, so that the table has gaps.
    ASSERT_EQ(ReadColumn("damaged.gdb/points", "OBJECTID").back(), Variant(int64_t{2999}));
    const auto kept = [](size_t upTo) {
        Values names;
        for (size_t i = 0; i < upTo; ++i) {
            if (i % 7 != 3)
                names.push_back(Format("name {}", i));
        }
        return names;
    };
    // Has to run before the file is cut: with gaps but no damage, all kept rows come back.
    Run("RecoverFileGeodatabase", {"damaged.gdb", ".", "whole"});
    EXPECT_EQ(ReadColumn("whole.gdb/points", "name"), kept(3000));

    const fs::path table = LargestTable();
    fs::resize_file(table, fs::file_size(table) * 3 / 4);
    const ToolResult result = Run("RecoverFileGeodatabase", {"damaged.gdb", ".", "saved"});
    const Values saved = ReadColumn("saved.gdb/points", "name");
    ASSERT_GT(saved.size(), 1000);
    // Also keeps the iterator range below within the expected names.
    ASSERT_LT(saved.size(), kept(3000).size());
    const Values all = kept(3000);
    EXPECT_EQ(saved, Values(all.begin(), all.begin() + std::ssize(saved)));
    EXPECT_THAT(result.Log(), testing::HasSubstr(Format("{} rows of", saved.size())));
}

TEST_F(RecoverFileGdb, GuessesAMissingRowIndex) {
    const fs::path table = LargestTable();
    // Works on a copy, since replace_extension changes the path it is called on.
    fs::remove(fs::path(table).replace_extension(".gdbtablx"));
    Run("RecoverFileGeodatabase", {"damaged.gdb", ".", "saved"});
    EXPECT_EQ(ReadColumn("saved.gdb/points", "name").size(), 3000);
}

TEST_F(RecoverFileGdb, RefusesWhatIsNoGeodatabaseAndLeavesNoOutput) {
    MakeFeatures("city.gpkg/points", "", {{"POINT (1 2)"}});
    EXPECT_EQ(Try("RecoverFileGeodatabase", {"city.gpkg", ".", "saved"}).ErrorId(), 152);
    fs::create_directory("fake.gdb");
    // An empty folder with the right extension has to fail with some error id, whichever it is.
    EXPECT_NE(Try("RecoverFileGeodatabase", {"fake.gdb", ".", "saved"}).ErrorId(), -1);
    EXPECT_FALSE(fs::exists("saved.gdb"));
}

}  // namespace
}  // namespace kessaline
