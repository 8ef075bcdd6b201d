/*
 * Runs the ExtractPackage tool on packages built in the working folder and checks the tree it
 * leaves behind. A fixture makes a small road table; the tests then build packages through
 * PackageWriter, through the PackageLayer tool or entry by entry with MakeZip, and unpack them.
 * Run is used where the tool has to succeed, and Try where the test goes on to look at the
 * failure. The refusal tests check two things together: the error that is reported, and that the
 * output folder is missing or as it was before.
 */
#include <zip.h>

#include "host/data/catalog.h"
#include "host/data/files/zip_maker.h"
#include "host/data/package/package.h"
#include "host/data/table.h"
#include "platform/directories.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class ExtractPackage : public ToolTest {
protected:
    ExtractPackage() {
        fs::create_directory("source");
        // The two rows differ in both name and lanes, so a grid read back from an unpacked copy
        // shows lost, swapped or mixed up rows.
        MakeFeatures("source/roads.gpkg/roads", "name TEXT 12, lanes SHORT",
                     {{"LINESTRING (0 0, 10 0)", "Ring Road", 4}, {"LINESTRING (0 5, 10 5)", "Mill Lane", 1}});
    }

    /// A layer package of the roads: commondata/, a version folder with a note in it, and the manifest.
    static void MakeLayerPackage(const String& path, StringView type = "Layer Package") {
        // Files are first laid out under Stage(), then AddTree takes a staged folder into the
        // package under the name given first, and Commit comes last with the manifest's values. A
        // file that lies in the stage but under no added folder is not asked for by this code.
        PackageWriter writer(path);
        fs::create_directories(writer.Stage() / "v104");
        ReplaceFile(writer.Stage() / "v104" / "roads.txt", "the roads of the town");
        fs::copy("source/roads.gpkg", writer.Stage() / "roads.gpkg");
        writer.AddTree("v104", writer.Stage() / "v104", true);
        fs::create_directories(writer.Stage() / "commondata");
        // The geopackage has to be inside commondata before AddTree takes that folder, or the
        // package would have no commondata/roads.gpkg.
        fs::rename(writer.Stage() / "roads.gpkg", writer.Stage() / "commondata" / "roads.gpkg");
        writer.AddTree("commondata", writer.Stage() / "commondata", true);
        writer.Commit({.kind = "layer", .type = String(type), .summary = "Roads"});
    }

    /// The files under a folder, by their paths within it.
    static std::set<String> FilesIn(const fs::path& folder) {
        // The set makes the order of the directory walk irrelevant when two trees are compared.
        std::set<String> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            // Folders are passed over, so an empty folder does not show in the result; a test that
            // cares about one has to ask for it by name.
            if (entry.is_regular_file())
                files.insert(fs::relative(entry.path(), folder).generic_string());
        }
        return files;
    }
};

TEST_F(ExtractPackage, GivesTheTreeThatUnzipGivesButTheManifest) {
    MakeLayerPackage("roads.lpk");
    const ToolResult extracted = Run("ExtractPackage", {"roads.lpk", "out"});
    // The folder was given as a relative path, and the tool reports it as an absolute one.
    EXPECT_EQ(extracted.Output("output_folder"), fs::absolute("out").string());
    // The sets have to be equal, so an extra file fails the test just as a missing one does.
    EXPECT_EQ(FilesIn("out"), (std::set<String>{"commondata/roads.gpkg", "v104/roads.txt"}));
    // FilesIn would not show an empty kavoinfo folder, hence this check of the folder itself.
    EXPECT_FALSE(fs::exists("out/kavoinfo"));
    EXPECT_EQ(ReadGrid("out/commondata/roads.gpkg/roads", "name, lanes"),
              ReadGrid("source/roads.gpkg/roads", "name, lanes"));
    // Python's zip reader finds the same files in the package, and the manifest.
    ASSERT_EQ(std::system("python3 -c \"import zipfile, sys; n = set(zipfile.ZipFile('roads.lpk').namelist()); "
                          "sys.exit(0 if {'kavoinfo/manifest.json', 'commondata/roads.gpkg', 'v104/roads.txt'} <= n "
                          "else 1)\""),
              0);
}

