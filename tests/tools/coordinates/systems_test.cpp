#include <fstream>
#include <iostream>
#include <map>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sqlite3.h>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/raster/raster_dataset.h"
#include "host/geometry/coordinate_library.h"
#include "host/geometry/projection.h"
#include "host/geometry/system_differences.h"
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

struct Key {
    uint16_t id;
    std::vector<double> numbers;  ///< none for a key of one short
    uint16_t value = 0;
};

/// A GeoTIFF of one cell of `size` whose upper left corner lies at `corner`, with these keys, written byte by byte as
/// another writer may have written them.
void WriteKeyedTiff(const String& path, const std::vector<Key>& keys, WKSPoint corner, double size) {
    std::vector<uint16_t> directory{1, 1, 0, static_cast<uint16_t>(keys.size())};
    std::vector<double> numbers;
    for (const Key& key : keys) {
        const bool isShort = key.numbers.empty();
        directory.insert(directory.end(), {key.id, static_cast<uint16_t>(isShort ? 0 : 34736),
                                           static_cast<uint16_t>(isShort ? 1 : key.numbers.size()),
                                           static_cast<uint16_t>(isShort ? key.value : numbers.size())});
        numbers.insert(numbers.end(), key.numbers.begin(), key.numbers.end());
    }
    // A tag holds one value at least.
    if (numbers.empty())
        numbers.push_back(0);
    const std::vector<double> scale{size, size, 0}, tiepoint{0, 0, 0, corner.x, corner.y, 0};

    // A little-endian TIFF: its header, one directory of entries sorted by tag, then the arrays and the one cell.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Entry> entries{{256, 3, 1, 1},
                               {257, 3, 1, 1},
                               {258, 3, 1, 8},
                               {259, 3, 1, 1},
                               {262, 3, 1, 1},
                               {273, 4, 1, 0},
                               {277, 3, 1, 1},
                               {278, 3, 1, 1},
                               {279, 4, 1, 1},
                               {33550, 12, 3, 0},
                               {33922, 12, 6, 0},
                               {34735, 3, static_cast<uint32_t>(directory.size()), 0},
                               {34736, 12, static_cast<uint32_t>(numbers.size()), 0}};
    uint32_t end = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::string arrays;
    const auto place = [&](const void* bytes, size_t size) {
        const uint32_t at = end + static_cast<uint32_t>(arrays.size());
        arrays.append(static_cast<const char*>(bytes), size);
        return at;
    };
    entries[9].value = place(scale.data(), scale.size() * sizeof(double));
    entries[10].value = place(tiepoint.data(), tiepoint.size() * sizeof(double));
    entries[11].value = place(directory.data(), directory.size() * sizeof(uint16_t));
    entries[12].value = place(numbers.data(), numbers.size() * sizeof(double));
    const uint8_t cell = 7;
    entries[5].value = place(&cell, 1);

    std::ofstream file(path, std::ios::binary);
    const auto put = [&](auto number) { file.write(reinterpret_cast<const char*>(&number), sizeof(number)); };
    file.write("II", 2);
    put(uint16_t{42});
    put(uint32_t{8});
    put(static_cast<uint16_t>(entries.size()));
    for (const Entry& entry : entries) {
        put(entry.tag);
        put(entry.type);
        put(entry.count);
        put(entry.value);
    }
    put(uint32_t{0});
    file << arrays;
}

