#include <fstream>
#include <numbers>

#include "host/data/raster/registration.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A landscape of several scales, without repeats, as a function of the ground: smoothed values on lattices of
/// 1600 m down to 50 m.
double Lattice(int64_t i, int64_t j, int octave) {
    uint64_t h = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4FULL ^
                 static_cast<uint64_t>(octave) * 0x165667B19E3779F9ULL;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    return static_cast<double>(h % 10000) / 10000.0;
}

double Landscape(double x, double y) {
    double value = 0;
    int octave = 0;
    for (double scale = 1600; scale >= 50; scale /= 2, ++octave) {
        const double u = x / scale, v = y / scale;
        const auto i = static_cast<int64_t>(std::floor(u)), j = static_cast<int64_t>(std::floor(v));
        const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
        const double fu = smooth(u - std::floor(u)), fv = smooth(v - std::floor(v));
        const double top = Lattice(i, j, octave) * (1 - fu) + Lattice(i + 1, j, octave) * fu;
        const double bottom = Lattice(i, j + 1, octave) * (1 - fu) + Lattice(i + 1, j + 1, octave) * fu;
        value += scale / 10 * (top * (1 - fv) + bottom * fv);
    }
    return value;
}

/// Where a 200 x 200 input of 10 m cells truly lies: turned counter-clockwise by `degrees` about its centre, with
/// cells of `size`.
GeoTransform TrueTransform(double degrees, double size) {
    const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    const double cx = 501500, cy = 5001500, half = 100;
    return {cx - size * half * c - size * half * s, size * c, size * s,
            cy - size * half * s + size * half * c, size * s, -size * c};
}

WKSPoint Ground(const GeoTransform& t, double column, double row) {
    return {t[0] + t[1] * column + t[2] * row, t[3] + t[4] * column + t[5] * row};
}

/// North up, 10 m cells, 33 m east and 27 m south of where the unturned input belongs.
constexpr GeoTransform c_claimed = {500533, 10, 0, 5002473, 0, -10};

class RegisterRasterTool : public ToolTest {
protected:
    RegisterRasterTool() {
        // The reference: 10 m cells over 4 km.
        WriteWithGdal("reference.tif", "GTiff", 400, 400, 1, GDT_Float32, {499500, 10, 0, 5003500, 0, -10},
                      std::nullopt, [](int, int c, int r) { return Landscape(499505 + 10 * c, 5003495 - 10 * r); });
        WriteInput("shifted.tif", 0, 10);
        WriteInput("turned.tif", 3, 10.5);
    }

    /// An input that truly lies as `TrueTransform` says, but claims `c_claimed`.
    static void WriteInput(const String& path, double degrees, double size) {
        const GeoTransform truth = TrueTransform(degrees, size);
        WriteWithGdal(path, "GTiff", 200, 200, 1, GDT_Float32, c_claimed, std::nullopt, [&](int, int c, int r) {
            const WKSPoint at = Ground(truth, c + 0.5, r + 0.5);
            return Landscape(at.x, at.y);
        });
    }

