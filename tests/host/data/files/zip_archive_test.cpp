/*
 * Runs ZipReader and ZipWriter against real archives in a sandbox folder. MakeZip, PatchHeaders
 * and PatchName build archives that lie or attack, since they go around ZipWriter, whose own
 * refusals are tested last. FailureOf turns a thrown error into a message whose id tells the
 * cause: 88010 for a name or kind of entry, 88011 for sizes, 88012 for disk space, 210 for
 * something already in the way. Refusals are followed by a listing of the sandbox, because an
 * error alone would not show that no partial output stayed behind. ReadWithLibzip gives a second
 * opinion that does not depend on the reader under test.
 */
#include "host/data/files/zip_archive.h"

#include <chrono>
#include <filesystem>
#include <random>

#include <sys/stat.h>

#include "host/data/files/zip_maker.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Gives each test a sandbox of its own. The tests mix Archive(), a path within m_sandbox, with
// relative paths such as "out", so they rely on the sandbox being the current folder.
class ZipArchive : public testing::Test {
protected:
    /// Everything that lies in the sandbox, but for the archive.
    static std::vector<String> Files() {
        std::vector<String> found;
        for (const fs::directory_entry& each : fs::recursive_directory_iterator(fs::current_path())) {
            // The test is on the file name alone, so an entry named archive.zip would be missing
            // from the listing at any depth.
            if (each.path().filename() != "archive.zip")
                found.push_back(fs::relative(each.path()).generic_string());
        }
        // Directory iteration has no defined order, while the tests compare with lists written in
        // sorted order.
        std::ranges::sort(found);
        return found;
    }

    // One path for the whole test: making an archive again replaces the one before, so a reader of
    // the old one should be gone by then.
    String Archive() const { return m_sandbox / "archive.zip"; }

    Sandbox m_sandbox;
};

TEST_F(ZipArchive, EveryEntryIsCheckedBeforeAnythingIsWritten) {
    // The offending member comes last, often after a harmless one, so a reader that checked while
    // writing would leave a file behind. "a/b/../../../escaped" goes down two folders and up
    // three, ending one above the target. Pairs such as "a//b" and "a/b" differ as text but name
    // the same path, and a file that is also a folder is tried in both orders.
    const std::vector<std::vector<Member>> hostile = {
        {{"first.xml", "1"}, {"../escaped.xml", "x"}},
        {{"a/", ""}, {"a/b/../../../escaped", "x"}},
        {{"/tmp/escaped.xml", "x"}},
        {{"C:/escaped.xml", "x"}},
        {{"c:escaped.xml", "x"}},
        {{"..\\escaped.xml", "x"}},
        {{"line\nbreak.xml", "x"}},
        {{"bell\a.xml", "x"}},
        {{"delete\x7f.xml", "x"}},
        {{"twice.xml", "1"}, {"./twice.xml", "2"}},
        {{"a//b", "1"}, {"a/b", "2"}},
        {{"a", "file"}, {"a/b", "under a file"}},
        {{"a/b", "under a folder"}, {"a", "file"}},
        {{"./", ""}},
        {{"link.xml", "/etc/passwd", S_IFLNK}},
        {{"device", "", S_IFCHR}},
        {{"block", "", S_IFBLK}},
        {{"pipe", "", S_IFIFO}},
        {{"socket", "", S_IFSOCK}},
    };
    for (const std::vector<Member>& members : hostile) {
        MakeZip(Archive(), members);
        // The reader is built within the lambda, so a refusal counts whether it comes on opening
        // or on unpacking.
        const Message refused = FailureOf([&] { ZipReader(Archive()).UnpackAll("out"); });
        EXPECT_EQ(refused.id, 88010) << members.back().name << ": " << refused.text;
        EXPECT_EQ(Files(), std::vector<String>()) << members.back().name;
    }

    // A null character ends the name that the library gives, but not the name that is stored.
    for (const char* name : {"safe.xml#/../../escaped", "caf\u00e9.xml#.."}) {
        // MakeZip passes names as C strings, which a null character would cut short. The name is
        // therefore written with a '#' that PatchName then turns into the null, in the local and
        // the central header alike, so that the two still agree.
        MakeZip(Archive(), {{name, "x"}});
        PatchName(Archive(), '#', '\0');
        const Message hidden = FailureOf([&] { ZipReader(Archive()).UnpackAll("out"); });
        EXPECT_EQ(hidden.id, 88010) << name;
        EXPECT_THAT(hidden.text, testing::HasSubstr("null character")) << name;
        EXPECT_EQ(Files(), std::vector<String>());
    }

    // "a/./b" is to be found as "a/b", and "a/c/d" comes without an entry for its folder "a/c",
    // which unpacking has to make.
    MakeZip(Archive(), {{"a/", ""}, {"a/./b", "1"}, {"a/c/d", "2"}, {"e", ""}});
    const ZipReader reader(Archive());
    ASSERT_NE(reader.Find("a/b"), nullptr);
    EXPECT_TRUE(reader.Find("a")->folder);
    reader.UnpackAll("out");
    EXPECT_EQ(Files(), (std::vector<String>{"out", "out/a", "out/a/b", "out/a/c", "out/a/c/d", "out/e"}));
    EXPECT_EQ(ReadFile("out/a/c/d"), "2");
    // Unpacking never mixes into what is there, nor replaces it.
    EXPECT_EQ(FailureOf([&] { reader.UnpackAll("out"); }).id, 210);
    // The file in the way is empty, which still counts as being there.
    EXPECT_EQ(FailureOf([&] { reader.Unpack(*reader.Find("a/b"), "out/e"); }).id, 210);
    EXPECT_EQ(ReadFile("out/e"), "");
}