/// The systems of the round trip: every map projection that PROJ lists, on a sphere of its own, and systems whose
/// spheres, shifts, poles and keys formats hold otherwise.
std::vector<std::pair<String, String>> RoundTripSystems() {
    std::vector<std::pair<String, String>> systems{
        {"authalic sphere", "+proj=merc +ellps=GRS80 +R_A"},
        {"sphere of equal volume", "+proj=merc +ellps=GRS80 +R_V"},
        {"sphere of the mean radius", "+proj=merc +ellps=GRS80 +R_a"},
        {"sphere of the geometric mean", "+proj=merc +ellps=GRS80 +R_g"},
        {"sphere of the harmonic mean", "+proj=merc +ellps=GRS80 +R_h"},
        {"sphere of the arithmetic mean at 60 N", "+proj=merc +ellps=GRS80 +R_lat_a=60"},
        {"sphere of the geometric mean at 60 N", "+proj=merc +ellps=GRS80 +R_lat_g=60"},
        {"shift of its own", "+proj=utm +zone=31 +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +units=m +no_defs"},
        {"shift of seven terms", "+proj=longlat +ellps=bessel +towgs84=582,105,414,1.04,0.35,-3.08,8.3 +no_defs"},
        {"Reunion 1947", "EPSG:4626"},
        {"ED50", "EPSG:4230"},
        {"rotated pole", c_rotatedPole},
        {"rotated pole of PROJ", "+proj=ob_tran +o_proj=longlat +o_lat_p=40 +o_lon_p=-170 +lon_0=10 +R=6371229"},
        {"polar stereographic", "EPSG:3413"},
        {"polar stereographic of keys", c_polarKeys},
        {"user-defined Lambert in feet", "+proj=lcc +lat_0=33.75 +lon_0=-79 +lat_1=36.1666666666667 "
                                         "+lat_2=34.3333333333333 +x_0=609601.22 +y_0=0 +datum=NAD83 +units=us-ft"},
    };
    // Those that want more than a sphere are given what most of them take; a parameter that one does not take is
    // left out of it.
    const String more = " +lat_1=30 +lat_2=50 +lat_0=20 +lon_1=-10 +lon_2=20 +h=3000000 +o_proj=longlat +o_lat_p=40";
    for (const PJ_OPERATIONS* operation = Proj().listOperations(); operation->id; ++operation) {
        for (const String& given :
             {Format("+proj={} +a=6400000", operation->id), Format("+proj={} +a=6400000{}", operation->id, more)}) {
            try {
                if (SpatialReference::Parse(given).IsProjected()) {
                    systems.emplace_back(operation->id, given);
                    break;
                }
            } catch (const Error&) {
            }
        }
    }
    return systems;
}

TEST_F(Systems, EverySystemThatAFormatIsGivenIsKeptOrSaidAsItIsReadAgain) {
    // A system defined on a shapefile, a .gpkg, a .img or a .bil is read again as other programs read it: where it
    // does not place points where it did, the definition is refused in our words, never taken for done. A copy into
    // a .img or .bil names what changes in 088030, or is refused so.
    WriteWithGdal(
        "plain.tif", "GTiff", 4, 4, 1, GDT_Byte, {1000, 100, 0, 2400, 0, -100}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 0);
    for (const char* raster : {"d.img", "d.bil"})
        Run("CopyRaster", {"plain.tif", raster});
    MakeFeatures("p.shp", "", {{"POINT (1000 2000)"}}, "");
    MakeFeatures("p.gpkg/p", "", {{"POINT (1000 2000)"}}, "");
    std::map<String, int> kept, said;
    const std::vector<std::pair<String, String>> systems = RoundTripSystems();
    EXPECT_GT(systems.size(), 150u);
    for (const auto& [name, definition] : systems) {
        const SpatialReference meant = SpatialReference::Parse(definition);
        for (const char* dataset : {"p.shp", "p.gpkg/p", "d.img", "d.bil"}) {
            SCOPED_TRACE(Format("{} into {}: {}", name, dataset, definition));
            const ToolResult result = Try("DefineProjection", {dataset, definition});
            if (!result.ok) {
                EXPECT_THAT(result.ErrorText(), testing::HasSubstr("Its format cannot keep the coordinate system"));
                EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr("PROJ:")));
                ++said[dataset];
                continue;
            }
            const bool isRaster = StringView(dataset).starts_with("d.");
            const SpatialReference found = isRaster ? RasterDataset::Open(dataset).GetSpatialReference()
                                                    : OpenTable(dataset)->Schema().geometry.spatialReference;
            EXPECT_TRUE(ComparePlaces(meant, found).Same()) << found.Wkt();
            ++kept[dataset];
        }
        // A copy is written whatever the format keeps, with a word of what it changes.
        WriteWithGdal(
            "given.tif", "GTiff", 4, 4, 1, GDT_Byte, {1000, 100, 0, 2400, 0, -100}, std::nullopt,
            [](int, int column, int row) { return column + row; }, 0);
        if (!Try("DefineProjection", {"given.tif", definition}).ok)
            continue;
        const SpatialReference source = RasterDataset::Open("given.tif").GetSpatialReference();
        for (const char* copy : {"c.img", "c.bil"}) {
            SCOPED_TRACE(Format("{} copied into {}", name, copy));
            const ToolResult result = Try("CopyRaster", {"given.tif", copy});
            if (!result.ok) {
                EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr("PROJ:")));
                continue;
            }
            const SpatialReference found = RasterDataset::Open(copy).GetSpatialReference();
            if (!ComparePlaces(source, found, {1000, 2000, 1400, 2400}).Same()) {
                EXPECT_TRUE(result.Warned(88030)) << result.Log();
            }
            Run("Delete", {copy});
        }
        Run("Delete", {"given.tif"});
    }
    for (const char* dataset : {"p.shp", "p.gpkg/p", "d.img", "d.bil"})
        std::cout << dataset << ": " << kept[dataset] << " kept, " << said[dataset] << " said\n";
}

