/*
 * Writes LAS point clouds and reads them back, both through LasReader and byte by byte, and then
 * tests the datasets and filters built on such files. Sample supplies points that fill what each
 * point format can store, so that whole points can be compared after the trip. A writer shows its
 * file only after Commit; the tests rely on that order and also check what is left when Commit is
 * not called or when the file is damaged. Each test works in a Sandbox and takes the current
 * folder as its root.
 */
#include <gtest/gtest.h>

#include "host/data/files/bytes.h"
#include "host/data/las/las_dataset.h"
#include "host/geometry/spatial_reference.h"
#include "platform/directories.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A point with every field set to what the format holds.
LasPoint Sample(int format, int i) {
    // Formats from 6 on have wider bit fields: four bits for a return number instead of three, and
    // a whole byte for the class instead of five bits.
    const bool extended = format >= 6;
    LasPoint p{
        .x = 500000.25 + i, .y = 4999999.5 - i, .z = 120.75 + 0.5 * i, .intensity = static_cast<uint16_t>(i * 7)};
    // Return numbers start at 1 and wrap at the largest the format holds: in the older formats i =
    // 6 gives 7 and i = 7 gives 1 again.
    p.returnNumber = static_cast<uint8_t>(1 + i % (extended ? 15 : 7));
    p.numberOfReturns = static_cast<uint8_t>(extended ? 15 : 7);
    // The extended formats get classes from 40 up, which the five bits of the older ones, ending
    // at 31, could not hold.
    p.classification = static_cast<uint8_t>(extended ? 40 + i : i % 32);
    p.synthetic = i % 2;
    p.keyPoint = i % 3 == 0;
    p.withheld = i % 5 == 0;
    p.overlap = extended && i % 7 == 0;
    p.scanDirection = true;
    p.edgeOfFlightLine = i % 2 == 0;
    p.scannerChannel = extended ? static_cast<uint8_t>(i % 4) : 0;
    // Extended formats store the angle in steps of 0.006 degrees, and -12.006 is exactly -2001
    // steps; the older ones store whole degrees.
    p.scanAngle = extended ? -12.006 : -12;
    p.userData = 9;
    p.pointSourceId = 77;
    const bool gps = format != 0 && format != 2,
               rgb = format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
    // A field that the format lacks stays zero, as the reader is expected to return it; any other
    // value would make the comparison of whole points fail.
    p.gpsTime = gps ? 123456.789 + i : 0;
    if (rgb) {
        p.red = 1000;
        p.green = static_cast<uint16_t>(2000 + i);
        p.blue = 3000;
    }
    p.nearInfrared = format == 8 || format == 10 ? 4000 : 0;
    return p;
}

TEST(Las, RoundTripEveryFormat) {
    const Sandbox sandbox;
    const fs::path root = fs::current_path();
    for (int format = 0; format <= 10; ++format) {
        const fs::path path = root / Format("f{}.las", format);
        // Each format needs a version that defines it: 0 to 3 are written as 1.2, 4 and 5 as 1.3,
        // and 6 to 10 as 1.4.
        const uint8_t minor = format > 5 ? 4 : format > 3 ? 3 : 2;
        std::vector<LasPoint> points;
        for (int i = 0; i < 20; ++i)
            points.push_back(Sample(format, i));
        {
            // Coordinates are stored as whole steps from the offset, so the samples have to lie on
            // a step to come back equal: x = 500000.25 is 25 steps of 0.01 from 500000, and z =
            // 120.75 is 120750 steps of 0.001.
            LasWriter writer(path, {.versionMinor = minor,
                                    .pointFormat = static_cast<uint8_t>(format),
                                    .scale = {0.01, 0.01, 0.001},
                                    .offset = {500000, 4999000, 0},
                                    .wkt = SpatialReference::FromEpsg(32633).Wkt()});
            writer.Write(points);
            writer.Commit();
        }
        LasReader reader(path);
        std::vector<LasPoint> read;
        ASSERT_TRUE(reader.Read(read));
        EXPECT_EQ(read, points) << "format " << format;
        // The first call already delivered all 20 points, so the second reports the end.
        EXPECT_FALSE(reader.Read(read));
        EXPECT_EQ(SpatialReference::Parse(reader.Header().wkt).EpsgCode(), 32633);
    }
}

