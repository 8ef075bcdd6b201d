// The readers of documents and containers that describe data: tiling schemes and the files of tile caches, package
// manifests, map documents, layer files, graph files, workspace documents, LAS files and GeoPDF pages.

#include <fstream>

#include "fuzz/targets.h"
#include "host/data/catalog.h"
#include "host/data/files/zip_archive.h"
#include "host/data/las/las_file.h"
#include "host/data/layer_file.h"
#include "host/data/map/map_document.h"
#include "host/data/package/package.h"
#include "host/data/table_writer.h"
#include "host/data/tilecache/tile_cache.h"
#include "host/data/workspace_document.h"
#include "host/geometry/wkt.h"
#include "host/graph/graph.h"
#include "host/pdf/pdf_file.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "support/gdal_peer.h"

namespace kessaline::fuzz {
namespace {

/// Writes the input's texts to the files, in order.
void Store(std::initializer_list<const char*> files, const Input& input) {
    // Parts and files are paired by position, so the input needs at least as many parts as there
    // are files. The seeds settle that number, since a mutation changes the text of one part and
    // leaves their count as it was.
    size_t i = 0;
    // Each stream is a temporary that closes at the end of its statement, so the whole file is on
    // disk before the caller reads it. Binary mode keeps mutated line ends and NUL bytes as they
    // are.
    for (const char* file : files)
        std::ofstream(file, std::ios::binary) << input[i++];
}

/// A refusal of what a reader that answers "none" did not take.
[[noreturn]] void Refuse() {
    // The runner takes a normal return as acceptance and an `Error` as refusal. Returning instead
    // of throwing here would put inputs that nobody could read into the pool of those mutated
    // further.
    throw Error(String("refused"));
}

// Tiling schemes, WMTS capabilities and the files of a cache.

void RunTilingScheme(const Input& input) {
    const std::optional<TilingScheme> scheme = ParseTilingScheme(input[0]);
    if (!scheme)
        Refuse();
    WriteTilingScheme(*scheme, "again.xml");
    // The path is relative to the runner's sandbox folder, so each input overwrites what the one
    // before it left.
    const std::optional<TilingScheme> again = ReadTilingScheme("again.xml");
    // `again` is tested first, so that a scheme which cannot be read back breaks the promise
    // instead of leading to an empty optional being read.
    Require(again && again->levels == scheme->levels && again->properties == scheme->properties,
            "a scheme reads back as it was written");
}

std::vector<Input> TilingSchemes() {
    TilingScheme local{.wkid = 32633, .origin = WKSPoint{-5120900, 9998100}, .tileFormat = "MIXED"};
    // The ids 0 and 3 leave a gap, so a reader that numbered the levels by their place in the list
    // would give 0 and 1 and fail the comparison of levels.
    local.levels = {{.scale = 64000, .id = 0}, {.scale = 32000, .id = 3}};
    local.lercError = 0.5;
    local.storageFormat = c_storageExploded;
    local.SetProperty("MinScale", 64000.0);
    // An ampersand has to be escaped in XML, so this name comes back whole only if writer and
    // reader agree on escaping.
    local.SetProperty("Name", String("town & river"));
    DeriveResolutions(local);
    WriteTilingScheme(local, "seed.xml");
    std::vector<Input> seeds = {{ReadFile("seed.xml")}};
    // The installed scheme is an extra. Where it is not found, the target runs with the one seed
    // made above.
    if (const auto online = InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml")) {
        WriteTilingScheme(*online, "online.xml");
        seeds.push_back({ReadFile("online.xml")});
    }
    return seeds;
}

void RunWmts(const Input& input) {
    const std::optional<TilingScheme> scheme = ParseWmtsTilingScheme(input[0]);
    if (!scheme)
        Refuse();
    // The loop below passes on an empty list, so a scheme without levels has to be ruled out by
    // itself.
    Require(!scheme->levels.empty(), "a service's scheme has levels");
    // A comparison with NaN is false, so a scale that is not a number breaks this promise just as
    // 0 or a negative one does.
    for (const TilingLevel& level : scheme->levels)
        Require(level.scale > 0, "the levels of a service have scales above 0");
}

std::vector<Input> WmtsCapabilities() {
    // The first seed has prefixed names and two levels, the second at half the scale denominator
    // of the first: 559082264.0287178 / 2 = 279541132.0143589. Its second level leaves out the
    // tile and matrix sizes, and the other seed has neither namespaces nor identifiers. The runner
    // aborts on a refused seed, so the parser must do without all of these.
    return {{R"(<?xml version="1.0"?>
<Capabilities xmlns="http://www.opengis.net/wmts/1.0" xmlns:ows="http://www.opengis.net/ows/1.1"><Contents>
<TileMatrixSet><ows:Identifier>web</ows:Identifier><ows:SupportedCRS>urn:ogc:def:crs:EPSG::3857</ows:SupportedCRS>
<TileMatrix><ows:Identifier>0</ows:Identifier><ScaleDenominator>559082264.0287178</ScaleDenominator>
<TopLeftCorner>-20037508.3427892 20037508.3427892</TopLeftCorner><TileWidth>256</TileWidth><TileHeight>256</TileHeight>
<MatrixWidth>1</MatrixWidth><MatrixHeight>1</MatrixHeight></TileMatrix>
<TileMatrix><ows:Identifier>1</ows:Identifier><ScaleDenominator>279541132.0143589</ScaleDenominator>
<TopLeftCorner>-20037508.3427892 20037508.3427892</TopLeftCorner></TileMatrix></TileMatrixSet></Contents></Capabilities>)"},
            {R"(<Capabilities><Contents><TileMatrixSet><SupportedCRS>urn:ogc:def:crs:EPSG::4326</SupportedCRS>
<TileMatrix><ScaleDenominator>279541132.0143589</ScaleDenominator><TopLeftCorner>90 -180</TopLeftCorner>
</TileMatrix></TileMatrixSet></Contents></Capabilities>)"}};
}

/// conf.cdi and conf.properties: each reads back as it is written again.
void RunCacheFiles(const Input& input) {
    Store({"conf.cdi", "conf.properties"}, input);
    // The extents are counted before one is appended to the same file. Read afterwards, the count
    // would include the new one and the check would fail.
    const std::vector<WKSEnvelope> extents = ReadCacheExtents("conf.cdi");
    const std::vector<TilingProperty> properties = ReadCacheProperties("conf.properties");
    AppendExtentToCdi("conf.cdi", {0, 0, 1, 1});
    // The appended extent must leave the others readable, even in a file that a mutation has bent:
    // the first seed has two extents, so three are expected.
    Require(ReadCacheExtents("conf.cdi").size() == extents.size() + 1, "an extent is appended to those there");
    WriteCacheProperties("again.properties", properties);
    Require(ReadCacheProperties("again.properties") == properties, "properties read back as they were written");
}

std::vector<Input> CacheFiles() {
    AppendExtentToCdi("seed.cdi", {390000, 5818000, 392000, 5820000});
    // The first call finds no file in the empty folder and the second finds one with an extent in
    // it, so both ways of appending are used. The numbers are near the ends of what a double
    // holds, which shows digits or exponents lost in writing.
    AppendExtentToCdi("seed.cdi", {-1.5e-300, 0, 1e300, 2});
    WriteCacheProperties("seed.properties", {{"MinScale", 64000.0}, {"Name", String("<town> & \"river\"")}});
    // The second seed has an empty properties file. It is still given as a part, because
    // `RunCacheFiles` stores two files and takes a part for each.
    return {{ReadFile("seed.cdi"), ReadFile("seed.properties")}, {ReadFile("seed.cdi"), ""}};
}

/// The scheme of the cache whose bundles are fed: compact, in packets of 4 x 4 tiles.
TilingScheme BundleScheme() {
    // The seed bundle is written and the mutated ones are read under this same scheme. A change
    // here applies to both, and they must not come to differ, or the seed would be read by other
    // rules than it was written by.
    TilingScheme scheme{.wkid = 3857, .origin = WKSPoint{-20037508.3427892, 20037508.3427892}, .tileFormat = "PNG"};
    scheme.levels = {{.scale = 591657527.591555, .id = 0}, {.scale = 295828763.795777, .id = 1}};
    scheme.storageFormat = c_storageCompact;
    // With 4 x 4 tiles to a bundle, the one at row 0 and column 0 covers rows and columns 0 to 3,
    // which is the range that `RunBundle` asks for.
    scheme.packetSize = 4;
    DeriveResolutions(scheme);
    return scheme;
}

/// A bundle is refused, or gives each of its tiles as it holds it.
void RunBundle(const Input& input) {
    // The folder is cleared for each input, so that nothing read below can come from an earlier
    // one.
    std::filesystem::remove_all("cache");
    const TileCache cache("cache", BundleScheme());
    const std::filesystem::path bundle = BundlePath(cache, {1, 0, 0});
    // A file stream does not create folders, and `Store` does not check that its files opened.
    // Without this step the bundle would silently be missing and no input would be tested.
    std::filesystem::create_directories(bundle.parent_path());
    Store({bundle.c_str()}, input);
    for (const TileAddress& tile : cache.TilesIn(1, {0, 3, 0, 3})) {
        const std::optional<std::string> bytes = cache.ReadTile(tile);
        // A tile may be absent, but one that is given was read out of the bundle and so cannot be
        // longer than it. A longer one would mean that a damaged length was believed.
        Require(!bytes || bytes->size() <= input[0].size(), "a tile lies within its bundle");
    }
}

std::vector<Input> Bundles() {
    // The seed has a folder of its own, apart from the "cache" that `RunBundle` removes.
    const TileCache cache("seed", BundleScheme());
    std::filesystem::create_directories(BundlePath(cache, {1, 0, 0}).parent_path());
    BundleWriter writer(cache, {1, 0, 0});
    writer.Put({1, 0, 0}, std::string("first tile"));
    // A length of 300 does not fit into one byte, unlike that of the first tile. The other 14
    // places of the bundle stay empty, so the seed also leads to tiles that are absent.
    writer.Put({1, 1, 1}, std::string(300, 'x'));
    // The bundle is read back on the next line while the writer still exists, so it has to be
    // committed first rather than left to the destructor.
    writer.Commit();
    return {{ReadFile(BundlePath(cache, {1, 0, 0}))}};
}

// Package manifests.

/// A manifest, in a package of its own: read in place and unpacked alike, and written again the same.
void RunManifest(const Input& input) {
    {
        // The block ends the writer's life before the archive is opened for reading. The mutated
        // manifest is stored through the zip writer, so the archive around it stays sound and the
        // changes reach the manifest's parser.
        ZipWriter zip("t.tpk");
        zip.AddBytes("kavoinfo/manifest.json", input[0]);
        // A second member gives the unpacking something to do besides the manifest.
        zip.AddBytes("v101/layers/conf.xml", "<CacheInfo/>");
        zip.Close();
    }
    const std::optional<PackageManifest> manifest = ReadPackageManifest("t.tpk");
    if (!manifest)
        Refuse();
    // The package is now read the second way, through its unpacked files. Both ways must agree on
    // the kind and the options.
    const UnpackedPackage unpacked("t.tpk");
    Require(unpacked.Manifest().kind == manifest->kind && unpacked.Manifest().options == manifest->options,
            "a manifest reads the same in place and unpacked");
    // The whole folder goes into the next archive, so files left by an earlier input would be
    // packed along with this manifest.
    std::filesystem::remove_all("again");
    std::filesystem::create_directory("again");
    WritePackageManifest("again", *manifest);
    {
        ZipWriter zip("again.tpk");
        // The first argument is the name within the archive. It has to match the folder used for
        // "t.tpk" above, where the reader looks for the manifest.
        zip.AddTree("kavoinfo", "again/kavoinfo");
        zip.Close();
    }
    const std::optional<PackageManifest> again = ReadPackageManifest("again.tpk");
    Require(again && again->kind == manifest->kind && again->summary == manifest->summary &&
                again->options == manifest->options,
            "a manifest reads back as it was written");
}

std::vector<Input> Manifests() {
    std::filesystem::create_directories("seed");
    // The options hold a number, a truth value and a text, so each of these kinds has to keep its
    // type through the JSON for the comparison in `RunManifest` to hold.
    WritePackageManifest(
        "seed",
        {.kind = "map",
         .type = "Map Package",
         .summary = "A town",
         .tags = "town, river",
         .credits = "surveyors",
         .options = {{"MinScale", 64000.0}, {"CreateServiceDefinition", false}, {"CachingScheme", String("ONLINE")}}});
    return {{ReadFile("seed/kavoinfo/manifest.json")}};
}

// Map documents, layer files and graph files.

void RunMapDocument(const Input& input) {
    Store({"t.kmap"}, input);
    // `Read` returns a document and not an optional, so there is nothing to test here: a refusal
    // comes as an `Error`, which passes through to the runner.
    const MapDocument document = MapDocument::Read("t.kmap");
    document.Write("again.kmap");
    const MapDocument again = MapDocument::Read("again.kmap");
    // The numbers of maps are compared first, because the loop below uses the indices of one
    // document on the other.
    Require(again.maps.size() == document.maps.size() && again.description == document.description,
            "a map document reads back as it was written");
    for (size_t i = 0; i < document.maps.size(); ++i)
        Require(again.maps[i].layers.size() == document.maps[i].layers.size(), "a map keeps its layers");
}

std::vector<Input> MapDocuments() {
    // The folder holds none of the sources named here, so a document has to be readable without
    // its data. The group inside a map and the layer inside that group bring nesting into the
    // mutations.
    return {{R"({"maps": [{"name": "Layers", "spatialReference": "EPSG:32633",
               "extent": [390000, 5818000, 392000, 5820000],
               "layers": [{"name": "Roads", "source": "data/town.gpkg/roads", "symbol": "#0000ff"},
                          {"name": "Base", "basemap": true, "layers": [{"name": "Fields", "source": "f.shp",
                           "visible": false, "scaleRange": [50000, 0], "query": "name = 'field'"}]}]}],
               "description": {"summary": "A town", "tags": "town, roads", "credits": "surveyors", "text": "x"}})"}};
}

/// The point shapefile that layer files of the seeds draw.
void WritePoints() {
    // Both the seeds and every run call this, so the table is made once for the folder and then
    // reused.
    if (std::filesystem::exists("pts.shp"))
        return;
    TableWriter writer(
        "pts.shp", {{{"name", FieldType::Text, 10}, {"n", FieldType::Integer}}, {GeometryType::Point, false, false}});
    // The points are (0 0), (1 2) and (2 4).
    for (int i = 0; i < 3; ++i) {
        Row row = writer.NewRow();
        row.shape = FromWkt(Format("POINT ({} {})", i, i * 2));
        writer.Insert(row);
    }
    writer.Commit();
}

void RunLayerFile(const Input& input) {
    WritePoints();
    Store({"t.lyr"}, input);
    // Reading fills in the options and writing is given them again, so the copy is written in the
    // same manner as the file that was read.
    LayerFileOptions options;
    const LayerFileEntry entry = ReadLayerFile("t.lyr", &options);
    WriteLayerFile(entry, "again.lyr", options);
    const LayerFileEntry again = ReadLayerFile("again.lyr");
    Require(again.layer.name == entry.layer.name && again.layer.renderer == entry.layer.renderer &&
                again.children.size() == entry.children.size() && again.isGroup == entry.isGroup,
            "a layer file reads back as it was written");
}

std::vector<Input> LayerFiles() {
    WritePoints();
    Layer layer{.name = "points", .table = OpenTable("pts.shp"), .definitionQuery = "n > 0"};
    layer.selection = IdSet({1, 2});
    layer.renderer = {.kind = "classBreaks", .fields = {"n"}};
    layer.renderer.classes = {{.lowValue = 0, .breakValue = 5, .label = "few"}};
    LayerFileEntry group{.layer = {.name = "group"}, .isGroup = true};
    // The group takes a copy of the layer, which is still needed for the file with a single layer
    // below.
    group.children.push_back({.layer = layer});
    // The two seeds differ in their options as well as in their nesting, so relative paths and
    // another version code are each mutated too.
    WriteLayerFile({.layer = layer}, "seed.lyr", {.relativePaths = true});
    WriteLayerFile(group, "group.lyr", {.versionCode = 3});
    return {{ReadFile("seed.lyr")}, {ReadFile("group.lyr")}};
}

void RunGraphFile(const Input& input) {
    Store({"t.grf"}, input);
    const graph::Graph made = graph::ReadGraphFile("t.grf");
    graph::WriteGraphFile(made, "again.grf");
    const graph::Graph again = graph::ReadGraphFile("again.grf");
    // Equal numbers of series are also what lets the loop below index both graphs alike.
    Require(again.series.size() == made.series.size() && again.width == made.width && again.title == made.title,
            "a graph file reads back as it was written");
    for (size_t i = 0; i < made.series.size(); ++i)
        Require(again.series[i].y == made.series[i].y && again.series[i].values == made.series[i].values,
                "a series keeps its points and parameters");
}

std::vector<Input> GraphFiles() {
    graph::Graph made{.title = "Levels", .xTitle = "Day", .kind = graph::SeriesKind::Line};
    // The value -1e300 is beyond the range of a float, so it comes back unchanged only if points
    // are kept as doubles. The empty parameter among the values must keep its place, or those
    // after it would move up by one.
    made.series.push_back({.kind = graph::SeriesKind::Scatter,
                           .values = {"t.gpkg/levels", "day", "level", "", "RED"},
                           .x = {1, 2},
                           .y = {112, -1e300},
                           .categories = {"Mon", "Tue"},
                           .labels = {"a", "b"}});
    graph::WriteGraphFile(made, "seed.grf");
    return {{ReadFile("seed.grf")}};
}

// Workspace documents, LAS files and GeoPDF pages.

void RunWorkspaceDocument(const Input& input) {
    Store({"t.xml"}, input);
    // Names recur from one input to the next, since they all derive from the same seeds. With
    // `replace`, an item that an earlier input left behind is no reason to refuse this one.
    const std::vector<WorkspaceDocumentItem> items =
        ImportWorkspaceDocument("t.xml", "in_memory", {.replace = true}, {});
    for (const WorkspaceDocumentItem& item : items)
        Require(!item.name.empty(), "what a document makes has a name");
}

std::vector<Input> WorkspaceDocuments() {
    TableWriter writer("seed.gpkg/parcels", {{{"price", FieldType::Integer}, {"use", FieldType::Text, 12}},
                                             {GeometryType::Polygon, false, false}});
    Row row = writer.NewRow();
    row.shape = FromWkt("POLYGON ((0 0, 0 4, 4 4, 0 0))");
    // The position of a field in the row is asked of the writer, not assumed to equal its position
    // in the list of fields. The other field is given no value.
    row[writer.PositionOf(0).value_or(0)] = int64_t{250000};
    writer.Insert(row);
    writer.Commit();
    std::vector<Input> seeds;
    // Both encodings go to the same file name, so each is read before the next export overwrites
    // it. With the export of the schema alone below, that makes three seeds.
    for (const bool binary : {true, false}) {
        ExportWorkspaceDocument("seed.gpkg", "seed.xml", {.binary = binary}, {});
        seeds.push_back({ReadFile("seed.xml")});
    }
    ExportWorkspaceDocument("seed.gpkg/parcels", "schema.xml", {.withData = false}, {});
    seeds.push_back({ReadFile("schema.xml")});
    return seeds;
}

void RunLas(const Input& input) {
    Store({"t.las"}, input);
    LasReader reader("t.las");
    uint64_t count = 0;
    // One vector serves all batches, and its size is added after each read, so the file is gone
    // through without holding all its points at once.
    for (std::vector<LasPoint> points; reader.Read(points, 1000);)
        count += points.size();
    // A file cut short, or one with a raised count in its header, has to be refused with an
    // `Error`. Ending early with fewer points counts as a fault.
    Require(count == reader.Header().pointCount, "a LAS file gives the points that its header counts");
}

std::vector<Input> LasFiles() {
    std::vector<Input> seeds;
    for (const uint8_t format : {uint8_t{1}, uint8_t{3}, uint8_t{6}}) {
        // Point formats from 6 on belong to LAS 1.4, hence the choice of the minor version:
        // formats 1 and 3 are written as 1.2, and format 6 as 1.4.
        LasWriter writer("seed.las", {.versionMinor = static_cast<uint8_t>(format >= 6 ? 4 : 2),
                                      .pointFormat = format,
                                      .wkt = "GEOGCS[\"WGS 84\"]"});
        const LasPoint points[] = {{.x = 1, .y = 2, .z = 3, .intensity = 7, .classification = 2},
                                   {.x = 4.5, .y = 5, .z = -1, .returnNumber = 2, .numberOfReturns = 2}};
        writer.Write(points);
        writer.Commit();
        seeds.push_back({ReadFile("seed.las")});
    }
    return seeds;
}

void RunGeoPdf(const Input& input) {
    Store({"t.pdf"}, input);
    const pdf::PdfFile file("t.pdf", "");
    // Pages count from 1, and at most 4 are read. A mutated page count of 1000 thus costs no more
    // than one of 4, and a count of 0 reads none.
    for (int page = 1; page <= std::min(file.PageCount(), 4); ++page) {
        // The results are dropped: the target only asks that reading them ends in an answer or in
        // an `Error`.
        file.Boxes(page);
        file.Viewports(page);
        if (file.UsesOgcEncoding())
            file.GeoPdfMaps(page);
    }
}

std::vector<Input> GeoPdfPages() {
    // The picture is 40 x 30 cells of 10 units with its upper left corner at (500000, 5800000).
    // The cell values stay within a byte: band 3, column 39 and row 29 give 150 + 39 + 29 = 218.
    WriteWithGdal(
        "seed.tif", "GTiff", 40, 30, 3, GDT_Byte, {500000, 10, 0, 5800000, 0, -10}, std::nullopt,
        [](int band, int column, int row) { return (band * 50 + column + row) % 256; }, 32633);
    std::vector<Input> seeds;
    // The runs read the OGC maps only for files that use that encoding, so a seed of each kind is
    // needed to reach both branches.
    for (const char* encoding : {"ISO32000", "OGC_BP"}) {
        // At 72 dots per inch a pixel is one PDF point, so the picture takes up 40 x 30 points of
        // the page.
        CopyWithGdal("seed.tif", Format("seed_{}.pdf", encoding), "PDF",
                     {Format("GEO_ENCODING={}", encoding), "DPI=72"});
        seeds.push_back({ReadFile(Format("seed_{}.pdf", encoding))});
    }
    return seeds;
}

std::span<const Target> DocumentTargets() {
    // The span that is returned points into this array, which is why it must be static.
    static const Target targets[] = {
        {"tiling_scheme", RunTilingScheme, TilingSchemes},
        {"wmts", RunWmts, WmtsCapabilities},
        {"cache_files", RunCacheFiles, CacheFiles},
        {"bundle", RunBundle, Bundles},
        {"manifest", RunManifest, Manifests},
        {"kmap", RunMapDocument, MapDocuments},
        {"lyr", RunLayerFile, LayerFiles},
        {"grf", RunGraphFile, GraphFiles},
        {"workspace_document", RunWorkspaceDocument, WorkspaceDocuments},
        {"las", RunLas, LasFiles},
        {"geopdf", RunGeoPdf, GeoPdfPages},
    };
    return targets;
}

// Its constructor registers the function before `main` starts. The table of targets itself is
// built later, when the runner first calls that function.
const TargetTable c_table{DocumentTargets};

}  // namespace
}  // namespace kessaline::fuzz