TEST_F(ExtractPackage, UnpacksALargeFileAsOtherReadersDoAndRefusesItDamaged) {
    // Several pieces of a file are packed and unpacked at once.
    String notes;
    // Each row carries its own number, so a piece put in the wrong place changes the text: row 1
    // holds 7919, and row 13 holds 2944, which is 102947 less 100003. The largest product, 149999
    // * 7919, is about 1.19 billion and still fits an int. The whole comes to more than 3 MB.
    for (int i = 0; i < 150'000; ++i)
        notes += Format("row {} holds {}\n", i, (i * 7919) % 100'003);
    ReplaceFile("notes.txt", notes);
    Run("PackageLayer", {"source/roads.gpkg/roads", "roads.lpk", "--additional_files=notes.txt"});
    Run("ExtractPackage", {"roads.lpk", "out"});
    EXPECT_EQ(ReadFile("out/commondata/userdata/notes.txt"), notes);
    ASSERT_EQ(std::system("python3 -c \"import zipfile; zipfile.ZipFile('roads.lpk').extractall('python')\""), 0);
    const std::set<String> files = FilesIn("out");
    // Python unpacks the manifest like any other entry, while the tool keeps it out of the folder,
    // hence the one file less.
    EXPECT_EQ(files.size(), FilesIn("python").size() - 1) << "All but the manifest";
    for (const String& file : files)
        EXPECT_EQ(ReadFile("out/" + file), ReadFile("python/" + file)) << file;

    // A byte changed amid the file's packed bytes leaves no output.
    String package = ReadFile("roads.lpk");
    // The first match is the name in the file's local header, since a zip archive repeats its
    // names in the directory at its end.
    const size_t name = package.find("commondata/userdata/notes.txt");
    ASSERT_NE(name, String::npos);
    // In a local header the packed size starts at byte 18 and the name at byte 30, so the size
    // lies 12 bytes before the name, lowest byte first. Three of its four bytes are enough below
    // 16 MiB. The casts keep a byte above 127 from being read as negative. The name is 29
    // characters long, so name + 29 + packedSize / 2 falls amid the packed data, and the XOR with
    // 0x21 is sure to change the byte there without moving any other.
    const size_t packedSize = static_cast<unsigned char>(package[name - 12]) |
                              static_cast<unsigned char>(package[name - 11]) << 8 |
                              static_cast<unsigned char>(package[name - 10]) << 16;
    package[name + 29 + packedSize / 2] ^= 0x21;
    ReplaceFile("damaged.lpk", package);
    const ToolResult refused = Try("ExtractPackage", {"damaged.lpk", "again"});
    EXPECT_NE(refused.status, S_OK);
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("damaged"));
    // The other entries of the package are undamaged, yet none of them may appear: one bad entry
    // holds back the whole folder.
    EXPECT_FALSE(fs::exists("again"));
}

TEST_F(ExtractPackage, MergesIntoAnExistingFolder) {
    MakeLayerPackage("roads.lpk");
    // One file stands at a path that the package also has, and one at a path that it lacks, so the
    // run has to replace the first and pass over the second.
    fs::create_directories("out/v104");
    ReplaceFile("out/v104/roads.txt", "an older note");
    ReplaceFile("out/mine.txt", "the user's own");
    Run("ExtractPackage", {"roads.lpk", "out"});
    EXPECT_EQ(ReadFile("out/v104/roads.txt"), "the roads of the town") << "A file of the package replaces its namesake";
    EXPECT_EQ(ReadFile("out/mine.txt"), "the user's own") << "Nothing else in the folder goes";
    EXPECT_TRUE(fs::exists("out/commondata/roads.gpkg"));
}

TEST_F(ExtractPackage, RebuildsTheTablesOfASchemaPackage) {
    const TablePtr roads = OpenTable("source/roads.gpkg/roads");
    {
        // The block ends the writer's life before the tool opens the package.
        PackageWriter writer("schema.lpk");
        fs::create_directories(writer.Stage() / "v104");
        // A layer table carries the fields and the geometry type but no rows. It is all that this
        // package holds, so default.gdb has to be made from it during extraction.
        WriteLayerTable(writer.Stage() / "v104" / "roads.lut",
                        {.name = "roads", .schema = roads->Schema(), .domains = {}});
        writer.AddTree("v104", writer.Stage() / "v104", true);
        writer.Commit({.kind = "schema", .type = "Schema Package"});
    }
    // A layer table that was in the folder before is not the package's, and stays as it is.
    fs::create_directories("out/old");
    // The text is no layer table. A default.gdb beside it would mean that the tool had searched
    // the whole output folder and not just what it had unpacked.
    ReplaceFile("out/old/old.lut", "not read");
    const ToolResult extracted = Run("ExtractPackage", {"schema.lpk", "out"});
    EXPECT_EQ(FieldNames("out/v104/default.gdb/roads"), FieldNames("source/roads.gpkg/roads"));
    EXPECT_EQ(Describe("out/v104/default.gdb/roads")->schema.geometry.type, GeometryType::Polyline);
    EXPECT_TRUE(ReadGrid("out/v104/default.gdb/roads", "name").empty());
    EXPECT_FALSE(fs::exists("out/old/default.gdb"));

    // A table's name from a package never leads the table out of the geodatabase.
    for (const char* name : {"../../escaped", "/tmp/escaped", "..", "a\\..\\escaped"}) {
        // Each name tries another way out: steps to the parent, an absolute path, the bare parent,
        // and backslashes as separators.
        SCOPED_TRACE(name);
        {
            PackageWriter writer("hostile.lpk");
            fs::create_directories(writer.Stage() / "v105");
            WriteLayerTable(writer.Stage() / "v105" / "roads.lut", {.name = name, .schema = roads->Schema()});
            writer.AddTree("v105", writer.Stage() / "v105", true);
            writer.Commit({.kind = "schema", .type = "Schema Package"});
        }
        const ToolResult refused = Try("ExtractPackage", {"hostile.lpk", "hostile"});
        EXPECT_EQ(refused.ErrorId(), 1124) << refused.Log();
        EXPECT_FALSE(fs::exists("hostile")) << "Refused before anything is written";
        EXPECT_FALSE(fs::exists("escaped"));
        EXPECT_FALSE(fs::exists("/tmp/escaped"));
    }
    // The refused runs have not touched the geodatabase made by the first extraction.
    EXPECT_EQ(FieldNames("out/v104/default.gdb/roads"), FieldNames("source/roads.gpkg/roads"));

    // The tables join a geodatabase that is there, and one that cannot be made leaves the folder as it was.
    fs::create_directories("again/v104");
    MakeFeatures("again/v104/default.gdb/other", "n LONG", {{"POINT (0 0)", 1}});
    Run("ExtractPackage", {"schema.lpk", "again"});
    EXPECT_EQ(FieldNames("again/v104/default.gdb/roads"), FieldNames("source/roads.gpkg/roads"));
    EXPECT_EQ(ReadGrid("again/v104/default.gdb/other", "n"), (Grid{{1}}));
    fs::create_directories("blocked/v104");
    // A plain file under the geodatabase's name keeps the geodatabase from being made there.
    ReplaceFile("blocked/v104/default.gdb", "a file in the way");
    const ToolResult blocked = Try("ExtractPackage", {"schema.lpk", "blocked"});
    EXPECT_EQ(blocked.ErrorId(), 1124) << blocked.Log();
    // Nothing stands in the way of roads.lut itself, so its absence shows that files and tables
    // arrive together or not at all.
    EXPECT_FALSE(fs::exists("blocked/v104/roads.lut")) << "A failed run leaves nothing";
    EXPECT_EQ(ReadFile("blocked/v104/default.gdb"), "a file in the way");
}

TEST_F(ExtractPackage, RefusesWhatIsNotASafePackage) {
    MakeZip("climbs.lpk", {{"kavoinfo/manifest.json", R"({"kind": "layer"})"}, {"../outside.txt", "x"}});
    MakeZip("absolute.lpk", {{"kavoinfo/manifest.json", R"({"kind": "layer"})"}, {"/tmp/outside.txt", "x"}});
    // The third value is the Unix mode: octal 0120000 marks a symbolic link, whose content is the
    // path it points to.
    MakeZip("link.lpk", {{"kavoinfo/manifest.json", R"({"kind": "layer"})"}, {"a", "/etc/passwd", 0120000}});
    // The names differ as text, but a.txt and ./a.txt lead to the same file, so one would
    // overwrite the other.
    MakeZip("twice.lpk", {{"kavoinfo/manifest.json", R"({"kind": "layer"})"}, {"a.txt", "one"}, {"./a.txt", "two"}});
    MakeZip("plain.lpk", {{"a.txt", "no manifest"}});
    MakeZip("broken.lpk", {{"kavoinfo/manifest.json", "{not json"}});
    ReplaceFile("text.lpk", "not a zip at all");
    {
        // An entry that unpacks to more than its header claims.
        MakeZip("oversize.lpk", {{"kavoinfo/manifest.json", R"({"kind": "layer"})"}, {"big.txt", String(5000, 'a')}});
        // In a zip archive the unpacked size is at byte 22 of a local header and at byte 24 of a
        // directory record. Both have to tell the same tale, so big.txt is declared as 50 bytes in
        // each while it unpacks to 5000.
        PatchHeaders("oversize.lpk", 22, 24, 5000, 50);
    }
    // 1116 stands for archives with a readable manifest but an entry that is refused; 1119 for
    // those from which no manifest can be read, be it absent, malformed or not in an archive at
    // all.
    const std::pair<const char*, int> cases[] = {
        {"climbs.lpk", 1116},   {"absolute.lpk", 1116}, {"link.lpk", 1116},   {"twice.lpk", 1116},
        {"oversize.lpk", 1116}, {"plain.lpk", 1119},    {"broken.lpk", 1119}, {"text.lpk", 1119},
    };
    // The pattern has to match the whole text, so nothing may follow the last sentence.
    EXPECT_THAT(Try("ExtractPackage", {"climbs.lpk", "out"}).ErrorText(),
                testing::MatchesRegex(".*climbs.lpk is refused, because it cannot be unpacked safely: the entry "
                                      "../outside.txt climbs out of its folder. Nothing of it was unpacked. Ask its "
                                      "sender for a package made anew."))
        << "The reason is said once";
    // Two full stops in a row would show that a sentence was closed twice when the message was put
    // together.
    EXPECT_THAT(Try("ExtractPackage", {"text.lpk", "out"}).ErrorText(), testing::Not(testing::HasSubstr("..")));
    // A package cut short in its download is told from a file that is no archive, in words of our own.
    MakeLayerPackage("whole.lpk");
    // The first 300 bytes keep the start of the archive, by which it is known as a zip, and lose
    // the directory at its end.
    ReplaceFile("cut.lpk", ReadFile("whole.lpk").substr(0, 300));
    EXPECT_THAT(Try("ExtractPackage", {"cut.lpk", "out"}).ErrorText(),
                testing::HasSubstr("It is a zip archive cut short: the list of its entries, which ends it, is missing. "
                                   "Copy or download it again."));
    EXPECT_THAT(Try("ExtractPackage", {"cut.lpk", "out"}).ErrorText(), testing::Not(testing::HasSubstr("Not a zip")));
    for (const auto& [package, id] : cases) {
        EXPECT_EQ(Try("ExtractPackage", {package, "out"}).ErrorId(), id) << package;
        EXPECT_FALSE(fs::exists("out")) << package;
        // Seen from out, ../outside.txt would land here in the working folder.
        EXPECT_FALSE(fs::exists("outside.txt")) << package;
    }
    // The iterator leaves out the entries . and .. themselves, so a name with a leading dot is
    // something that a run left behind.
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "A private folder stays: " << entry.path();
}

TEST_F(ExtractPackage, FollowsNoLinkInTheOutputFolder) {
    MakeLayerPackage("roads.lpk");
    fs::create_directories("out");
    fs::create_directories("elsewhere");
    // Writing through this link would put the package's roads.gpkg into elsewhere, which therefore
    // has to stay empty.
    fs::create_directory_symlink(fs::absolute("elsewhere"), "out/commondata");
    ReplaceFile("out/v104", "a file where the package has a folder");
    const ToolResult refused = Try("ExtractPackage", {"roads.lpk", "out"});
    EXPECT_EQ(refused.ErrorId(), 1124);
    EXPECT_TRUE(fs::is_empty("elsewhere"));
    EXPECT_EQ(ReadFile("out/v104"), "a file where the package has a folder");

    // The path of a folder so deep is said to be long.
    fs::remove("out/commondata");
    // Removing the link above leaves its target alone, so the same obstacle can be set up again in
    // a deeper folder. The file out/v104 is no longer in the way, because the output is now the
    // folder of 100 letters below out.
    const String deep = "out/" + String(100, 'd');
    fs::create_directories(deep);
    fs::create_directory_symlink(fs::absolute("elsewhere"), deep + "/commondata");
    const ToolResult deepRefused = Try("ExtractPackage", {"roads.lpk", deep});
    EXPECT_EQ(deepRefused.ErrorId(), 1257);
    // The error id now speaks of the path's length, but the log still has to tell what went wrong.
    EXPECT_THAT(deepRefused.Log(), testing::HasSubstr("could not be put in place"));
}

TEST_F(ExtractPackage, ACancelledRunWritesNothing) {
    MakeLayerPackage("roads.lpk");
    ProgressLog cancel;
    cancel.stopAt = 0;
    // A cancelled run is told from a failed one by its status, E_ABORT.
    EXPECT_EQ(Try("ExtractPackage", {"roads.lpk", "out"}, &cancel).status, E_ABORT);
    EXPECT_FALSE(fs::exists("out"));
}

}  // namespace
}  // namespace kessaline