    struct Georeference {
        std::optional<GeoTransform> transform;
        std::vector<GDAL_GCP> gcps;
        std::map<String, String> metadata;
    };
    static Georeference ReadGeoreference(const String& path) {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        EXPECT_TRUE(dataset);
        Georeference found;
        GeoTransform t{};
        if (dataset->GetGeoTransform(t.data()) == CE_None)
            found.transform = t;
        for (int i = 0; i < dataset->GetGCPCount(); ++i)
            found.gcps.push_back(dataset->GetGCPs()[i]);
        for (char** item = dataset->GetMetadata(); item && *item; ++item) {
            const String text = *item;
            found.metadata[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
        }
        return found;
    }

    /// The farthest that the corners and the centre of a 200 x 200 raster lie from where they belong.
    static double FarthestCorner(const GeoTransform& found, const GeoTransform& truth) {
        double farthest = 0;
        for (const auto& [c, r] : {std::pair(0, 0), {200, 0}, {0, 200}, {200, 200}, {100, 100}}) {
            const WKSPoint a = Ground(found, c, r), b = Ground(truth, c, r);
            farthest = std::max(farthest, std::hypot(a.x - b.x, a.y - b.y));
        }
        return farthest;
    }

    static String Contents(const String& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
};

TEST_F(RegisterRasterTool, MatchesByCorrelationAndLinearKindsMoveTheGeotransform) {
    // Within a fifth of a cell everywhere, for each kind that moves the geotransform.
    struct Case {
        const char* input;
        const char* kind;
        double degrees, size;
    };
    for (const Case& c : {Case{"shifted.tif", "POLYORDER0", 0, 10}, Case{"shifted.tif", "POLYORDER1", 0, 10},
                          Case{"turned.tif", "POLYSIMILARITY", 3, 10.5}, Case{"turned.tif", "POLYORDER1", 3, 10.5}}) {
        SCOPED_TRACE(Format("{} {}", c.input, c.kind));
        const String copy = Format("{}_{}.tif", fs::path(c.input).stem().string(), c.kind);
        fs::copy_file(c.input, copy);
        Run("RegisterRaster", {copy, "REGISTER", "reference.tif", "", c.kind});
        const Georeference found = ReadGeoreference(copy);
        ASSERT_TRUE(found.transform);
        EXPECT_LT(FarthestCorner(*found.transform, TrueTransform(c.degrees, c.size)), 2.0);
        EXPECT_TRUE(found.gcps.empty());
        EXPECT_EQ(found.metadata.at("REGISTRATION_TRANSFORMATION"), c.kind);
        EXPECT_EQ(found.metadata.at("REGISTRATION_GEOTRANSFORM"), "500533 10 0 5002473 0 -10");
    }
}

TEST_F(RegisterRasterTool, TurnedAndProjected) {
    // An input whose own geotransform turns it by 3 degrees, but places it 20 m east and 15 m south of the truth.
    const GeoTransform truth = TrueTransform(3, 10.5);
    GeoTransform claimed = truth;
    claimed[0] += 20;
    claimed[3] -= 15;
    WriteWithGdal("claimed.tif", "GTiff", 200, 200, 1, GDT_Float32, claimed, std::nullopt, [&](int, int c, int r) {
        const WKSPoint at = Ground(truth, c + 0.5, r + 0.5);
        return Landscape(at.x, at.y);
    });
    Run("RegisterRaster", {"claimed.tif", "REGISTER", "reference.tif", "", "POLYSIMILARITY"});
    EXPECT_LT(FarthestCorner(*ReadGeoreference("claimed.tif").transform, truth), 2.0);

    // A reference in degrees, as GDAL's warper shows it: the input is placed in its own system all the same.
    WarpWithGdal("reference.tif", "degrees.tif", {"-t_srs", "EPSG:4326", "-r", "bilinear"});
    Run("RegisterRaster", {"shifted.tif", "REGISTER", "degrees.tif", "", "POLYORDER1"});
    EXPECT_LT(FarthestCorner(*ReadGeoreference("shifted.tif").transform, TrueTransform(0, 10)), 2.0);
}

TEST_F(RegisterRasterTool, OtherKindsKeepControlPointsAndResetRestores) {
    Run("RegisterRaster", {"turned.tif", "REGISTER", "reference.tif", "", "POLYORDER2", "links.txt"});
    Georeference found = ReadGeoreference("turned.tif");
    EXPECT_FALSE(found.transform);
    EXPECT_EQ(found.metadata.at("REGISTRATION_TRANSFORMATION"), "POLYORDER2");
    ASSERT_GE(found.gcps.size(), 12U);
    const GeoTransform truth = TrueTransform(3, 10.5);
    for (const GDAL_GCP& gcp : found.gcps) {
        const WKSPoint belongs = Ground(truth, gcp.dfGCPPixel, gcp.dfGCPLine);
        EXPECT_LT(std::hypot(gcp.dfGCPX - belongs.x, gcp.dfGCPY - belongs.y), 2.0) << gcp.pszId;
    }
    // The links written read back as the same number of lines, from places where the input claims to lie.
    const RasterLinks links = ReadLinkFile("links.txt");
    EXPECT_EQ(links.Size(), found.gcps.size());

    // Reset: the geotransform of before, and nothing of the registration left.
    Run("RegisterRaster", {"turned.tif", "RESET"});
    found = ReadGeoreference("turned.tif");
    ASSERT_TRUE(found.transform);
    EXPECT_EQ(*found.transform, c_claimed);
    EXPECT_TRUE(found.gcps.empty());
    EXPECT_FALSE(found.metadata.contains("REGISTRATION_TRANSFORMATION"));
    EXPECT_FALSE(found.metadata.contains("REGISTRATION_GEOTRANSFORM"));
    // A raster that was never registered is left alone.
    Run("RegisterRaster", {"shifted.tif", "RESET"});
    EXPECT_EQ(*ReadGeoreference("shifted.tif").transform, c_claimed);
}

TEST_F(RegisterRasterTool, GradientsForOtherSensors) {
    // The reference's brightness inverted and halved: values do not correlate, gradients do.
    WriteWithGdal("negative.tif", "GTiff", 400, 400, 1, GDT_Float32, {499500, 10, 0, 5003500, 0, -10}, std::nullopt,
                  [](int, int c, int r) { return 1000 - Landscape(499505 + 10 * c, 5003495 - 10 * r) / 2; });
    const String before = Contents("shifted.tif");
    const ToolResult failed = Try("RegisterRaster", {"shifted.tif", "REGISTER", "negative.tif"});
    EXPECT_EQ(failed.ErrorId(), 1405);
    EXPECT_TRUE(Contents("shifted.tif") == before) << "a failed registration changes nothing";

    Run("RegisterRaster", {"shifted.tif", "REGISTER_MS", "negative.tif"});
    const Georeference found = ReadGeoreference("shifted.tif");
    ASSERT_TRUE(found.transform);
    EXPECT_LT(FarthestCorner(*found.transform, TrueTransform(0, 10)), 2.0);
}

TEST_F(RegisterRasterTool, CreateLinksWritesThemAndLinkFilesRegister) {
    const String before = Contents("turned.tif");
    Run("RegisterRaster", {"turned.tif", "CREATE_LINKS", "reference.tif", "", "POLYORDER1", "found.txt"});
    EXPECT_TRUE(Contents("turned.tif") == before);
    const RasterLinks links = ReadLinkFile("found.txt");
    ASSERT_GE(links.Size(), 9U);

    // The file's links, with one that is 300 m off: a maximum RMS drops it, and the fit is that of the others.
    String text;
    for (size_t i = 0; i < links.Size(); ++i)
        text += Format("{}\t{}\t{}\t{}\n", NumberText(links.from[i].x), NumberText(links.from[i].y),
                       NumberText(links.to[i].x + (i == 0 ? 300 : 0)), NumberText(links.to[i].y));
    std::ofstream("outlier.txt") << text;
    fs::copy_file("turned.tif", "bounded.tif");
    Run("RegisterRaster", {"turned.tif", "REGISTER", "", "outlier.txt", "POLYORDER1"});
    Run("RegisterRaster", {"bounded.tif", "REGISTER", "", "outlier.txt", "POLYORDER1", "", "5"});
    const GeoTransform truth = TrueTransform(3, 10.5);
    EXPECT_GT(FarthestCorner(*ReadGeoreference("turned.tif").transform, truth), 10.0);
    EXPECT_LT(FarthestCorner(*ReadGeoreference("bounded.tif").transform, truth), 2.0);

    // A bound that no fit meets fails, with the link file's own reason, and changes nothing.
    const String bounded = Contents("bounded.tif");
    const ToolResult tight =
        Try("RegisterRaster", {"bounded.tif", "REGISTER", "", "outlier.txt", "POLYORDER1", "", "0.000001"});
    EXPECT_EQ(tight.ErrorId(), 0) << tight.Log();
    EXPECT_TRUE(Contents("bounded.tif") == bounded);
}

TEST_F(RegisterRasterTool, ValidationAndBadInput) {
    // CREATE_LINKS needs an output link file, and takes no input link file.
    ToolResult result = Try("RegisterRaster", {"shifted.tif", "CREATE_LINKS", "reference.tif"});
    EXPECT_EQ(result["output_cpt_link_file"].message->id, 663);
    EXPECT_FALSE(result["input_link_file"].enabled);
    // RESET takes nothing but the input, and empties the output link file.
    result = Try("RegisterRaster", {"shifted.tif", "RESET", "reference.tif", "", "", "out.txt"});
    for (const char* name :
         {"reference_raster", "input_link_file", "transformation_type", "maximum_rms_value", "output_cpt_link_file"})
        EXPECT_FALSE(result[name].enabled) << name;
    EXPECT_TRUE(result["output_cpt_link_file"].value.Text().empty());
    EXPECT_FALSE(fs::exists("out.txt"));
    // Neither a reference nor links: 1405, and the raster as it was.
    const String before = Contents("shifted.tif");
    EXPECT_EQ(Try("RegisterRaster", {"shifted.tif", "REGISTER"}).ErrorId(), 1405);
    EXPECT_TRUE(Contents("shifted.tif") == before);
}

TEST_F(RegisterRasterTool, GridsAreMovedInTheirHeaders) {
    // GDAL places a GRID by its header alone, for one band and for the band folders under a VRT file of several.
    WriteWithGdal("shifted2.tif", "GTiff", 200, 200, 2, GDT_Float32, c_claimed, std::nullopt,
                  [](int band, int c, int r) {
                      const WKSPoint at = Ground(TrueTransform(0, 10), c + 0.5, r + 0.5);
                      return Landscape(at.x, at.y) + band;
                  });
    Run("CopyRaster", {"shifted.tif", "grid1"});
    Run("CopyRaster", {"shifted2.tif", "grid2"});
    for (const char* grid : {"grid1", "grid2"}) {
        SCOPED_TRACE(grid);
        const PeerRaster before = ReadWithGdal(grid);
        Run("RegisterRaster", {grid, "REGISTER", "reference.tif", "", "POLYORDER0", "links.txt"});
        const StringArray places =
            String(grid) == "grid1" ? StringArray{"grid1"} : StringArray{"grid2", "grid2c1", "grid2c2"};
        for (const String& place : places) {
            const Georeference found = ReadGeoreference(place);
            ASSERT_TRUE(found.transform) << place;
            EXPECT_LT(FarthestCorner(*found.transform, TrueTransform(0, 10)), 2.0) << place;
        }
        EXPECT_EQ(ReadGeoreference(grid).metadata.at("REGISTRATION_TRANSFORMATION"), "POLYORDER0");
        EXPECT_EQ(ReadWithGdal(grid).cells, before.cells);
        EXPECT_TRUE(fs::exists("links.txt"));
        fs::remove("links.txt");

        Run("RegisterRaster", {grid, "RESET"});
        EXPECT_EQ(*ReadGeoreference(grid).transform, c_claimed);
        EXPECT_FALSE(ReadGeoreference(grid).metadata.contains("REGISTRATION_TRANSFORMATION"));
    }

    // A GeoPackage's tile matrices are moved in a draft of it, which replaces them whole.
    Run("CopyRaster", {"shifted.tif", "tiles.gpkg/shifted"});
    const PeerRaster tiles = ReadWithGdal("GPKG:tiles.gpkg:shifted");
    Run("RegisterRaster", {"tiles.gpkg/shifted", "REGISTER", "reference.tif", "", "POLYORDER0"});
    const Georeference moved = ReadGeoreference("GPKG:tiles.gpkg:shifted");
    ASSERT_TRUE(moved.transform);
    EXPECT_LT(FarthestCorner(*moved.transform, TrueTransform(0, 10)), 2.0);
    EXPECT_EQ(moved.metadata.at("REGISTRATION_TRANSFORMATION"), "POLYORDER0");
    EXPECT_EQ(ReadWithGdal("GPKG:tiles.gpkg:shifted").cells, tiles.cells);
    Run("RegisterRaster", {"tiles.gpkg/shifted", "RESET"});
    EXPECT_EQ(*ReadGeoreference("GPKG:tiles.gpkg:shifted").transform, c_claimed);
    // A fit against the reference turns and skews by a trace, which is left out where it moves no corner by a tenth
    // of a cell.
    Run("CopyRaster", {"shifted.tif", "grid4"});
    for (const String input : {"tiles.gpkg/shifted", "grid4"}) {
        for (const char* kind : {"POLYORDER1", "POLYSIMILARITY"}) {
            SCOPED_TRACE(input + " " + kind);
            const ToolResult fitted = Run("RegisterRaster", {input, "REGISTER", "reference.tif", "", kind});
            EXPECT_TRUE(std::ranges::any_of(
                fitted.messages, [](const GPMessage& m) { return m.text.find("north up") != String::npos; }));
            const String read = input == "grid4" ? input : "GPKG:tiles.gpkg:shifted";
            const GeoTransform place = *ReadGeoreference(read).transform;
            EXPECT_EQ(std::pair(place[2], place[4]), std::pair(0.0, 0.0));
            EXPECT_LT(FarthestCorner(place, TrueTransform(0, 10)), 2.0);
            Run("RegisterRaster", {input, "RESET"});
            EXPECT_EQ(*ReadGeoreference(read).transform, c_claimed);
        }
    }
    Run("CopyRaster", {"turned.tif", "tiles.gpkg/turned"});
    const ToolResult turned =
        Try("RegisterRaster", {"tiles.gpkg/turned", "REGISTER", "reference.tif", "", "POLYSIMILARITY"});
    EXPECT_THAT(turned.ErrorText(), testing::HasSubstr("north up"));
    EXPECT_EQ(*ReadGeoreference("GPKG:tiles.gpkg:turned").transform, c_claimed);

    // A turn, and control points, have no place in a GRID: refused, the GRID as it was and no links written.
    Run("CopyRaster", {"turned.tif", "grid3"});
    const String header = Contents("grid3/hdr.adf"), bounds = Contents("grid3/dblbnd.adf");
    for (const auto& [kind, text] : {std::pair("POLYSIMILARITY", "north up"), {"POLYORDER2", "control points"}}) {
        SCOPED_TRACE(kind);
        const ToolResult refused = Try("RegisterRaster", {"grid3", "REGISTER", "reference.tif", "", kind, "out.txt"});
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(text));
        EXPECT_TRUE(Contents("grid3/hdr.adf") == header && Contents("grid3/dblbnd.adf") == bounds);
        EXPECT_FALSE(ReadGeoreference("grid3").metadata.contains("REGISTRATION_TRANSFORMATION"));
        EXPECT_FALSE(fs::exists("out.txt"));
    }
}

TEST_F(RegisterRasterTool, CopyRasterAppliesTheStoredTransformationOrKeepsIt) {
    // Control points (a second-order fit) and a turned geotransform (a similarity) both place the turned input.
    for (const char* kind : {"POLYORDER2", "POLYSIMILARITY"}) {
        SCOPED_TRACE(kind);
        const String input = Format("turned_{}.tif", kind);
        fs::copy_file("turned.tif", input);
        Run("RegisterRaster", {input, "REGISTER", "reference.tif", "", kind});
        const Georeference registered = ReadGeoreference(input);

        // Applied: a north-up grid whose cells hold the landscape where they lie.
        const String warped = Format("warped_{}.tif", kind);
        Run("CopyRaster", {input, warped, "", "", "", "NONE", "NONE", "", "NONE", "NONE", "", "Transform"});
        const PeerRaster peer = ReadWithGdal(warped);
        EXPECT_EQ(peer.transform[2], 0);
        EXPECT_EQ(peer.transform[4], 0);
        EXPECT_TRUE(ReadGeoreference(warped).gcps.empty());
        const double cell = peer.transform[1];
        EXPECT_NEAR(cell, 10.5, 0.2);
        EXPECT_NEAR(-peer.transform[5], cell, 1e-9);
        // The turned square's corners widen the grid by sin 3 + cos 3 times its side.
        EXPECT_NEAR(peer.columns * cell, 2100 * (std::sin(0.0524) + std::cos(0.0524)), 3 * cell);
        double error = 0;
        int64_t counted = 0, missing = 0;
        const WKSPoint centre{501500, 5001500};
        for (int r = 0; r < peer.rows; ++r)
            for (int c = 0; c < peer.columns; ++c) {
                const double x = peer.transform[0] + (c + 0.5) * cell, y = peer.transform[3] - (r + 0.5) * cell;
                const double value = peer.cells[0][static_cast<size_t>(r * peer.columns + c)];
                // Well inside the turned square every cell has data.
                if (std::hypot(x - centre.x, y - centre.y) < 900) {
                    if (peer.noData && value == *peer.noData) {
                        ++missing;
                        continue;
                    }
                    error += std::abs(value - Landscape(x, y));
                    ++counted;
                }
            }
        EXPECT_EQ(missing, 0);
        ASSERT_GT(counted, 20000);
        // Where the cells lie two cells off, the mean error is 1.2.
        EXPECT_LT(error / static_cast<double>(counted), 0.6);

        // Kept: the cells as they stand, placed as the input is.
        const String kept = Format("kept_{}.tif", kind);
        Run("CopyRaster", {input, kept});
        const Georeference copied = ReadGeoreference(kept);
        EXPECT_EQ(copied.transform, registered.transform);
        ASSERT_EQ(copied.gcps.size(), registered.gcps.size());
        for (size_t i = 0; i < copied.gcps.size(); ++i) {
            EXPECT_EQ(copied.gcps[i].dfGCPPixel, registered.gcps[i].dfGCPPixel);
            EXPECT_EQ(copied.gcps[i].dfGCPX, registered.gcps[i].dfGCPX);
        }
        EXPECT_EQ(copied.metadata.at("REGISTRATION_TRANSFORMATION"), kind);
        EXPECT_EQ(ReadWithGdal(kept).cells, ReadWithGdal(input).cells);
    }
    // A raster that its grid places keeps no transformation: applying none changes nothing.
    Run("CopyRaster", {"reference.tif", "same.tif", "", "", "", "NONE", "NONE", "", "NONE", "NONE", "", "Transform"});
    EXPECT_EQ(ReadWithGdal("same.tif").cells, ReadWithGdal("reference.tif").cells);
    EXPECT_EQ(*ReadGeoreference("same.tif").transform, *ReadGeoreference("reference.tif").transform);
}

TEST(RegistrationParameters, FollowTheKind) {
    struct Case {
        const char* keyword;
        int minimum;
    };
    for (const Case& c : {Case{"POLYORDER0", 3},
                          {"POLYSIMILARITY", 9},
                          {"POLYORDER1", 9},
                          {"", 9},
                          {"OTHER", 9},
                          {"POLYORDER2", 12},
                          {"POLYORDER3", 20},
                          {"PROJECTIVE", 9},
                          {"SPLINE", 40},
                          {"ADJUST", 40}}) {
        const MatchingParameters parameters = MatchingParametersFor(PlanarFitOfKeyword(c.keyword), -1);
        EXPECT_EQ(parameters.minimumMatchBlocks, c.minimum) << c.keyword;
        EXPECT_EQ(parameters.sampleBlockCount, 2 * c.minimum) << c.keyword;
        EXPECT_EQ(parameters.matchPointDensity, 3);
        EXPECT_FALSE(parameters.maximumRms);
    }
    EXPECT_EQ(MatchingParametersFor(PlanarFitKind::Affine, 0.0).maximumRms, 0.0);
    EXPECT_FALSE(MatchingParametersFor(PlanarFitKind::Affine, std::nan("")).maximumRms);
}

}  // namespace
}  // namespace kessaline
