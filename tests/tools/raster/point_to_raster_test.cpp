#include <cstring>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class PointToRaster : public ToolTest {
protected:
    PointToRaster() {
        // Over 4 by 3 cells of 10 m from (0, 0) to (40, 30), once the extent is on the grid.
        MakeFeatures("wells.gpkg/wells", "kind TEXT 10, depth DOUBLE, rank LONG",
                     {{"POINT Z (5 5 1.5)", "b", 2.0, 1},
                      {"POINT Z (6 6 2.5)", "a", 4.0, 2},
                      {"POINT Z (7 4 3.5)", "b", 9.0, 1},
                      {"POINT Z (10 20 7)", "a", 1.0, 1},   // on two grid lines: the cell on the left, above
                      {"POINT Z (0 30 8)", "c", 3.0, 1},    // the raster's upper left corner
                      {"POINT Z (40 0 9)", "c", 5.0, 1}});  // its lower right corner
    }

    /// The cells in rows, from the top.
    static std::vector<double> Cells(const String& path) { return ReadWithGdal(path).cells[0]; }
};

TEST_F(PointToRaster, CountsAndStatisticsByCellEdges) {
    Run("PointToRaster", {"wells.gpkg/wells", "#", "count.tif", "COUNT", "#", "10"});
    const PeerRaster count = ReadWithGdal("count.tif");
    EXPECT_EQ(std::tuple(count.columns, count.rows, count.type), std::tuple(4, 3, GDT_Int32));
    EXPECT_EQ(count.transform[0], 0);
    EXPECT_EQ(count.transform[3], 30);
    const double n = *count.noData;
    EXPECT_EQ(count.cells[0], (std::vector<double>{2, n, n, n,  //
                                                   n, n, n, n,  //
                                                   3, n, n, 1}));
    EXPECT_EQ(count.ratRows, 3) << "a Value and Count table of the whole numbers";

    Run("PointToRaster", {"wells.gpkg/wells", "depth", "mean.tif", "MEAN", "#", "10"});
    const PeerRaster mean = ReadWithGdal("mean.tif");
    EXPECT_EQ(mean.type, GDT_Float64);
    EXPECT_DOUBLE_EQ(mean.cells[0][8], 5);
    Run("PointToRaster", {"wells.gpkg/wells", "rank", "range.tif", "RANGE", "#", "10"});
    EXPECT_EQ(Cells("range.tif")[8], 1);
    Run("PointToRaster", {"wells.gpkg/wells", "rank", "mean_rank.tif", "MEAN", "#", "10"});
    EXPECT_EQ(ReadWithGdal("mean_rank.tif").type, GDT_Float32) << "the mean of whole numbers is real";
    Run("PointToRaster", {"wells.gpkg/wells", "Shape.z", "z.tif", "MAXIMUM", "#", "10"});
    EXPECT_EQ(Cells("z.tif")[8], 3.5);

    // Whole numbers of 64 bits, as a .gpkg keeps them, beyond 32 bits: kept whole in cells of reals;
    // within 32 bits, whole cells.
    MakeFeatures("long.gpkg/long", "code BIGINTEGER", {{"POINT (5 5)", 10000000000.0}, {"POINT (15 5)", 7}});
    Run("PointToRaster", {"long.gpkg/long", "code", "long.tif", "MAXIMUM", "#", "10"});
    const PeerRaster beyond = ReadWithGdal("long.tif");
    EXPECT_EQ(beyond.type, GDT_Float64);
    EXPECT_EQ(beyond.cells[0], (std::vector<double>{10000000000.0, 7}));
    MakeFeatures("short.gpkg/short", "code BIGINTEGER", {{"POINT (5 5)", 3}, {"POINT (15 5)", 7}});
    Run("PointToRaster", {"short.gpkg/short", "code", "short.tif", "MAXIMUM", "#", "10"});
    EXPECT_EQ(ReadWithGdal("short.tif").type, GDT_Int32);
}

/// A value array as a BLOB holds it: element type, count, values, little-endian.
Blob ValueArray(int32_t type, const std::vector<double>& values) {
    Blob bytes(8);
    const int32_t count = static_cast<int32_t>(values.size());
    std::memcpy(bytes.data(), &type, 4);
    std::memcpy(bytes.data() + 4, &count, 4);
    for (double value : values) {
        const size_t at = bytes.size();
        if (type == 9) {
            bytes.resize(at + 8);
            std::memcpy(bytes.data() + at, &value, 8);
        } else {
            bytes.resize(at + 4);
            const float single = static_cast<float>(value);
            const int32_t whole = static_cast<int32_t>(value);
            std::memcpy(bytes.data() + at, type == 7 ? static_cast<const void*>(&single) : &whole, 4);
        }
    }
    return bytes;
}