TEST_F(ZipArchive, BytesAreCountedAsTheyAreWrittenNeverTakenFromTheHeaders) {
    // The header claims 600 bytes of an entry of 1 MiB, which packs well within the ratio.
    MakeZip(Archive(), {{"small.xml", "fine"}, {"bomb.xml", Letters(1 << 20)}});
    // In the zip format the unpacked size stands 22 bytes into a local header and 24 into a
    // central one. Only fields that hold 1048576 are changed, so small.xml keeps its true size of
    // 4.
    PatchHeaders(Archive(), 22, 24, 1 << 20, 600);
    const Message lied = FailureOf([&] { ZipReader(Archive()).UnpackAll("out"); });
    EXPECT_EQ(lied.id, 88011);
    EXPECT_THAT(lied.text, testing::HasSubstr("more than the 600 bytes that its header claims"));
    EXPECT_EQ(Files(), std::vector<String>());
    {
        // Opening succeeds in spite of the false size: the lie shows only once the bytes of that
        // entry are unpacked, and the other entry stays readable.
        const ZipReader reader(Archive());
        EXPECT_EQ(FailureOf([&] { reader.Unpack(reader.Entries()[1], "one.xml"); }).id, 88011);
        EXPECT_EQ(FailureOf([&] { reader.Read(reader.Entries()[1]); }).id, 88011);
        EXPECT_EQ(Files(), std::vector<String>());
        EXPECT_EQ(reader.Read(reader.Entries()[0]), "fine");
    }

    // An honest header of an entry that packs too well is refused before anything is written.
    const String zeros(std::size_t{4} << 20, '\0');
    // Deflate packs a run of zeros to roughly a thousandth, so 4 MiB lie well beyond a ratio of
    // 100 and within the 2000 allowed further down.
    MakeZip(Archive(), {{"bomb.xml", zeros}});
    const Message ratio = FailureOf([&] { ZipReader(Archive(), {.ratio = 100}).UnpackAll("out"); });
    EXPECT_EQ(ratio.id, 88011);
    EXPECT_THAT(ratio.text, testing::HasSubstr("more than 100 times its"));
    EXPECT_EQ(Files(), std::vector<String>());
    const ZipReader lenient(Archive(), {.ratio = 2000});
    // The second argument caps what Read may return: 8 MiB lets the 4 MiB through, and 1000 bytes
    // do not, even though the ratio is accepted.
    EXPECT_EQ(lenient.Read(lenient.Entries()[0], 8 << 20), zeros);
    EXPECT_EQ(FailureOf([&] { lenient.Read(lenient.Entries()[0], 1000); }).id, 88011);

    // Entries that claim more compressed bytes than the archive holds overlap, so that each reads the same bytes.
    MakeZip(Archive(), {{"a.xml", Letters(1000)}, {"b.xml", "two"}});
    // The true packed size is looked up first because PatchHeaders finds the field to change by
    // its present value.
    const auto packed = static_cast<std::uint32_t>(ZipReader(Archive()).Entries()[0].compressedSize);
    // Offsets 18 and 20 are those of the packed size. The claim of 1 MiB is far more than this
    // small archive holds, and the constructor alone has to refuse it.
    PatchHeaders(Archive(), 18, 20, packed, 1 << 20);
    EXPECT_EQ(FailureOf([&] { ZipReader{Archive()}; }).id, 88011);
}

