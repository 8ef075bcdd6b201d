#include <fstream>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sqlite3.h>

#include "host/data/edit_session.h"
#include "host/geometry/projection.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// A system whose pole is rotated, as a weather model's grid keeps it.
constexpr const char* c_rotatedPole =
    R"w(GEOGCRS["Rotated",BASEGEOGCRS["Rotated base",DATUM["unnamed",ELLIPSOID["Sphere",6371229,0,LENGTHUNIT["metre",1]]],)w"
    R"w(PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]]],)w"
    R"w(DERIVINGCONVERSION["Pole rotation (GRIB convention)",METHOD["Pole rotation (GRIB convention)"],)w"
    R"w(PARAMETER["Latitude of the southern pole (GRIB convention)",-31.758312,ANGLEUNIT["degree",0.0174532925199433]],)w"
    R"w(PARAMETER["Longitude of the southern pole (GRIB convention)",-92.402969,ANGLEUNIT["degree",0.0174532925199433]],)w"
    R"w(PARAMETER["Axis rotation (GRIB convention)",0,ANGLEUNIT["degree",0.0174532925199433]]],CS[ellipsoidal,2],)w"
    R"w(AXIS["latitude",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],)w"
    R"w(AXIS["longitude",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]]])w";

/// A polar stereographic map that GeoTIFF keys define without a code, as GDAL reads the keys: its axes follow the
/// meridians of a map centred on 0 degrees, where this one is centred on 180.
constexpr const char* c_polarKeys =
    R"w(PROJCRS["RSRGD2000 / RSPS2000",BASEGEOGCRS["RSRGD2000",DATUM["Ross Sea Region Geodetic Datum 2000",)w"
    R"w(ELLIPSOID["GRS 1980",6378137,298.257222101004,LENGTHUNIT["metre",1]]],)w"
    R"w(PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4764]],)w"
    R"w(CONVERSION["Polar Stereographic (variant A)",METHOD["Polar Stereographic (variant A)",ID["EPSG",9810]],)w"
    R"w(PARAMETER["Latitude of natural origin",-90,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8801]],)w"
    R"w(PARAMETER["Longitude of natural origin",180,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8802]],)w"
    R"w(PARAMETER["Scale factor at natural origin",0.994,SCALEUNIT["unity",1],ID["EPSG",8805]],)w"
    R"w(PARAMETER["False easting",5000000,LENGTHUNIT["metre",1],ID["EPSG",8806]],)w"
    R"w(PARAMETER["False northing",1000000,LENGTHUNIT["metre",1],ID["EPSG",8807]]],CS[Cartesian,2],)w"
    R"w(AXIS["(E)",north,MERIDIAN[90,ANGLEUNIT["degree",0.0174532925199433]],ORDER[1],LENGTHUNIT["metre",1]],)w"
    R"w(AXIS["(N)",north,MERIDIAN[0,ANGLEUNIT["degree",0.0174532925199433]],ORDER[2],LENGTHUNIT["metre",1]]])w";

/// A place in one system and where PROJ puts it in another when it chooses for each point: by the shift grid where
/// the point lies on it, and by the next best transformation where it lies beyond.
struct Place {
    const char* name;
    const char* from;
    WKSPoint given;
    const char* to;
    WKSPoint expected;
    /// Of the vector tools, in the target's unit; rasters are held to a cell.
    double tolerance;
};

const std::vector<Place>& Places() {
    static const std::vector<Place> places{
        {"rotated pole, at its origin", c_rotatedPole, {0, 0}, "EPSG:4326", {-92.402969, 58.241688}, 1e-7},
        {"rotated pole, past the true pole",
         c_rotatedPole,
         {-20, 30},
         "EPSG:4326",
         {178.214869059903, 72.7695703418081},
         1e-7},
        {"NTF, on ntf_r93.gsb",
         "EPSG:27572",
         {600000, 2430000},
         "EPSG:2154",
         {651329.807361445, 6863348.46081398},
         0.01},
        {"NTF, west of the grid off Brest",
         "EPSG:27572",
         {20000, 2420000},
         "EPSG:2154",
         {71722.0883183796, 6858091.68944433},
         0.01},
        {"NZGD49, on the grid",
         "EPSG:27200",
         {2667000, 6000000},
         "EPSG:4326",
         {174.871927511979, -41.1915788578175},
         1e-7},
        {"NZGD49, south of the grid",
         "EPSG:27200",
         {440750, 3751290},
         "EPSG:4326",
         {143.999449354705, -55.7100659660429},
         1e-7},
        {"DHDN, on BETA2007.gsb", "EPSG:4314", {9, 50}, "EPSG:25832", {499925.108133928, 5538503.05637236}, 0.01},
        {"DHDN, east of the grid", "EPSG:4314", {16.5, 51}, "EPSG:25832", {1025818.935247, 5676497.51655469}, 0.01},
        {"polar stereographic of GeoTIFF keys, as GDAL reads them",
         c_polarKeys,
         {440750, 3751290},
         "EPSG:4326",
         {121.108978778934, -44.4934499935683},
         1e-6},
    };
    return places;
}

class Systems : public ToolTest {
protected:
    /// A GeoTIFF of 3 x 3 cells centred on the place, written by GDAL, with its system beside it in an .aux.xml, as
    /// GDAL keeps one that GeoTIFF keys cannot hold, and as its reader gives one of the keys.
    static void WriteAround(const String& path, const Place& place, double cell) {
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        GDALDataset* dataset = driver->Create(path.c_str(), 3, 3, 1, GDT_Byte, nullptr);
        double transform[6] = {place.given.x - 1.5 * cell, cell, 0, place.given.y + 1.5 * cell, 0, -cell};
        dataset->SetGeoTransform(transform);
        std::array<GByte, 9> cells{1, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 3, cells.data(), 3, 3, GDT_Byte, 0, 0),
                  CE_None);
        GDALClose(dataset);

