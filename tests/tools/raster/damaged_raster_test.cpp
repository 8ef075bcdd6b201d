#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using DamagedRaster = ToolTest;

/// A netCDF file of the classic form whose variables are arrays of coordinates of different lengths, as a file of
/// polygons keeps them: no grid, and no table of one length.
void WriteNetcdfOfCoordinates(const String& path) {
    std::string bytes = "CDF\x01";
    const auto number = [&](uint32_t value) {
        for (const int shift : {24, 16, 8, 0})
            bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    };
    const auto name = [&](const std::string& text) {
        number(static_cast<uint32_t>(text.size()));
        bytes += text;
        bytes.append((4 - text.size() % 4) % 4, '\0');
    };
    number(0);
    // Two dimensions, no attributes, and a variable of doubles along each.
    number(10), number(2), name("lon"), number(3), name("lat"), number(2);
    number(0), number(0);
    number(11), number(2);
    const uint32_t first = 128;
    name("x"), number(1), number(0), number(0), number(0), number(6), number(24), number(first);
    name("y"), number(1), number(1), number(0), number(0), number(6), number(16), number(first + 24);
    ASSERT_EQ(bytes.size(), first);
    for (const double value : {1.0, 2.0, 3.0, 4.0, 5.0}) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        number(static_cast<uint32_t>(bits >> 32)), number(static_cast<uint32_t>(bits));
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(DamagedRaster, ANetcdfFileOfNeitherGridsNorFeaturesIsToldSoAlikeByEveryTool) {
    WriteNetcdfOfCoordinates("countries.nc");
    const String account = "countries.nc: it is a netCDF file, but none of its variables is a grid of cells that a "
                           "raster is read from, nor are they columns of one length that features are read from";
    const ToolResult raster = Try("CopyRaster", {"countries.nc", "copy.tif"});
    EXPECT_THAT(raster.ErrorText(), testing::HasSubstr(account));
    const ToolResult features = Try("CopyFeatures", {"countries.nc", "copy.gpkg/countries"});
    EXPECT_EQ(features.ErrorId(), 840);
    EXPECT_THAT(features.ErrorText(), testing::HasSubstr(account));
    EXPECT_THAT(features.ErrorText(), testing::Not(testing::HasSubstr("It is a raster dataset")));
}

TEST_F(DamagedRaster, AGrassLocationIsNamedWithHowToReadItsMaps) {
    // A location of one mapset, as GRASS lays it out.
    std::filesystem::create_directories("world/PERMANENT/cellhd");
    for (const char* file : {"world/PERMANENT/DEFAULT_WIND", "world/PERMANENT/WIND", "world/PERMANENT/cellhd/elev"})
        std::ofstream(file) << "proj: 3\n";
    std::filesystem::create_directories("plain");
    for (const auto& [call, said] : std::vector<std::pair<StringArray, const char*>>{
             {{"CopyRaster", "world", "copy.tif"}, "It is a GRASS location, whose rasters and vector maps are read"},
             {{"CopyRaster", "world/PERMANENT", "copy.tif"}, "It is a mapset of a GRASS location"},
             {{"CopyFeatures", "world", "copy.gpkg/x"}, "It is a GRASS location"},
             {{"CopyRaster", "plain", "copy.tif"},
              "\"plain\" is not a valid raster dataset or raster layer or file. "
              "It is a folder."}}) {
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_EQ(refused.ErrorId(), 840) << call[1];
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(said)) << call[1];
    }
}

TEST_F(DamagedRaster, ACutFileIsNamedAsTheUserGaveItWithWhatToDo) {
    WriteWithGdal("made.tif", "GTiff", 600, 600, 1, GDT_Float64, {0, 1, 0, 600, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    // A copy has its directory before its cells, so that a file cut short still opens.
    CopyWithGdal("made.tif", "cut.tif", "GTiff");
    std::filesystem::resize_file("cut.tif", std::filesystem::file_size("cut.tif") / 2);
    for (const StringArray& call :
         {StringArray{"CalculateStatistics", "cut.tif"}, StringArray{"CopyRaster", "cut.tif", "copy.tif"}}) {
        const ToolResult result = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(result.ok) << call[0];
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr("raster cut.tif: ")) << call[0];
        EXPECT_THAT(result.ErrorText(),
                    testing::HasSubstr("cut short, as by a copy or a download that stopped. Give a whole copy of it."))
            << call[0];
        EXPECT_THAT(result.Log(), testing::Not(testing::HasSubstr(Format("/.kessaline-{}/", geteuid())))) << call[0];
    }
}

TEST_F(DamagedRaster, ASparseTiffWhoseBlocksWereNeverWrittenReadsAsZerosStripedOrTiled) {
    for (const auto& [name, tiled] : {std::pair{"strips.tif", false}, std::pair{"tiles.tif", true}}) {
        SCOPED_TRACE(name);
        {
            const char* const options[] = {"SPARSE_OK=TRUE", tiled ? "TILED=YES" : nullptr, nullptr};
            GDALDatasetUniquePtr made(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                name, 1000, 1000, 1, GDT_Byte, const_cast<char**>(options)));
            ASSERT_NE(made, nullptr);
            double transform[6] = {0, 1, 0, 1000, 0, -1};
            made->SetGeoTransform(transform);
        }
        ASSERT_LT(std::filesystem::file_size(name), 10000u) << "no block is written";
        Run("CalculateStatistics", {name});
        const ToolResult copied = Run("CopyRaster", {name, Format("copy_{}", name)});
        const PeerRaster read = ReadWithGdal(Format("copy_{}", name));
        EXPECT_EQ(read.cells.at(0).at(999 * 1000 + 999), 0);
        EXPECT_EQ(ReadWithGdal(name).statistics, (std::array<double, 4>{0, 0, 0, 0}));
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("cut short")));
    }
}

TEST_F(DamagedRaster, ATileSetWithAPageOfZerosFailsNamingTheFileAsDamaged) {
    // Cells that no tile compresses much, so that the tiles fill the file.
    WriteWithGdal("made.tif", "GTiff", 512, 512, 3, GDT_Byte, {0, 1, 0, 512, 0, -1}, std::nullopt,
                  [](int band, int column, int row) { return (column * 7919 + row * 104729 + band * 31) % 251; });
    Run("CopyRaster", {"made.tif", "g.gpkg/img"});
    std::filesystem::copy_file("g.gpkg", "z.gpkg");
    // A page amid the tiles, as a disk that lost it leaves it.
    const uintmax_t page = std::filesystem::file_size("z.gpkg") / 4096 / 2;
    std::fstream file("z.gpkg", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(page * 4096));
    file << String(4096, '\0');
    file.close();
    DamagedOnPurpose("z.gpkg");
    for (const char* output : {"out.tif", "out.gpkg/img"}) {
        const ToolResult copy = Try("CopyRaster", {"z.gpkg/img", output});
        EXPECT_FALSE(copy.ok) << output;
        EXPECT_THAT(copy.ErrorText(), testing::HasSubstr("z.gpkg")) << output;
        EXPECT_THAT(copy.ErrorText(), testing::HasSubstr("the file is damaged or cut short")) << output;
    }
}

}  // namespace
}  // namespace kessaline