TEST_F(Systems, AnImgThatOtherProgramsShiftByZerosNamesHowFarItsPointsMove) {
    // An .img keeps ED50 with a shift to WGS 84 of zeros, which other programs take as it stands where EPSG's own
    // way moves points some 100 m in France: the copy says so, and a definition there is refused.
    const auto cells = [](int, int column, int row) { return column + row; };
    WriteWithGdal("ed50.tif", "GTiff", 20, 20, 1, GDT_Byte, {400000, 100, 0, 4800000, 0, -100}, std::nullopt, cells,
                  23031);
    const ToolResult copied = Run("CopyRaster", {"ed50.tif", "ed50.img"});
    EXPECT_TRUE(copied.Warned(88030)) << copied.Log();
    EXPECT_THAT(copied.Log(), testing::HasSubstr("its way to WGS 84 becomes the shift (0, 0, 0, 0, 0, 0, 0)"));
    EXPECT_THAT(copied.Log(), testing::ContainsRegex("points move up to (9[0-9]|1[0-2][0-9]) m"));

    WriteWithGdal("utm.img", "HFA", 20, 20, 1, GDT_Byte, {400000, 100, 0, 4800000, 0, -100}, std::nullopt, cells,
                  32631);
    const ToolResult defined = Try("DefineProjection", {"utm.img", "EPSG:23031"});
    EXPECT_FALSE(defined.ok);
    EXPECT_THAT(defined.ErrorText(), testing::HasSubstr("Define it on a copy in a .tif, which keeps it"));
    EXPECT_EQ(RasterDataset::Open("utm.img").GetSpatialReference().EpsgCode(), 32631);
}

TEST_F(Systems, AConeOfOneStandardParallelLandsWherePROJRunsItInEveryFormat) {
    // PROJ runs a Lambert cone that names one standard parallel as the cone tangent there, whose origin is that
    // parallel unless the text names another: among PROJ's own definitions the grids of Central America, which a
    // reader that took the origin for the equator puts a thousand kilometres and more to the south. Where PROJ puts
    // the point as it runs the definition, for us and for other programs reading what we wrote, whether the
    // definition was given to features, to a .tif copied into an .img, or to an .img itself.
    const struct Cone {
        const char* definition;
        const char* geographic;
        WKSPoint given, expected;
    } cones[] = {
        {"+proj=lcc +ellps=clrk66 +lat_1=10d28N +lon_0=84d20W +x_0=500000 +y_0=217820.522 +k_0=0.99995696",
         "+proj=longlat +ellps=clrk66",
         {501000, 219000},
         {-84.32419859302057, 10.477330937610226}},
        {"+proj=lcc +lat_1=45 +lon_0=0 +ellps=GRS80 +x_0=500000 +y_0=300000",
         "+proj=longlat +ellps=GRS80",
         {501000, 302000},
         {0.012686788691154508, 45.01799591946944}},
        // Its origin on the parallel, as other programs write the cone of one parallel.
        {"+proj=lcc +lat_1=40 +lat_0=40 +lon_0=0 +k_0=0.9988085293 +x_0=600000 +y_0=600000 +ellps=intl",
         "+proj=longlat +ellps=intl",
         {601000, 602000},
         {0.011726968215242281, 40.01803275010365}},
        {"+proj=lcc +lat_1=45 +lat_0=40 +lon_0=0 +ellps=GRS80 +x_0=500000 +y_0=300000",
         "+proj=longlat +ellps=GRS80",
         {501000, 302000},
         {0.011670623387448134, 40.01794553895417}},
    };
    for (const Cone& cone : cones) {
        SCOPED_TRACE(cone.definition);
        for (const char* name : {"p.gpkg", "p.shp", "earth.gpkg", "c.tif", "c.img", "d.img"})
            Run("Delete", {name});
        MakeFeatures("p.gpkg/p", "", {{Format("POINT ({} {})", cone.given.x, cone.given.y)}}, cone.definition);
        Run("CopyFeatures", {"p.gpkg/p", "p.shp"});
        for (const char* input : {"p.gpkg/p", "p.shp"}) {
            Run("Delete", {"earth.gpkg"});
            Run("Project", {input, "earth.gpkg/p", cone.geographic});
            ExpectNear(CentreOf("earth.gpkg/p"), cone.expected, 1e-8, input);
        }

        const auto cells = [](int, int column, int row) { return column + row; };
        const std::array<double, 6> transform{cone.given.x - 1000, 100, 0, cone.given.y + 1000, 0, -100};
        WriteWithGdal("c.tif", "GTiff", 20, 20, 1, GDT_Byte, transform, std::nullopt, cells, 0);
        Run("DefineProjection", {"c.tif", cone.definition});
        Run("CopyRaster", {"c.tif", "c.img"});
        WriteWithGdal("d.img", "HFA", 20, 20, 1, GDT_Byte, transform, std::nullopt, cells, 0);
        Run("DefineProjection", {"d.img", cone.definition});
        for (const char* raster : {"c.tif", "c.img", "d.img"}) {
            SCOPED_TRACE(raster);
            CloseAllWorkspaces();
            // As another program reads the file.
            const std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(raster, GDAL_OF_RASTER));
            ASSERT_TRUE(dataset);
            const OGRSpatialReference* stored = dataset->GetSpatialRef();
            ASSERT_TRUE(stored && stored->IsProjected());
            OGRSpatialReference map(*stored), degrees;
            degrees.SetFromUserInput(cone.geographic);
            map.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            degrees.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            const std::unique_ptr<OGRCoordinateTransformation> inverse(
                OGRCreateCoordinateTransformation(&map, &degrees));
            ASSERT_TRUE(inverse);
            WKSPoint place = cone.given;
            ASSERT_TRUE(inverse->Transform(1, &place.x, &place.y));
            ExpectNear(place, cone.expected, 1e-8, raster);
        }
    }
}

