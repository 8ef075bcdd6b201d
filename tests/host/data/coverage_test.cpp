/*
 * Writes small coverages into a Sandbox and reads them back, through GDAL as an independent reader
 * and through the catalogue. TwoSquares builds the contents; its numbers refer to one another, so
 * arcs, polygons, labels and attribute rows must change together. Later tests cover the info
 * folder that neighbouring coverages share, files changed after opening, interchange files and
 * refused names.
 */
#include "host/data/coverage/coverage.h"

#include <cmath>
#include <fstream>

#include "host/data/catalog.h"
#include "host/data/coverage/info_directory.h"
#include "host/data/messages.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline::coverage {
namespace {

namespace fs = std::filesystem;

/// Two unit squares side by side, west (polygon 2) and east (polygon 3), with a name each.
Contents TwoSquares(Precision precision) {
    Contents contents{.precision = precision};
    // Arc 1 is the border between them, northward; arcs 2 and 3 go round each anticlockwise, with the universe on
    // their right.
    contents.arcs = {
        {.userId = 1, .fromNode = 1, .toNode = 2, .leftPolygon = 2, .rightPolygon = 3, .points = {{1, 0}, {1, 1}}},
        {.userId = 2,
         .fromNode = 2,
         .toNode = 1,
         .leftPolygon = 2,
         .rightPolygon = 1,
         .points = {{1, 1}, {0, 1}, {0, 0}, {1, 0}}},
        {.userId = 3,
         .fromNode = 1,
         .toNode = 2,
         .leftPolygon = 3,
         .rightPolygon = 1,
         .points = {{1, 0}, {2, 0}, {2, 1}, {1, 1}}},
    };
    // Polygons are numbered from 1 by their place here, the first being the universe: its area is
    // the others' sum, negated. Each entry of arcs gives an arc, that arc's from node and the
    // polygon across it. A minus sign runs the arc backwards, so that the polygon lies on the
    // right: west takes arc 2 from (1, 0) round to (1, 1), then arc 1 down again.
    contents.polygons = {
        {.area = -2, .perimeter = 6, .extent = {0, 0, 2, 1}, .arcs = {{2, 2, 2}, {3, 1, 3}}},
        {.userId = 1,
         .area = 1,
         .perimeter = 4,
         .extent = {0, 0, 1, 1},
         .arcs = {{-2, 2, 1}, {-1, 1, 3}},
         .labels = {1},
         .centroid = {0.5, 0.5}},
        {.userId = 2,
         .area = 1,
         .perimeter = 4,
         .extent = {1, 0, 2, 1},
         .arcs = {{1, 1, 2}, {-3, 1, 1}},
         .labels = {2},
         .centroid = {1.5, 0.5}},
    };
    // A label names its polygon by number, not by userId: the label with userId 1 lies in polygon
    // 2.
    contents.labels = {{.userId = 1, .polygon = 2, .at = {0.5, 0.5}}, {.userId = 2, .polygon = 3, .at = {1.5, 0.5}}};
    contents.tics = {{1, {0, 0}}, {2, {0, 1}}, {3, {2, 1}}, {4, {2, 0}}};
    contents.bounds = {0, 0, 2, 1};
    contents.fuzzyTolerance = 0.001;
    // An odd width, so that records need padding.
    contents.polygonAttributes.items = {{.name = "NAME", .type = ItemType::Character, .width = 5, .outputWidth = 5},
                                        {.name = "RANK", .type = ItemType::Integer, .width = 4, .outputWidth = 5}};
    // One row for each polygon in the same order, so the universe needs its empty row, or west's
    // values would fall to it.
    contents.polygonAttributes.rows = {
        {}, {Variant("west"), Variant(int64_t{7})}, {Variant("east"), Variant(int64_t{9})}};
    contents.arcAttributes.items = {{.name = "KIND", .type = ItemType::Integer, .width = 4, .outputWidth = 5}};
    contents.arcAttributes.rows = {{Variant(int64_t{10})}, {Variant(int64_t{20})}, {Variant(int64_t{30})}};
    contents.projection = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::PrjFile);
    return contents;
}

