/*
 * Builds packages, which are zip files with a manifest at kavoinfo/manifest.json, and reads them
 * back. PackageWriter gathers files in a stage folder and replaces the target only on Commit,
 * while UnpackedPackage and the manifest readers open the result. MakeZip writes archives without
 * PackageWriter, so that the readers also meet entries and manifests it would not be asked for
 * here.
 */
#include "host/data/package/package.h"

#include <zip.h>

#include "platform/directories.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

PackageManifest TileManifest() {
    PackageManifest manifest{.kind = "tile", .type = "Tile Package", .summary = "Tiles"};
    manifest.options = {{"CreateServiceDefinition", true}, {"MinScale", 1e6}, {"Source", String("a.tif")}};
    return manifest;
}

TEST(Package, AppearsWhole) {
    const Sandbox sandbox;
    fs::create_directories("cache/_alllayers/0");
    ReplaceFile("cache/conf.xml", "<CacheInfo/>");
    ReplaceFile("cache/_alllayers/0/R0C0.bundle", String(5000, 'x'));
    ReplaceFile("p.tpk", "old");
    fs::path stage;
    {
        PackageWriter writer("p.tpk");
        stage = writer.Stage();
        writer.AddTree("cache", "cache", false);
        // Not committed: the old file stays, and the stage goes.
    }
    // The destructor of a writer that was not committed has to leave an earlier package as it was.
    EXPECT_EQ(ReadFile("p.tpk"), "old");
    EXPECT_FALSE(fs::exists(stage));
    {
        PackageWriter writer("p.tpk");
        stage = writer.Stage();
        writer.AddTree("cache", "cache", false);
        writer.Commit(TileManifest());
    }
    EXPECT_FALSE(fs::exists(stage));
    const std::optional<PackageManifest> manifest = ReadPackageManifest("p.tpk");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->kind, "tile");
    // The option was stored as MinScale, so the lookup ignores case, and the value keeps its type
    // as a double.
    EXPECT_EQ(*manifest->Option("minscale"), PackageOption(1e6));
    const UnpackedPackage unpacked("p.tpk");
    EXPECT_EQ(ReadFile(unpacked.Folder() / "cache/_alllayers/0/R0C0.bundle"), String(5000, 'x'));
    EXPECT_TRUE(fs::exists(unpacked.Folder() / "kavoinfo/manifest.json"));
}

/// A zip of the entries, as another program might write it.
void MakeZip(const String& path, const std::vector<std::pair<String, String>>& entries) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(zip);
    for (const auto& [name, bytes] : entries) {
        // The final 0 leaves the bytes with the caller, and libzip reads them only in zip_close,
        // so the entries have to stay unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

TEST(Package, ReadOnlyThroughTheZipReader) {
    const Sandbox sandbox;
    const String manifest = R"({"kind": "tile"})";
    MakeZip("climbs.tpk", {{"kavoinfo/manifest.json", manifest}, {"../outside.txt", "x"}});
    // The entry climbs out of the target folder; the failure has to name it, and no file may
    // appear above the sandbox.
    EXPECT_THAT(FailureOf([] { UnpackedPackage("climbs.tpk"); }).text, testing::HasSubstr("outside.txt"));
    EXPECT_FALSE(fs::exists("../outside.txt"));
    // The two names differ as zip entries but lead to the same file on disk, so one would
    // overwrite the other.
    MakeZip("twice.tpk", {{"kavoinfo/manifest.json", manifest}, {"a/conf.xml", "1"}, {"a//conf.xml", "2"}});
    EXPECT_NE(FailureOf([] { UnpackedPackage("twice.tpk"); }).text, "");
}

TEST(Package, KnownByItsManifest) {
    const Sandbox sandbox;
    // Three ways not to be a package: no manifest, a manifest that is not JSON, and no zip at all.
    // Asking for information gives an empty result, but unpacking has to fail with a message.
    MakeZip("plain.zip", {{"a/conf.xml", "<CacheInfo/>"}});
    MakeZip("garbled.tpk", {{"kavoinfo/manifest.json", "{kind"}});
    ReplaceFile("text.tpk", "no zip");
    for (const char* path : {"plain.zip", "garbled.tpk", "text.tpk"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(ReadPackageManifest(path));
        EXPECT_FALSE(PackageInfo(path, 5));
        EXPECT_NE(FailureOf([&] { UnpackedPackage{path}; }).text, "");
    }
    MakeZip("roads.mpk",
            {{"kavoinfo/manifest.json",
              R"({"kind": "map", "type": "Map Package", "summary": "Roads", "tags": "t", "credits": "c"})"}});
    // The number selects the property: 5 the type, 9 the summary, 11 the credits and 13 the tags,
    // while 7 has no value for this manifest.
    EXPECT_EQ(std::tuple(PackageInfo("roads.mpk", 5), PackageInfo("roads.mpk", 9), PackageInfo("roads.mpk", 11),
                         PackageInfo("roads.mpk", 13), PackageInfo("roads.mpk", 7)),
              std::tuple(std::optional<String>("Map Package"), std::optional<String>("Roads"),
                         std::optional<String>("c"), std::optional<String>("t"), std::optional<String>()));
}

}  // namespace
}  // namespace kessaline