TEST_F(Systems, ASystemOnADatumThatOnlyItsEllipsoidNamesTakesNoCodeOfARealDatum) {
    // The grid of Great Britain on Airy's ellipsoid without a datum is not EPSG:27700, whose OSGB 1936 other programs
    // shift to WGS 84 by some 120 m: a .gpkg that named that code would move its points so. On a datum of its own
    // the code stays.
    for (const auto& [definition, code] :
         {std::pair<const char*, std::optional<int>>{"+proj=tmerc +ellps=airy +lat_0=49 +lon_0=-2 +k_0=0.9996012717 "
                                                     "+x_0=400000 +y_0=-100000",
                                                     std::nullopt},
          {"+proj=utm +zone=33 +datum=WGS84", 32633}}) {
        SCOPED_TRACE(definition);
        Run("Delete", {"p.gpkg"});
        MakeFeatures("p.gpkg/p", "", {{"POINT (400000 300000)"}}, definition);
        EXPECT_EQ(OpenTable("p.gpkg/p")->Schema().geometry.spatialReference.EpsgCode(), code);
        // What other programs take the system for: the register and code that the table's row names.
        CloseAllWorkspaces();
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open("p.gpkg", &database), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(database,
                                     "SELECT organization, organization_coordsys_id FROM gpkg_spatial_ref_sys JOIN "
                                     "gpkg_geometry_columns USING (srs_id)",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        const String organization = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        const int named = sqlite3_column_int(statement, 1);
        sqlite3_finalize(statement);
        sqlite3_close(database);
        EXPECT_EQ(EqualsNoCase(organization, "EPSG") ? std::optional(named) : std::nullopt, code);
    }
}

TEST_F(Systems, FeaturesInARotatedPoleAreProjectedFromItInAGeoPackageAndAShapefile) {
    // Another program's .gpkg keeps such a system in its second definition alone, the first "undefined"; on the
    // datum of WGS 84 it is still no system of WGS 84's own.
    GDALAllRegister();
    {
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
        GDALDataset* dataset = driver->Create("other.gpkg", 0, 0, 0, GDT_Unknown, nullptr);
        OGRSpatialReference reference;
        reference.SetFromUserInput("+proj=ob_tran +o_proj=longlat +o_lon_p=-162 +o_lat_p=39.25 +lon_0=180 "
                                   "+datum=WGS84 +no_defs +type=crs");
        OGRLayer* layer = dataset->CreateLayer("p", &reference, wkbPoint, nullptr);
        OGRFeature feature(layer->GetLayerDefn());
        OGRPoint point(0, 0);
        feature.SetGeometry(&point);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        GDALClose(dataset);
    }
    Run("Project", {"other.gpkg/p", "other_earth.gpkg/p", "EPSG:4326"});
    ExpectNear(CentreOf("other_earth.gpkg/p"), {-27.1823264265349, -47.4333686809606}, 1e-7, "Project");

    MakeFeatures("rotated.gpkg/p", "", {{"POINT (0 0)"}}, c_rotatedPole);
    const ToolResult copied = Run("CopyFeatures", {"rotated.gpkg/p", "rotated.shp"});
    EXPECT_THAT(copied.Log(), testing::HasSubstr("only in the second version of well-known text"));
    // A .gdb's definition holds no such system: ours keeps it in our notes, which other programs do not read.
    EXPECT_THAT(Run("CopyFeatures", {"rotated.gpkg/p", "rotated.gdb/p"}).Log(),
                testing::HasSubstr("the coordinate system: Rotated kept only in this program's own notes beside the "
                                   "table, which other programs do not read"));
    EXPECT_THAT(Run("CopyFeatures", {"rotated.gpkg/p", "again.gpkg/p"}).Log(),
                testing::Not(testing::HasSubstr("coordinate system")));
    for (const char* input : {"rotated.gpkg/p", "rotated.shp", "rotated.gdb/p"}) {
        const String output = Format("earth_{}.gpkg/p", StringView(input).substr(8, 3));
        Run("Project", {input, output, "EPSG:4326"});
        ExpectNear(CentreOf(output), Places().front().expected, 1e-7, input);
    }
}

TEST_F(Systems, ARasterOfARotatedPoleIsRefusedInOurWordsByAGeoPackageThatCannotKeepItsSystemAndKeptByOthers) {
    WriteAround("rotated.tif", Places().front(), 0.01);
    const ToolResult refused = Try("CopyRaster", {"rotated.tif", "out.gpkg/r"});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.ErrorText(),
                testing::HasSubstr("A raster in a .gpkg cannot keep the coordinate system Rotated, "
                                   "which is derived from another by a conversion"));
    // A .img binds the system to WGS 84 by a shift of nothing, which must not cost it its rotation.
    for (const char* copy : {"copy.tif", "copy.img"}) {
        Run("CopyRaster", {"rotated.tif", copy});
        const String moved = Format("moved_{}.tif", copy);
        Run("ProjectRaster", {copy, moved, "EPSG:4326"});
        const auto [middle, cell] = MiddleOf(moved);
        ExpectNear(middle, Places().front().expected, cell, Format("a copy in {}", copy));
    }
}