// Features keep their reading order within a layer, so an index into a layer is a place in that
// order. An absent layer gives an empty vector through operator[], which the size checks catch
// before anything is indexed.
std::map<String, std::vector<PeerFeature>> ByLayer(const std::vector<PeerFeature>& features) {
    std::map<String, std::vector<PeerFeature>> layers;
    for (const PeerFeature& feature : features)
        layers[feature.layer].push_back(feature);
    return layers;
}

// Runs its test once for each precision, with a new Sandbox each time.
class CoverageWriting : public testing::TestWithParam<Precision> {
protected:
    Sandbox sandbox;
};

TEST_P(CoverageWriting, GdalReadsBackFeaturesAttributesAndTopology) {
    WriteCoverage(sandbox / "squares", TwoSquares(GetParam()));
    auto layers = ByLayer(ReadFeaturesWithGdal(sandbox / "squares"));

    ASSERT_EQ(layers["ARC"].size(), 3U);
    // Index 1 is arc 2, which starts at node 2 with west on its left and the universe on its
    // right.
    EXPECT_EQ(layers["ARC"][1].fields["FNODE_"], "2");
    EXPECT_EQ(layers["ARC"][1].fields["LPOLY_"], "2");
    EXPECT_EQ(layers["ARC"][1].fields["RPOLY_"], "1");
    EXPECT_EQ(layers["ARC"][2].fields["KIND"], "30");
    EXPECT_EQ(layers["ARC"][1].wkt, "LINESTRING (1.0 1.0,0.0 1.0,0.0 0.0,1.0 0.0)");

    // The universe is left out.
    ASSERT_EQ(layers["PAL"].size(), 2U);
    EXPECT_EQ(layers["PAL"][0].fields["NAME"], "west");
    EXPECT_EQ(layers["PAL"][1].fields["RANK"], "9");
    // The column is named after the coverage, in capitals, and holds the userId: 2 for polygon 3.
    EXPECT_EQ(layers["PAL"][1].fields["SQUARES-ID"], "2");
    EXPECT_EQ(std::stod(layers["PAL"][0].fields["AREA"]), 1.0);

    ASSERT_EQ(layers["LAB"].size(), 2U);
    EXPECT_EQ(layers["LAB"][1].wkt, "POINT (1.5 0.5)");
    // The universe has a centroid too, though PAL leaves it out.
    EXPECT_EQ(layers["CNT"].size(), 3U);
    // GDAL shows no layer of the tics and bounds.
    std::map<String, int64_t> records;
    for (const InfoDirectory::Entry& table : InfoDirectory(sandbox / "info").Tables())
        records[table.name] = table.recordCount;
    EXPECT_EQ(records, (std::map<String, int64_t>{
                           {"SQUARES.AAT", 3}, {"SQUARES.BND", 1}, {"SQUARES.PAT", 3}, {"SQUARES.TIC", 4}}));
}

INSTANTIATE_TEST_SUITE_P(Precisions, CoverageWriting, testing::Values(Precision::Single, Precision::Double));

TEST(Coverages, CatalogueOpensThemAndTheirProjection) {
    Sandbox sandbox;
    WriteCoverage(sandbox / "squares", TwoSquares(Precision::Double));
    EXPECT_EQ(GPCatalogPath(sandbox / "squares").Format(), DataFormat::Coverage);
    EXPECT_EQ(GPCatalogPath(sandbox / "squares/PAL").WorkspacePath(), sandbox / "squares");
    const TablePtr polygons = OpenTable(sandbox / "squares/PAL");
    EXPECT_EQ(polygons->Format(), DataFormat::Coverage);
    EXPECT_EQ(polygons->GetSpatialReference().EpsgCode(), 32633);
    EXPECT_EQ(polygons->Count(), 2);
    // A folder without info/arc.dir beside it is no coverage.
    fs::create_directories(sandbox / "plain");
    fs::copy_file(sandbox / "squares/arc.adf", sandbox / "plain/arc.adf");
    // In the sandbox itself, plain would have the squares' info folder beside it; one level down
    // it has none.
    fs::create_directories(sandbox / "other");
    fs::rename(sandbox / "plain", sandbox / "other/plain");
    EXPECT_NE(GPCatalogPath(sandbox / "other/plain").Format(), DataFormat::Coverage);
}