TEST_F(ZipArchive, UnpackingNeverFillsTheDisk) {
    MakeZip(Archive(), {{"a/", ""}, {"a/b.xml", String(1000, 'b')}});
    // A margin of about 9.2e18 bytes is more than a disk has free, so the check fails without a
    // disk having to be filled.
    const ZipLimits all{.freeSpaceMargin = UINT64_MAX / 2};
    const Message full = FailureOf([&] { ZipReader(Archive(), all).UnpackAll("out"); });
    EXPECT_EQ(full.id, 88012);
    EXPECT_EQ(Files(), std::vector<String>());
    const ZipReader reader(Archive(), all);
    EXPECT_EQ(FailureOf([&] { reader.Unpack(*reader.Find("a/b.xml"), "b.xml"); }).id, 88012);
    EXPECT_EQ(Files(), std::vector<String>());
    // An empty folder to unpack into stays, and stays empty.
    fs::create_directory("there");
    // The cleanup after a failure may remove what unpacking made, but not a folder that the caller
    // had made before.
    EXPECT_EQ(FailureOf([&] { ZipReader(Archive(), all).UnpackAll("there"); }).id, 88012);
    EXPECT_EQ(Files(), std::vector<String>{"there"});
}

TEST_F(ZipArchive, AnArchiveAppearsWholeOrNotAtAll) {
    fs::create_directories("tree/inner");
    ReplaceFile("tree/inner/rows", "rows");
    ReplaceFile("tree/top", "top");
    ReplaceFile("tile.png", String(5000, 't'));
    {
        ZipWriter writer(Archive());
        // The contents of the folder go under the given name, without the folder's own:
        // tree/inner/rows becomes package/inner/rows.
        writer.AddTree("package", "tree");
        // Stored without packing, so that the compressed size below must be exactly the 5000 bytes
        // of the file.
        writer.AddFile("package/tile.png", "tile.png", ZipMethod::Store);
        writer.AddBytes("package/notes.txt", "notes");
        writer.Close();
    }
    {
        const ZipReader reader(Archive());
        EXPECT_EQ(reader.Find("package/tile.png")->compressedSize, 5000u);
        EXPECT_EQ(reader.Read(*reader.Find("package/notes.txt")), "notes");
        reader.UnpackAll("out");
    }
    EXPECT_EQ(ReadFile("out/package/inner/rows"), "rows");
    EXPECT_EQ(ReadFile("out/package/tile.png"), String(5000, 't'));
    EXPECT_TRUE(IsZipArchive(Archive()));
    EXPECT_FALSE(IsZipArchive("tile.png"));

    const String before = ReadFile(Archive());
    {
        // Leaving the scope without Close abandons the new archive, and the finished one at the
        // same path has to survive byte for byte.
        ZipWriter unfinished(Archive());
        unfinished.AddBytes("other.txt", "other");
    }
    EXPECT_EQ(ReadFile(Archive()), before);
}