TEST_F(Systems, AShapeAcrossTheTearOfARotatedPoleIsCutThere) {
    // Half a degree to either side of the rotated system's own 180th meridian, on its parallel 10: on the earth the
    // short line between them crosses that tear, which runs along no meridian of the earth.
    const Projector toEarth(SpatialReference::Parse(c_rotatedPole), SpatialReference::FromEpsg(4326));
    const WKSPoint west = toEarth.Project(WKSPoint{179.5, 10}).value(),
                   east = toEarth.Project(WKSPoint{-179.5, 10}).value();
    MakeFeatures("earth.gpkg/line", "id LONG",
                 {{Format("LINESTRING ({:.15g} {:.15g}, {:.15g} {:.15g})", west.x, west.y, east.x, east.y), 1}},
                 "EPSG:4326");
    Run("Project", {"earth.gpkg/line", "rotated.gpkg/line", c_rotatedPole});
    const std::vector<Geometry> shapes = ReadShapes("rotated.gpkg/line");
    ASSERT_EQ(shapes.size(), 1u);
    ASSERT_EQ(shapes[0].PathCount(), 2u);
    const WKSEnvelope envelope = shapes[0].Envelope();
    EXPECT_NEAR(envelope.xMin, -180, 1e-6);
    EXPECT_NEAR(envelope.xMax, 180, 1e-6);
    for (size_t path = 0; path < 2; ++path) {
        const std::span<const WKSPoint> xy = shapes[0].PathXY(path);
        EXPECT_NEAR(std::abs(xy.front().x - xy.back().x), 0.5, 0.01) << path;
        EXPECT_NEAR(xy.front().y, 10, 0.05) << path;
    }

    // A square of a degree across it becomes two halves of half a degree each.
    String ring;
    for (const WKSPoint corner : {WKSPoint{179.5, 9.5}, {-179.5, 9.5}, {-179.5, 10.5}, {179.5, 10.5}, {179.5, 9.5}}) {
        const WKSPoint place = toEarth.Project(corner).value();
        ring += Format("{}{:.15g} {:.15g}", ring.empty() ? "" : ", ", place.x, place.y);
    }
    MakeFeatures("earth.gpkg/square", "id LONG", {{Format("POLYGON (({}))", ring), 1}}, "EPSG:4326");
    Run("Project", {"earth.gpkg/square", "rotated.gpkg/square", c_rotatedPole});
    const std::vector<Geometry> squares = ReadShapes("rotated.gpkg/square");
    ASSERT_EQ(squares.size(), 1u);
    EXPECT_EQ(squares[0].PathCount(), 2u);
    EXPECT_NEAR(squares[0].Area(), 1, 0.02);
    EXPECT_NEAR(squares[0].Envelope().Width(), 360, 1e-6);
}