TEST(Las, HeaderTotals) {
    const Sandbox sandbox;
    const fs::path root = fs::current_path();
    const fs::path path = root / "totals.las";
    LasWriter writer(path, {.versionMinor = 2, .pointFormat = 1});
    std::vector<LasPoint> points{{.x = 10, .y = 20, .z = 5, .returnNumber = 1, .numberOfReturns = 2},
                                 {.x = 30, .y = -4, .z = 7, .returnNumber = 2, .numberOfReturns = 2},
                                 {.x = 15, .y = 8, .z = -1, .returnNumber = 1, .numberOfReturns = 1}};
    writer.Write(points);
    // Points already written must not show under the final name before Commit.
    EXPECT_FALSE(fs::exists(path));
    writer.Commit();
    // The header read at its offsets, as any reader of the format would.
    const String bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 4), "LASF");
    EXPECT_EQ(bytes[25], 2);
    // The points begin right after the 227 bytes of a 1.2 header, so no variable length record
    // lies between.
    EXPECT_EQ(LoadLittle<uint32_t>(bytes, 96), 227u);
    EXPECT_EQ(bytes[104], 1);
    EXPECT_EQ(LoadLittle<uint16_t>(bytes, 105), 28);
    EXPECT_EQ(LoadLittle<uint32_t>(bytes, 107), 3u);
    // Points are counted by return number: two are first returns and one is a second.
    EXPECT_EQ(LoadLittle<uint32_t>(bytes, 111), 2u);
    EXPECT_EQ(LoadLittle<uint32_t>(bytes, 115), 1u);
    // For each axis the maximum comes before the minimum: 30 and 10 for x, then 20 and -4 for y,
    // then 7 and -1 for z.
    EXPECT_EQ(LoadLittle<double>(bytes, 179), 30);
    EXPECT_EQ(LoadLittle<double>(bytes, 187), 10);
    EXPECT_EQ(LoadLittle<double>(bytes, 195), 20);
    EXPECT_EQ(LoadLittle<double>(bytes, 203), -4);
    EXPECT_EQ(LoadLittle<double>(bytes, 211), 7);
    EXPECT_EQ(LoadLittle<double>(bytes, 219), -1);
    EXPECT_EQ(bytes.size(), 227u + 3 * 28);
    EXPECT_EQ(LasReader(path).Header().pointCount, 3u);
}

TEST(Las, WholeOrNothingAndDamagedNamed) {
    const Sandbox sandbox;
    const fs::path root = fs::current_path();
    const fs::path path = root / "left.las";
    {
        LasWriter writer(path, {});
        writer.Write(std::vector<LasPoint>(5));
    }
    // The writer went out of scope without Commit. The whole folder is checked, so a leftover
    // temporary file would fail the test too.
    EXPECT_TRUE(fs::is_empty(root));
    ReplaceFile(path, "not a point cloud at all, but long enough to be read as a header of a LAS file, which it is "
                      "not, for it does not begin with the signature that every LAS file begins with; so it fails "
                      "and names the file that it could not read.");
    try {
        LasReader reader(path);
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_NE(String(error.what()).find("left.las"), String::npos);
    }
    // A file cut short of its points.
    {
        LasWriter writer(path, {});
        writer.Write(std::vector<LasPoint>(5));
        writer.Commit();
    }
    // Ten bytes are less than one point record of any format, so only the last point is damaged,
    // yet the constructor already has to throw instead of leaving it to Read.
    fs::resize_file(path, fs::file_size(path) - 10);
    EXPECT_THROW(LasReader{path}, Error);
}

TEST(Las, DatasetKindsAndFilter) {
    const Sandbox sandbox;
    const fs::path root = fs::current_path();
    fs::create_directory(root / "tiles");
    // The files are made in reverse, so a.las at the front of the list does not come from the
    // order of creation.
    for (const char* name : {"b.las", "a.las"}) {
        LasWriter writer(root / "tiles" / name, {});
        writer.Write(std::vector<LasPoint>(1));
        writer.Commit();
    }
    const LasDataset tiles = LasDataset::Open((root / "tiles").string());
    ASSERT_EQ(tiles.Files().size(), 2u);
    EXPECT_EQ(fs::path(tiles.Files()[0]).filename(), "a.las");
    const String document = (root / "set.lasd").string();
    // The relative tile path comes back as a full path under the root, while the name of the
    // constraint comes back as it was given.
    LasDataset::Save(document, {"tiles/b.las"}, {{"roads.gpkg/breaklines", "Shape.Z", "HARDLINE"}});
    const LasDataset listed = LasDataset::Open(document);
    EXPECT_EQ(listed.Files(), StringArray{(root / "tiles/b.las").string()});
    EXPECT_EQ(listed.SurfaceConstraintNames(), StringArray{"roads.gpkg/breaklines"});
    EXPECT_TRUE(LasDataset::IsLasDataset((root / "tiles").string()));
    EXPECT_FALSE(LasDataset::IsLasDataset(root.string() + "/nothing"));

    // Ground last returns that are not withheld, within the extent.
    const LasPointFilter filter{
        .classCodes = {2}, .returnValues = {LastReturn}, .flags = 7, .extent = WKSEnvelope{0, 0, 10, 10}};
    // Return 2 of 2 is a last return. Each variant below changes one field of this point, so every
    // condition has to reject on its own.
    const LasPoint ground{.x = 5, .y = 5, .returnNumber = 2, .numberOfReturns = 2, .classification = 2};
    EXPECT_TRUE(filter.Keeps(ground));
    LasPoint first = ground;
    first.returnNumber = 1;
    LasPoint withheld = ground;
    withheld.withheld = true;
    LasPoint outside = ground;
    outside.x = 11;
    LasPoint building = ground;
    building.classification = 6;
    for (const LasPoint& other : {first, withheld, outside, building})
        EXPECT_FALSE(filter.Keeps(other));
}

}  // namespace
}  // namespace kessaline