/// The bytes of an entry as libzip itself reads them, checking their CRC.
String ReadWithLibzip(const String& archive, const String& name) {
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the headers with each other, so an archive that only a
    // lenient reader takes fails here. Failures are returned as words, which then differ from the
    // expected content.
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip)
        return "cannot be opened";
    zip_file_t* file = zip_fopen(zip, name.c_str(), 0);
    String bytes;
    char buffer[1 << 16];
    // A missing entry leaves the file null and skips the loop. A read returns 0 at the end and a
    // negative number on an error, and both end it.
    for (zip_int64_t read = 0; file && (read = zip_fread(file, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(read));
    // The close tells the two ends of the loop apart: it returns an error code when a read failed,
    // as on a wrong CRC.
    const bool whole = file && zip_fclose(file) == 0;
    zip_discard(zip);
    return whole ? bytes : "damaged";
}

TEST_F(ZipArchive, ALargeFileIsPackedInPiecesThatEveryReaderUnpacksAndThatAreEachChecked) {
    // Four pieces and a bit, and a file of no bytes; and bytes that deflating cannot shrink, in two pieces, which pack
    // to more than they are, and the same in memory.
    const String letters = Letters((std::size_t{9} << 19) + 7);
    // 9 * 2^19 + 7 is 4718599 bytes, 7 more than 4.5 MiB.
    ReplaceFile("letters.txt", letters);
    ReplaceFile("empty.txt", "");
    String noise((std::size_t{1} << 20) + 4099, '\0');
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& byte : noise)
        byte = static_cast<char>(random());
    ReplaceFile("noise.bin", noise);
    {
        ZipWriter writer(Archive());
        writer.AddFile("big/letters.txt", "letters.txt");
        writer.AddFile("big/stored.txt", "letters.txt", ZipMethod::Store);
        writer.AddFile("empty.txt", "empty.txt");
        writer.AddFile("noise.bin", "noise.bin");
        writer.AddBytes("noise.mem", noise);
        writer.Close();
    }
    // Pairs an entry with the file that holds its expected bytes. noise.mem was added from memory,
    // but its bytes are those of noise.bin.
    for (const auto& [name, file] : {std::pair{"big/letters.txt", "letters.txt"},
                                     {"big/stored.txt", "letters.txt"},
                                     {"empty.txt", "empty.txt"},
                                     {"noise.bin", "noise.bin"},
                                     {"noise.mem", "noise.bin"}})
        EXPECT_EQ(ReadWithLibzip(Archive(), name), ReadFile(file)) << name;
    // Removed once compared, as the listings below expect just the two text files.
    fs::remove("noise.bin");
    {
        const ZipReader reader(Archive());
        EXPECT_LT(reader.Find("big/letters.txt")->compressedSize, letters.size() / 2);
        EXPECT_EQ(reader.Read(*reader.Find("big/letters.txt"), 8 << 20), letters) << "As one stream";
        reader.UnpackAll("out");
        reader.Unpack(*reader.Find("big/letters.txt"), "one.txt");
    }
    EXPECT_EQ(ReadFile("out/big/letters.txt"), letters);
    EXPECT_EQ(ReadFile("out/big/stored.txt"), letters);
    EXPECT_EQ(ReadFile("out/empty.txt"), "");
    EXPECT_EQ(ReadFile("one.txt"), letters);
    // Unpacking refuses a target that exists, so both must go before the damaged archives are
    // tried.
    fs::remove_all("out");
    fs::remove("one.txt");

    // A byte changed in the third piece, or in the stored copy, is found whichever way the entry is read.
    const String packed = ReadFile(Archive());
    // The letters pack evenly, so 5/8 of the packed bytes is about 2.8 of the 4.5 pieces, which is
    // within the third.
    const std::uint64_t third = ZipReader(Archive()).Find("big/letters.txt")->compressedSize * 5 / 8;
    // The first occurrence of a name is in its local header, just ahead of the data. Adding the
    // length of the name, 15 or 14, and then the distance lands inside the packed bytes.
    const std::pair<const char*, size_t> damages[] = {
        {"big/letters.txt", packed.find("big/letters.txt") + 15 + third},
        {"big/stored.txt", packed.find("big/stored.txt") + 14 + 1000},
    };
    for (const auto& [name, at] : damages) {
        String damaged = packed;
        // An exclusive or with a value other than zero is sure to change the byte.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
        ReplaceFile(Archive(), damaged);
        // Opening reads no content and so succeeds; the damage has to surface in each of the three
        // ways of reading below, and without output left behind.
        const ZipReader reader(Archive());
        const ZipEntry& entry = *reader.Find(name);
        EXPECT_THAT(FailureOf([&] { reader.UnpackAll("out"); }).text, testing::HasSubstr("damaged")) << name;
        EXPECT_THAT(FailureOf([&] { reader.Unpack(entry, "one.txt"); }).text, testing::HasSubstr("damaged")) << name;
        EXPECT_THAT(FailureOf([&] { reader.Read(entry, 8 << 20); }).text, testing::HasSubstr("damaged")) << name;
        EXPECT_EQ(Files(), (std::vector<String>{"empty.txt", "letters.txt"})) << name;
        EXPECT_EQ(ReadWithLibzip(Archive(), name), "damaged") << name;
    }

    // Headers that claim fewer bytes than the pieces hold are held to their claim.
    ReplaceFile(Archive(), packed);
    // The packed and the stored copy both unpack to this size, so both claims drop to 600.
    PatchHeaders(Archive(), 22, 24, static_cast<std::uint32_t>(letters.size()), 600);
    const Message lied = FailureOf([&] { ZipReader(Archive()).UnpackAll("out"); });
    EXPECT_EQ(lied.id, 88011);
    EXPECT_THAT(lied.text, testing::HasSubstr("more than the 600 bytes that its header claims"));
    EXPECT_EQ(Files(), (std::vector<String>{"empty.txt", "letters.txt"}));
}