TEST(Coverages, ShareTheirInfoFolderAndReplaceWhole) {
    Sandbox sandbox;
    WriteCoverage(sandbox / "one", TwoSquares(Precision::Single));
    Contents second = TwoSquares(Precision::Single);
    // Row 1 is west, as row 0 belongs to the universe; reading leaves that one out, so the name
    // comes back at index 0.
    second.polygonAttributes.rows[1][0] = Variant("north");
    WriteCoverage(sandbox / "two", second);
    WriteCoverage(sandbox / "two", second);  // replaced: its old tables leave arc.dir

    auto one = ByLayer(ReadFeaturesWithGdal(sandbox / "one"));
    auto two = ByLayer(ReadFeaturesWithGdal(sandbox / "two"));
    EXPECT_EQ(one["PAL"][0].fields["NAME"], "west");
    EXPECT_EQ(two["PAL"][0].fields["NAME"], "north");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(sandbox / "info"))
        files += entry.path().extension() == ".nit";
    // Tables left from the first writing of two would make it 12.
    EXPECT_EQ(files, 8);  // four tables each

    DeleteCoverage(sandbox / "two");
    EXPECT_FALSE(fs::exists(sandbox / "two"));
    // Deleting two must take only its own tables from the shared folder, or one could no longer be
    // read.
    EXPECT_EQ(ByLayer(ReadFeaturesWithGdal(sandbox / "one"))["PAL"].size(), 2U);
}

TEST(Coverages, AFileRewrittenInPlaceIsReadAnew) {
    Sandbox sandbox;
    WriteCoverage(sandbox / "squares", TwoSquares(Precision::Double));
    // Opened once before the change, so that a table still held from then would be noticed below.
    EXPECT_EQ(OpenTable(sandbox / "squares/CNT")->Count(), 3);
    // The folder's own time does not change when a file in it is rewritten: here its centroids are emptied.
    std::ofstream(sandbox / "squares/cnt.adf", std::ios::binary | std::ios::trunc).flush();
    EXPECT_EQ(FailureOf([&] { OpenTable(sandbox / "squares/CNT"); }).id, msg::DatasetNotFound.id);
}

TEST(Coverages, AnInterchangeFileOpensAsOne) {
    Sandbox sandbox;
    // The seven numbers are the arc's number, its user id, two nodes, two polygons and the count
    // of points, here 2; the record starting with -1 ends the section. The stream is a temporary,
    // closed at the end of the statement, so the text is written out before the file is opened.
    std::ofstream(sandbox / "roads.e00") << "EXP  0 /T/ROADS.E00\n"
                                            "ARC  2\n"
                                            "         1         1         1         2         0         0         2\n"
                                            " 0.0000000E+00 0.0000000E+00 1.0000000E+00 1.0000000E+00\n"
                                            "        -1         0         0         0         0         0         0\n"
                                            "EOS\n";
    EXPECT_EQ(GPCatalogPath(sandbox / "roads.e00/ARC").Format(), DataFormat::Coverage);
    const TablePtr arcs = OpenTable(sandbox / "roads.e00/ARC");
    EXPECT_EQ(arcs->Count(), 1);
    Row row;
    ASSERT_TRUE(arcs->Search()->Next(row));
    // The arc runs from (0, 0) to (1, 1), values held exactly in binary, so no tolerance is used.
    EXPECT_EQ(row.shape.Length(), std::sqrt(2.0));
}

TEST(Coverages, RefuseNamesThatNoCoverageCanHave) {
    Sandbox sandbox;
    // A leading digit, a dot and a length of 14 are each refused; parcels_north, with 13
    // characters, still fits.
    for (const char* name : {"2roads", "a.b", "fourteen_chars"})
        EXPECT_FALSE(IsValidCoverageName(name)) << name;
    EXPECT_TRUE(IsValidCoverageName("parcels_north"));
    FailureOf([&] { WriteCoverage(sandbox / "2roads", TwoSquares(Precision::Single)); });
    EXPECT_FALSE(fs::exists(sandbox / "2roads"));
}

}  // namespace
}  // namespace kessaline::coverage