TEST_F(PointToRaster, ValuesOfEachPointFromABlob) {
    MakeFeatures("samples.gpkg/samples", "vals BLOB",
                 {{"MULTIPOINT ((5 5), (15 5), (25 5))", ValueArray(7, {1.5, 2.5, 3.5})},
                  {"MULTIPOINT ((5 15), (15 15), (25 15))", ValueArray(7, {4, 5})},  // the third point has none
                  {"MULTIPOINT ((35 25))", Blob{1, 2, 3}},                           // no array
                  {"MULTIPOINT ((35 5))", ValueArray(9, {7})}});                     // of another type
    const ToolResult result = Run("PointToRaster", {"samples.gpkg/samples", "vals", "blob.tif", "MAXIMUM", "#", "10"});
    const PeerRaster raster = ReadWithGdal("blob.tif");
    EXPECT_EQ(raster.type, GDT_Float32);
    const double n = *raster.noData;
    // The feature without an array is left out, and the extent with it.
    EXPECT_EQ(raster.cells[0], (std::vector<double>{4, 5, n, n,  //
                                                    1.5, 2.5, 3.5, n}));
    EXPECT_TRUE(result.Warned(1037));
    EXPECT_TRUE(result.Warned(1040));
    EXPECT_TRUE(result.Warned(1036));
    EXPECT_FALSE(result.Warned(1039));

    // Whole numbers stay whole, whatever the statistic; an unreadable first array stops the run.
    MakeFeatures("counts.gpkg/counts", "vals BLOB", {{"MULTIPOINT ((5 5), (15 5))", ValueArray(3, {2, 3})}});
    Run("PointToRaster", {"counts.gpkg/counts", "vals", "whole.tif", "MEAN", "#", "10"});
    EXPECT_EQ(ReadWithGdal("whole.tif").type, GDT_Int32);
    MakeFeatures("bad.gpkg/bad", "vals BLOB",
                 {{"MULTIPOINT ((5 5))", Blob{9}}, {"MULTIPOINT ((5 6))", ValueArray(7, {1})}});
    EXPECT_EQ(Try("PointToRaster", {"bad.gpkg/bad", "vals", "bad.tif", "MAXIMUM", "#", "10"}).ErrorId(), 1035);
    EXPECT_FALSE(fs::exists("bad.tif"));

    // The first array's type is asked as the parameters are checked: an output that cannot hold it is refused then.
    const struct {
        String input, output, type;
    } narrow[] = {{"samples.gpkg/samples", "blob.png", "32_BIT_FLOAT"},
                  {"counts.gpkg/counts", "whole.png", "32_BIT_SIGNED"}};
    for (const auto& [input, output, type] : narrow) {
        const ToolResult refused = Try("PointToRaster", {input, "vals", output, "MAXIMUM", "#", "10"});
        ASSERT_TRUE(refused["out_rasterdataset"].message) << refused.Log();
        EXPECT_THAT(refused["out_rasterdataset"].message->text,
                    testing::HasSubstr(Format("{} cannot hold cells of the type {}", output, type)));
        EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_EQ(Try("PointToRaster", {"bad.gpkg/bad", "vals", "bad.png", "MAXIMUM", "#", "10"}).ErrorId(), 1035);
}

TEST_F(PointToRaster, MostFrequentTextsAndPriorities) {
    // The texts get codes from 1 in the order first seen: b 1, a 2, c 3.
    Run("PointToRaster", {"wells.gpkg/wells", "kind", "kinds.tif", "MOST_FREQUENT", "#", "10"});
    const std::vector<double> kinds = Cells("kinds.tif");
    EXPECT_EQ(kinds[8], 1);
    // One each of a and c in the corner cell: that of the smaller feature id.
    EXPECT_EQ(kinds[0], 2);
    // A point of a higher priority displaces the others of its cell.
    Run("PointToRaster", {"wells.gpkg/wells", "kind", "ranked.tif", "MOST_FREQUENT", "rank", "10"});
    EXPECT_EQ(Cells("ranked.tif")[8], 2);
}

TEST_F(PointToRaster, RefusesCellSizesAndFields) {
    for (const char* size : {"0", "-5"}) {
        const ToolResult refused = Try("PointToRaster", {"wells.gpkg/wells", "depth", "bad.tif", "SUM", "#", size});
        EXPECT_EQ(refused.ErrorId(), 996) << size;
    }
    EXPECT_EQ(Try("PointToRaster", {"wells.gpkg/wells", "depth", "bad.tif", "SUM", "nothing", "10"}).ErrorId(), 728);
    EXPECT_FALSE(fs::exists("bad.tif"));
}

}  // namespace
}  // namespace kessaline
