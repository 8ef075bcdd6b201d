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

}  // namespace
}  // namespace kessaline
