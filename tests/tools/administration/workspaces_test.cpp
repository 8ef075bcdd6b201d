/*
 * Runs the tools that make file geodatabases, folders and a workspace with an info folder, and
 * checks the resulting names, the refusals and what becomes of content already there. The switch
 * `environment.overwriteOutputs` is turned on and off within a test, so a run depends on the value
 * set last and on what earlier runs left in the folder.
 */
#include <filesystem>

#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

using Workspaces = ToolTest;

TEST_F(Workspaces, AGeodatabaseIsNamedWithItsExtensionOnce) {
    for (const char* name : {"survey", "survey.gdb", "SURVEY.GDB"}) {
        environment.overwriteOutputs = true;
        const ToolResult made = Run("CreateFileGDB", {".", name});
        // The name keeps its case and just the extension becomes lower case: SURVEY.GDB gives
        // ./SURVEY.gdb.
        EXPECT_EQ(made.Output("out_file_gdb"), name == StringView("SURVEY.GDB") ? "./SURVEY.gdb" : "./survey.gdb");
        EXPECT_FALSE(made.Warned(1731)) << name;
        // Clears the folder for the next name, so that no run has an earlier result to replace.
        fs::remove_all(made.Output("out_file_gdb"));
    }
    // A name of another extension has it replaced, and says so.
    const ToolResult other = Run("CreateFileGDB", {".", "survey.gpkg"});
    EXPECT_EQ(other.Output("out_file_gdb"), "./survey.gdb");
    EXPECT_THAT(other.Log(), testing::HasSubstr("The name survey.gpkg ends in .gpkg, which is no extension of a file "
                                                "geodatabase: it is made as survey.gdb."));
    EXPECT_TRUE(ListChildren("survey.gdb").empty());
    MakeTable("survey.gdb/kept", "name TEXT", {{"a"}});
    environment.overwriteOutputs = false;
    EXPECT_EQ(Try("CreateFileGDB", {".", "survey"}).ErrorId(), 258);
    EXPECT_EQ(ReadColumn("survey.gdb/kept", "name"), Values{"a"});

    // A replaced geodatabase goes only when the new one is whole, and leaves nothing hidden behind.
    environment.overwriteOutputs = true;
    EXPECT_TRUE(Run("CreateFileGDB", {".", "survey"}).Warned(258));
    EXPECT_TRUE(ListChildren("survey.gdb").empty());
    // One entry, survey.gdb, may be left in the folder; a temporary copy beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(Workspaces, RefusesWhatCannotHoldAWorkspace) {
    Run("CreateFileGDB", {".", "city"});
    const std::pair<StringArray, int> cases[] = {
        {{"city.gdb", "inner"}, 792},
        {{".", "a/b"}, 354},
        {{".", "x", "10.0"}, 800},
        {{"missing", "x"}, 732},
    };
    for (const auto& [values, id] : cases)
        EXPECT_EQ(Try("CreateFileGDB", values).ErrorId(), id) << values[0] << ' ' << values[1];
    // The run with the name x and a version that is not accepted must be refused before it creates
    // anything.
    EXPECT_FALSE(fs::exists("x.gdb"));
}

TEST_F(Workspaces, AFolderWithContentIsLeftAsItIs) {
    // A file of that name is no folder to replace.
    ReplaceFile("notes", "kept");
    EXPECT_FALSE(Try("CreateFolder", {".", "notes"}).ok);
    environment.overwriteOutputs = true;
    const ToolResult refused = Try("CreateFolder", {".", "notes"});
    EXPECT_EQ(refused.ErrorId(), 210);
    EXPECT_FALSE(refused.Warned(258)) << "it is not replaced";
    EXPECT_EQ(ReadFile("notes"), "kept");
    environment.overwriteOutputs = false;

    EXPECT_EQ(Run("CreateFolder", {".", "exports"}).Output("out_folder"), "./exports");
    ReplaceFile("exports/kept.txt", "kept");
    environment.overwriteOutputs = true;
    // Overwriting does not empty a folder that exists: the run succeeds and the file in it stays.
    Run("CreateFolder", {".", "exports"});
    EXPECT_EQ(ReadFile("exports/kept.txt"), "kept");

    Run("CreateQuellonWorkspace", {"exports", "coverages"});
    EXPECT_TRUE(fs::is_regular_file("exports/coverages/info/arc.dir"));
    EXPECT_EQ(fs::file_size("exports/coverages/info/arc.dir"), 0);
}

}  // namespace
}  // namespace kessaline