TEST_F(ZipArchive, MoreEntriesThanTheOldEndRecordCountsAreWrittenAndRead) {
    // The old end record counts entries in 16 bits, up to 65535, so 70000 need the zip64 records.
    constexpr size_t c_count = 70'000;
    {
        ZipWriter writer(Archive());
        for (size_t i = 0; i < c_count; ++i)
            writer.AddBytes(Format("tiles/{}.txt", i), Format("tile {}", i), ZipMethod::Store);
        writer.Close();
    }
    const ZipReader reader(Archive());
    ASSERT_EQ(reader.Entries().size(), c_count);
    EXPECT_EQ(reader.Read(reader.Entries().back()), Format("tile {}", c_count - 1));
    EXPECT_EQ(ReadWithLibzip(Archive(), "tiles/69999.txt"), "tile 69999");
}

TEST_F(ZipArchive, StampedEntriesMakeTheSameBytesWhenTheirFilesAreNewer) {
    ReplaceFile("item.tif", "cells");
    // Packs the same two entries with the file dated as given and returns the archive's bytes.
    // Each call overwrites the archive, so the comparison is between returned copies.
    const auto packed = [&](fs::file_time_type modified) {
        fs::last_write_time("item.tif", modified);
        ZipWriter writer(Archive());
        // The stamp is set before the entries are added, and replaces the time of the file, which
        // would otherwise end up in the headers.
        writer.StampWith(0);
        writer.AddFile("item.tif", "item.tif");
        writer.AddBytes("item.tif.aux.xml", "<PAMDataset/>");
        writer.Close();
        return ReadFile(Archive());
    };
    const fs::file_time_type now = fs::file_time_type::clock::now();
    EXPECT_EQ(packed(now - std::chrono::hours(1)), packed(now));
}

TEST_F(ZipArchive, ItWritesOnlyWhatTheReaderAccepts) {
    // One writer takes the whole series, so a refused name must leave it fit to accept "a/x"
    // afterwards.
    ZipWriter writer(Archive());
    for (const char* name : {"../x", "/x", "a\\b", "a\001b", "C:/x", ""})
        EXPECT_EQ(FailureOf([&] { writer.AddBytes(name, "x"); }).id, 88010) << name;
    writer.AddBytes("a/x", "x");
    EXPECT_EQ(FailureOf([&] { writer.AddBytes("a/./x", "again"); }).id, 210);
    fs::create_directories("tree");
    // A link is refused even inside an added tree, in line with the reader, which rejects link
    // entries.
    fs::create_symlink("/etc/passwd", "tree/link");
    EXPECT_EQ(FailureOf([&] { writer.AddTree("tree", "tree"); }).id, 210);
}

}  // namespace
}  // namespace kessaline
