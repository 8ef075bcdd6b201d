#include "host/data/gdal/direct_files.h"

#include <cpl_vsi.h>
#include <gtest/gtest.h>

#include "host/data/raster/raster_dataset.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

/// What `handle` reads of `size` bytes at `offset`.
String ReadAt(VSILFILE* handle, size_t offset, size_t size) {
    String read(size, '\0');
    EXPECT_EQ(VSIFSeekL(handle, offset, SEEK_SET), 0);
    read.resize(VSIFReadL(read.data(), 1, size, handle));
    return read;
}

void WriteAt(VSILFILE* handle, size_t offset, StringView bytes) {
    EXPECT_EQ(VSIFSeekL(handle, offset, SEEK_SET), 0);
    EXPECT_EQ(VSIFWriteL(bytes.data(), 1, bytes.size(), handle), bytes.size());
}

TEST(DirectFiles, AHandleReadsWhatAnotherHandleOfTheFileWrote) {
    const Sandbox sandbox;
    // Our writer of a .tif reaches its file so, which sets the names up.
    WriteWithGdal("ramp.img", "HFA", 20, 20, 1, GDT_Byte, {0, 1, 0, 20, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column; });
    CopyRasterDataset("ramp.img", "copy.tif", Poll());
    const String path = c_directFilePrefix + sandbox / "two.bin";
    VSILFILE* first = VSIFOpenL(path.c_str(), "w+b");
    ASSERT_NE(first, nullptr);
    WriteAt(first, 0, String(6000, 'a'));
    VSILFILE* second = VSIFOpenL(path.c_str(), "r+b");
    ASSERT_NE(second, nullptr);
    // The first keeps its first page at hand, then the second writes into it, and into a page the first read after.
    EXPECT_EQ(ReadAt(first, 10, 4), "aaaa");
    WriteAt(second, 10, "bb");
    EXPECT_EQ(ReadAt(first, 10, 4), "bbaa");
    EXPECT_EQ(ReadAt(first, 4100, 2), "aa");
    WriteAt(second, 4100, "cc");
    EXPECT_EQ(ReadAt(first, 4100, 2), "cc");
    // Its own writes it reads back as ever, also after the other's.
    WriteAt(first, 11, "d");
    EXPECT_EQ(ReadAt(first, 10, 4), "bdaa");
    EXPECT_EQ(ReadAt(second, 10, 4), "bdaa");
    // A handle that empties the file as it opens it has written it too.
    VSILFILE* third = VSIFOpenL(path.c_str(), "w+b");
    ASSERT_NE(third, nullptr);
    WriteAt(third, 0, "e");
    EXPECT_EQ(ReadAt(first, 0, 4), "e");
    for (VSILFILE* handle : {first, second, third})
        EXPECT_EQ(VSIFCloseL(handle), 0);
}

TEST(DirectFiles, BlocksWrittenBehindTheWriterAreThereForEveryOtherUseOfTheFile) {
    const Sandbox sandbox;
    const String path = c_directFilePrefix + sandbox / "blocks.bin";
    VSILFILE* writer = VSIFOpenL(path.c_str(), "w+b");
    ASSERT_NE(writer, nullptr);
    // Blocks appended as a .tif's writer appends them, each where the file ends, with a small header between.
    const String block(size_t{128} << 10, 'b');
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(VSIFSeekL(writer, 0, SEEK_END), 0);
        EXPECT_EQ(VSIFTellL(writer), static_cast<vsi_l_offset>(i) * block.size());
        EXPECT_EQ(VSIFWriteL(block.data(), 1, block.size(), writer), block.size());
    }
    WriteAt(writer, 3, "h");
    WriteAt(writer, block.size() * 2, String(block.size(), 'c'));
    VSIStatBufL status;
    ASSERT_EQ(VSIStatL(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, static_cast<vsi_l_offset>(40 * block.size()));
    VSILFILE* reader = VSIFOpenL(path.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadAt(reader, 0, 5), "bbbhb");
    EXPECT_EQ(ReadAt(reader, block.size() * 2 - 1, 3), "bcc");
    EXPECT_EQ(ReadAt(reader, block.size() * 40 - 2, 4), "bb");
    // The same block twice keeps the later bytes.
    WriteAt(writer, 0, String(block.size(), 'd'));
    WriteAt(writer, 0, String(block.size(), 'e'));
    EXPECT_EQ(ReadAt(reader, block.size() - 1, 2), "eb");
    for (VSILFILE* handle : {writer, reader})
        EXPECT_EQ(VSIFCloseL(handle), 0);

    // A block that the file does not take fails the writes after it and the closing.
    VSILFILE* full = VSIFOpenL((c_directFilePrefix + String("/dev/full")).c_str(), "wb");
    ASSERT_NE(full, nullptr);
    VSIFWriteL(block.data(), 1, block.size(), full);
    EXPECT_EQ(VSIFWriteL("x", 1, 1, full), 0u);
    EXPECT_NE(VSIFCloseL(full), 0);
}

}  // namespace
}  // namespace kessaline