TEST_F(Systems, ARasterThatHasNoPlaceInAMosaicDatasetsSystemIsNamed) {
    // Kilometres of a map read as meters would be as far off: a raster a million kilometres east of its zone.
    std::filesystem::create_directories("far");
    WriteWithGdal(
        "far/far.tif", "GTiff", 2, 2, 1, GDT_Byte, {1e9, 60, 0, 3751320, 0, -60}, std::nullopt,
        [](int, int, int) { return 1; }, 32633);
    Run("CreateMosaicDataset", {"m.gpkg", "md", "EPSG:4326"});
    EXPECT_THAT(Run("AddRastersToMosaicDataset", {"m.gpkg/md", "Raster Dataset", "far"}).Log(),
                testing::HasSubstr("has no place in WGS 84: none of its cells lies where that system reaches"));
}

TEST_F(Systems, GeoTiffKeysInGradsThatNameTheirCodeLieWhereTheCodePutsThemInEveryCopy) {
    // NTF (Paris) / Lambert Sud France by its code, and spelt out in grads as a writer of every key does: the latitude
    // of origin is 49 grads, 44.1 degrees.
    WriteKeyedTiff("grads.tif",
                   {{1024, {}, 1},
                    {1025, {}, 1},
                    {2048, {}, 4807},
                    {2050, {}, 6807},
                    {2051, {}, 8903},
                    {2054, {}, 9105},
                    {2055, {0.015707963267948967}},
                    {2056, {}, 7011},
                    {2057, {6378249.2}},
                    {2059, {293.466021293627}},
                    {2061, {2.5969213}},
                    {2062, {-168, -60, 320, 0, 0, 0, 0}},
                    {3072, {}, 27563},
                    {3074, {}, 18093},
                    {3075, {}, 9},
                    {3076, {}, 9001},
                    {3077, {1}},
                    {3080, {0}},
                    {3081, {49}},
                    {3082, {600000}},
                    {3083, {200000}},
                    {3092, {0.999877499}}},
                   {827294.1414, 523985.6444}, 0.500637);
    // Where PROJ puts the cell on the code's own definition.
    constexpr WKSPoint c_centre{5.3209513141902, 46.9771016477106};
    Run("CreateFileGDB", {".", "k.gdb"});
    int index = 0;
    for (const char* copy : {"grads.tif", "k.img", "k.gpkg/r", "k.gdb/r"}) {
        SCOPED_TRACE(copy);
        if (String(copy) != "grads.tif")
            Run("CopyRaster", {"grads.tif", copy});
        const String moved = Format("moved{}.tif", index++);
        Run("ProjectRaster", {copy, moved, "EPSG:4326"});
        ExpectNear(MiddleOf(moved).first, c_centre, 1e-4, "Project Raster");
    }
}

TEST_F(Systems, ADeprecatedCodeOfGeoTiffKeysIsThatCodesSystem) {
    // EPSG:3410, on a sphere, which EPSG:6933 replaces on WGS 84: a cell of 1 km.
    WriteKeyedTiff("old.tif", {{1024, {}, 1}, {1025, {}, 1}, {3072, {}, 3410}}, {1014500, 4985500}, 1000);
    Run("ProjectRaster", {"old.tif", "moved.tif", "EPSG:4326"});
    const auto [middle, cell] = MiddleOf("moved.tif");
    ExpectNear(middle, {10.5398613049752, 42.6562908945364}, cell, "Project Raster");
}

}  // namespace
}  // namespace kessaline