        OGRSpatialReference reference;
        reference.SetFromUserInput(place.from);
        reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        char* wkt = nullptr;
        const char* const options[] = {"FORMAT=WKT2_2019", "MULTILINE=NO", nullptr};
        reference.exportToWkt(&wkt, options);
        const std::vector<int>& mapping = reference.GetDataAxisToSRSAxisMapping();
        std::ofstream(path + ".aux.xml") << Format(
            "<PAMDataset><SRS dataAxisToSRSAxisMapping=\"{},{}\">{}</SRS></PAMDataset>", mapping.at(0), mapping.at(1),
            ReplaceAll(ReplaceAll(wkt, "&", "&amp;"), "\"", "&quot;"));
        CPLFree(wkt);
    }

    /// The middle of a raster's extent, and the size of its cells.
    static std::pair<WKSPoint, double> MiddleOf(const String& path) {
        const PeerRaster raster = ReadWithGdal(path);
        return {{raster.transform[0] + raster.columns * raster.transform[1] / 2,
                 raster.transform[3] + raster.rows * raster.transform[5] / 2},
                raster.transform[1]};
    }

    static WKSPoint FootprintCentre(const String& gpkg, const String& table) {
        CloseAllWorkspaces();
        sqlite3* database = nullptr;
        EXPECT_EQ(sqlite3_open(gpkg.c_str(), &database), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        const String sql = Format("SELECT CenterX, CenterY FROM \"{}\"", table);
        EXPECT_EQ(sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
        WKSPoint centre{c_nan, c_nan};
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
            centre = {sqlite3_column_double(statement, 0), sqlite3_column_double(statement, 1)};
        sqlite3_finalize(statement);
        sqlite3_close(database);
        return centre;
    }

    WKSPoint CentreOf(StringView path) const {
        const std::vector<Geometry> shapes = ReadShapes(path);
        EXPECT_EQ(shapes.size(), 1u) << path;
        return shapes.empty() || shapes[0].IsEmpty() ? WKSPoint{c_nan, c_nan} : shapes[0].Envelope().Center();
    }
};

void ExpectNear(WKSPoint found, WKSPoint expected, double tolerance, StringView use) {
    EXPECT_NEAR(found.x, expected.x, tolerance) << use;
    EXPECT_NEAR(found.y, expected.y, tolerance) << use;
}

TEST_F(Systems, EveryUseOfAPlaceLandsWherePROJPutsItPointByPoint) {
    ASSERT_FALSE(FindProjResource("ntf_r93.gsb").empty()) << "proj-data brings the grids of these places";
    ASSERT_FALSE(FindProjResource("BETA2007.gsb").empty());
    ASSERT_FALSE(FindProjResource("nzgd2kgrid0005.gsb").empty());
    int index = 0;
    for (const Place& place : Places()) {
        SCOPED_TRACE(place.name);
        const String folder = Format("place{}", index++);
        // Kept in memory, the system is the one given, as a raster's reader gives it.
        const String in = "in_memory/" + folder;
        const bool inDegrees = SpatialReference::Parse(place.to).IsGeographic();
        const bool fromDegrees = SpatialReference::Parse(place.from).IsGeographic();
        MakeFeatures(in, "id LONG", {{Format("POINT ({} {})", place.given.x, place.given.y), 1}}, place.from);

        environment.Set("outputCoordinateSystem", "");
        Run("Project", {in, folder + "_out.gpkg/projected", place.to});
        ExpectNear(CentreOf(folder + "_out.gpkg/projected"), place.expected, place.tolerance, "Project");

        environment.Set("outputCoordinateSystem", place.to);
        Run("CopyFeatures", {in, folder + "_out.gpkg/copied"});
        ExpectNear(CentreOf(folder + "_out.gpkg/copied"), place.expected, place.tolerance, "Copy Features");
        Run("Buffer", {in, folder + "_out.gpkg/buffered", "1 Meters"});
        ExpectNear(CentreOf(folder + "_out.gpkg/buffered"), place.expected, place.tolerance + (inDegrees ? 1e-6 : 0.01),
                   "Buffer");
        const double outputCell = inDegrees ? 1e-4 : 10;
        Run("PointToRaster", {in, "id", folder + "_burnt.tif", "#", "#", NumberText(outputCell)});
        environment.Set("outputCoordinateSystem", "");
        const PeerRaster burnt = ReadWithGdal(folder + "_burnt.tif");
        ExpectNear({burnt.transform[0] + burnt.transform[1] / 2, burnt.transform[3] + burnt.transform[5] / 2},
                   place.expected, outputCell, "Point To Raster");

        // Rasters: moved by Project Raster, and placed in a mosaic dataset of the target's system.
        std::filesystem::create_directories(folder);
        WriteAround(folder + "/around.tif", place, fromDegrees ? 0.01 : 100);
        Run("ProjectRaster", {folder + "/around.tif", folder + "_moved.tif", place.to});
        const auto [middle, cell] = MiddleOf(folder + "_moved.tif");
        ExpectNear(middle, place.expected, cell, "Project Raster");
        Run("CreateMosaicDataset", {folder + "_mosaic.gpkg", "md", place.to});
        Run("AddRastersToMosaicDataset", {folder + "_mosaic.gpkg/md", "Raster Dataset", folder});
        ExpectNear(FootprintCentre(folder + "_mosaic.gpkg", "md"), place.expected, cell, "mosaic footprint");
    }
}

}  // namespace
}  // namespace kessaline
