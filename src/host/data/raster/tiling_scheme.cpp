/*
 * Reads, writes and computes with tile cache layouts. Files, text in memory and the built-in
 * schemes all become XML documents that SchemeOf turns into a TilingScheme, so the same checks and
 * defaults hold for each source. WriteTilingScheme goes the other way and replaces the file only
 * once the whole text is built and checked. The remaining functions work on a filled scheme: they
 * match scales to levels, derive scales from resolutions or the reverse, suggest a scale range for
 * a raster and print a tile matrix set. Several of them rely on the levels running from the
 * coarsest to the finest.
 */
#include "host/data/raster/tiling_scheme.h"

#include <cmath>

#include <pugixml.hpp>

#include "host/data/files/xml_decoding.h"
#include "host/data/files/xml_text.h"
#include "host/geometry/projection.h"
#include "platform/directories.h"

namespace kessaline {
namespace {

/// The web-mercator levels, from one tile of 256 pixels for the world at 96 dots per inch, and the geographic levels
/// from two tiles of 256 pixels for the world.
String InstalledSchemeText(StringView fileName) {
    // Names are compared exactly, case included. Any other name gives an empty text, which
    // InstalledTilingScheme reports as none.
    if (fileName == "Sylvar_Online_Bing_Maps_Google_Maps.xml") {
        String levels;
        // The scales that web maps use: that of the first level, as they give it, halved exactly at each next one.
        double resolution = 2 * 20037508.342787 / 256, scale = 591657527.591555;
        // Halving a double changes only its exponent, so no rounding builds up over the levels.
        // Level 1 has half of 156543.03 metres per pixel and half of the first scale.
        for (int level = 0; level <= 19; ++level, resolution /= 2, scale /= 2)
            levels += Format("<LODInfo><LevelID>{}</LevelID><Scale>{}</Scale><Resolution>{:.17g}</Resolution>"
                             "</LODInfo>",
                             level, scale, resolution);
        return "<CacheInfo><TileCacheInfo><SpatialReference><WKID>3857</WKID></SpatialReference><TileOrigin>"
               "<X>-20037508.342787</X><Y>20037508.342787</Y></TileOrigin><TileCols>256</TileCols><TileRows>256"
               "</TileRows><DPI>96</DPI><LODInfos>" +
               levels +
               "</LODInfos></TileCacheInfo><TileImageInfo><CacheTileFormat>PNG</CacheTileFormat>"
               "<CompressionQuality>75</CompressionQuality></TileImageInfo></CacheInfo>";
    }
    if (fileName == "NSGProfile.xml") {
        String levels;
        // Degrees to metres on the equator of the WGS 84 ellipsoid.
        constexpr double c_metersPerDegree = 6378137.0 * 3.14159265358979323846 / 180;
        // Two tiles of 256 pixels span 360 degrees, so a pixel covers 180 / 256 = 0.703125 degrees
        // at level 0. That gives a scale of about 295829355.45 at 96 dots per inch.
        double resolution = 180.0 / 256;
        for (int level = 0; level <= 20; ++level, resolution /= 2)
            levels += Format("<LODInfo><LevelID>{}</LevelID><Scale>{:.9f}</Scale><Resolution>{:.17g}</Resolution>"
                             "</LODInfo>",
                             level, resolution * c_metersPerDegree * 96 / 0.0254, resolution);
        return "<CacheInfo><TileCacheInfo><SpatialReference><WKID>4326</WKID></SpatialReference><TileOrigin>"
               "<X>-180</X><Y>90</Y></TileOrigin><TileCols>256</TileCols><TileRows>256</TileRows><DPI>96</DPI>"
               "<LODInfos>" +
               levels +
               "</LODInfos></TileCacheInfo><TileImageInfo><CacheTileFormat>PNG</CacheTileFormat>"
               "</TileImageInfo></CacheInfo>";
    }
    return {};
}

// A missing element and one without a readable number both give none, which lets each caller
// choose its own default and tell either case from a real 0.
std::optional<double> NumberIn(const pugi::xml_node& node) {
    return node ? ParseDouble(Trim(node.text().get())) : std::nullopt;
}

/// Where the element holds a number that no int holds, such as a damaged file's; none where it holds none.
std::optional<double> OutOfIntRange(const pugi::xml_node& node) {
    // The range test is negated as a whole so that NaN counts as out of range too. For example,
    // 3000000000 is returned, while 256 gives none.
    const std::optional<double> number = NumberIn(node);
    return number && !(*number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max())
               ? number
               : std::nullopt;
}

// Builds a scheme from a parsed document, or gives none if a value in it cannot be used. The
// elements are searched for at any depth, so the name of the root does not matter. Only
// TileCacheInfo is required; the image and storage parts keep the scheme's defaults when they are
// absent.
std::optional<TilingScheme> SchemeOf(const pugi::xml_document& document) {
    const pugi::xml_node cache = document.select_node("//TileCacheInfo").node();
    if (!cache)
        return std::nullopt;
    const pugi::xml_node image = document.select_node("//TileImageInfo").node();
    const pugi::xml_node storage = document.select_node("//CacheStorageInfo").node();
    // The whole numbers that the scheme keeps as ints.
    std::vector<pugi::xml_node> whole = {cache.child("SpatialReference").child("WKID"), cache.child("TileCols"),
                                         cache.child("TileRows"), image.child("CompressionQuality"),
                                         storage.child("StorageFormat")};
    for (const pugi::xml_node level : cache.child("LODInfos").children("LODInfo"))
        whole.push_back(level.child("LevelID"));
    // This check must come before the casts below, since converting a double that an int cannot
    // hold is undefined behaviour. PacketSize is not in the list because it gets its own range
    // test before its cast.
    if (std::ranges::any_of(whole, [](const pugi::xml_node& node) { return OutOfIntRange(node).has_value(); }))
        return std::nullopt;
    TilingScheme scheme;
    const pugi::xml_node reference = cache.child("SpatialReference");
    scheme.wkid = static_cast<int>(NumberIn(reference.child("WKID")).value_or(0));
    scheme.wkt = Trim(reference.child("WKT").text().get());
    const pugi::xml_node origin = cache.child("TileOrigin");
    const auto x = NumberIn(origin.child("X")), y = NumberIn(origin.child("Y"));
    // An origin with only one readable coordinate counts as no origin.
    if (x && y)
        scheme.origin = WKSPoint{*x, *y};
    scheme.tileColumns = static_cast<int>(NumberIn(cache.child("TileCols")).value_or(256));
    scheme.tileRows = static_cast<int>(NumberIn(cache.child("TileRows")).value_or(256));
    scheme.dpi = NumberIn(cache.child("DPI")).value_or(96);
    // Tile sides from 1 to 4096 pixels are accepted, so later code can divide by them and by the
    // dots per inch.
    if (scheme.tileColumns < 1 || scheme.tileRows < 1 || scheme.tileColumns > 4096 || scheme.tileRows > 4096 ||
        !(scheme.dpi > 0))
        return std::nullopt;
    for (const pugi::xml_node level : cache.child("LODInfos").children("LODInfo")) {
        const auto scale = NumberIn(level.child("Scale")), resolution = NumberIn(level.child("Resolution"));
        // One level without a positive scale and resolution rejects the whole scheme. Dropping
        // just that level would shift the positions of those after it.
        if (!scale || !resolution || !(*scale > 0) || !(*resolution > 0))
            return std::nullopt;
        const auto id = NumberIn(level.child("LevelID"));
        // A level without a LevelID takes the number of levels read before it, so the third one
        // gets 2.
        scheme.levels.push_back(
            {*scale, *resolution, id ? static_cast<int>(*id) : static_cast<int>(scheme.levels.size())});
    }
    if (image) {
        scheme.tileFormat = Trim(image.child("CacheTileFormat").text().get());
        if (const auto quality = NumberIn(image.child("CompressionQuality")))
            scheme.compressionQuality = static_cast<int>(*quality);
        // A missing element leaves the setting unset, which differs from false; a present one is
        // false for any text but "true".
        if (const pugi::xml_node dither = image.child("Dither"))
            scheme.dither = EqualsNoCase(Trim(dither.text().get()), "true");
        scheme.lercError = NumberIn(image.child("LERCError"));
    }
    if (storage) {
        scheme.storageFormat = static_cast<int>(NumberIn(storage.child("StorageFormat")).value_or(c_storageCompactV1));
        const double packet = NumberIn(storage.child("PacketSize")).value_or(c_defaultPacketSize);
        // A packet size outside 1 to 1024 falls back to the default instead of rejecting the
        // scheme.
        scheme.packetSize = packet >= 1 && packet <= 1024 ? static_cast<int>(packet) : c_defaultPacketSize;
    }
    for (const pugi::xml_node property : document.select_node("//CacheInfo/Properties").node().children("Property")) {
        const String name = property.attribute("name").value();
        const String text = property.text().get();
        // A property typed as double whose text is no number is left out. Any other type, or none,
        // keeps its text untrimmed as a string.
        if (EqualsNoCase(property.attribute("type").value(), "double")) {
            if (const auto number = ParseDouble(Trim(text)))
                scheme.properties.push_back({name, *number});
        } else {
            scheme.properties.push_back({name, text});
        }
    }
    return scheme;
}

}  // namespace

std::optional<TilingScheme> ReadTilingScheme(const String& path) {
    pugi::xml_document document;
    // Nothing that the file names is fetched or expanded.
    if (!document.load_file(path.c_str(), pugi::parse_default & ~pugi::parse_doctype))
        return std::nullopt;
    return SchemeOf(document);
}

// Builds the whole file in memory. Elements for optional settings are written only when they are
// set, so that reading the file finds them unset again.
void WriteTilingScheme(const TilingScheme& scheme, const String& path) {
    String text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CacheInfo><TileCacheInfo><SpatialReference>";
    if (scheme.wkid)
        text += Format("<WKID>{}</WKID>", scheme.wkid);
    // A scheme that has a wkid but no WKT of its own gets the text that belongs to the wkid. A WKT
    // that the scheme does hold is written unchanged.
    const String wkt = scheme.wkt.empty() && scheme.wkid ? SpatialReference::FromEpsg(scheme.wkid).Wkt() : scheme.wkt;
    if (!wkt.empty())
        text += "<WKT>" + XmlEscaped(wkt) + "</WKT>";
    text += "</SpatialReference>";
    if (scheme.origin)
        text += Format("<TileOrigin><X>{}</X><Y>{}</Y></TileOrigin>", NumberText(scheme.origin->x),
                       NumberText(scheme.origin->y));
    text += Format("<TileCols>{}</TileCols><TileRows>{}</TileRows><DPI>{}</DPI><LODInfos>", scheme.tileColumns,
                   scheme.tileRows, NumberText(scheme.dpi));
    for (const TilingLevel& level : scheme.levels)
        text += Format("<LODInfo><LevelID>{}</LevelID><Scale>{}</Scale><Resolution>{}</Resolution></LODInfo>", level.id,
                       NumberText(level.scale), NumberText(level.resolution));
    text += "</LODInfos></TileCacheInfo><TileImageInfo>";
    if (!scheme.tileFormat.empty())
        text += "<CacheTileFormat>" + XmlEscaped(scheme.tileFormat) + "</CacheTileFormat>";
    if (scheme.compressionQuality)
        text += Format("<CompressionQuality>{}</CompressionQuality>", *scheme.compressionQuality);
    if (scheme.lercError)
        text += Format("<LERCError>{}</LERCError>", NumberText(*scheme.lercError));
    if (scheme.dither)
        text += Format("<Dither>{}</Dither>", *scheme.dither ? "true" : "false");
    text += Format("</TileImageInfo><CacheStorageInfo><StorageFormat>{}</StorageFormat><PacketSize>{}</PacketSize>"
                   "</CacheStorageInfo>",
                   scheme.storageFormat, scheme.packetSize);
    if (!scheme.properties.empty()) {
        text += "<Properties>";
        for (const TilingProperty& property : scheme.properties) {
            // The type attribute records which alternative the value holds, and SchemeOf relies on
            // it to restore a number as a number and a string of digits as a string.
            if (const double* number = std::get_if<double>(&property.value))
                text += Format(R"(<Property name="{}" type="double">{}</Property>)", XmlEscaped(property.name),
                               NumberText(*number));
            else
                text += Format(R"(<Property name="{}" type="string">{}</Property>)", XmlEscaped(property.name),
                               XmlEscaped(std::get<String>(property.value)));
        }
        text += "</Properties>";
    }
    text += "</CacheInfo>\n";
    // The check comes before ReplaceFile, so the path is not touched until the text has been
    // through it.
    CheckPrintedXml(text, Format("The tiling scheme {}", path),
                    "Take it out of the property or the coordinate system that holds it, and run again.");
    ReplaceFile(std::filesystem::path(path), text);
}

SpatialReference TilingScheme::Reference() const {
    // The wkid wins where the scheme has both, so a changed `wkt` has no effect here until the
    // wkid is 0.
    if (wkid)
        return SpatialReference::FromEpsg(wkid);
    if (!wkt.empty())
        return SpatialReference::Parse(wkt);
    return {};
}

std::optional<double> TilingScheme::NumberProperty(StringView name) const {
    for (const TilingProperty& property : properties) {
        // A string property of the same name is passed over, and the search goes on to later ones.
        if (EqualsNoCase(property.name, name))
            if (const double* number = std::get_if<double>(&property.value))
                return *number;
    }
    return std::nullopt;
}

void TilingScheme::SetProperty(StringView name, std::variant<double, String> value) {
    for (TilingProperty& property : properties) {
        // The first match keeps its place and the spelling of its name: setting "minscale" changes
        // the value of "MinScale" without renaming it.
        if (EqualsNoCase(property.name, name)) {
            property.value = std::move(value);
            return;
        }
    }
    properties.push_back({String(name), std::move(value)});
}

// The result is a factor: resolution = scale * factor. In a system in metres at 96 dots per inch
// it is 0.0254 / 96, about 0.000264583, so a scale of 10000 gives pixels of about 2.65 metres.
std::optional<double> ScaleToMapConversion(const SpatialReference& reference, double dpi) {
    if (reference.IsUnknown() || !(dpi > 0))
        return std::nullopt;
    const double metersPerUnit = reference.IsGeographic()
                                     ? 3.14159265358979323846 * reference.GetEllipsoid().semiMajorAxis / 180
                                     : reference.MetersPerUnit();
    return 0.0254 / dpi / metersPerUnit;
}

bool IsScaleOfLevel(double scale, const TilingLevel& level) {
    // Half a millionth is the most that rounding to six decimals can move a scale: 1128.497176
    // matches a level at 1128.497176345. Above 500000 the relative part is the larger one and
    // leaves room for the limited precision of a double.
    return scale == level.scale || std::abs(scale - level.scale) <= std::max(5e-7, 1e-12 * level.scale);
}

// The levels may be in any order. With scales 1000, 500 and 250, a scale of 400 gives positions 1
// and 2, and 2000 gives only 0.
std::vector<int> NearestLevels(const TilingScheme& scheme, double scale) {
    std::optional<int> coarser, finer;
    for (int level = 0; level < std::ssize(scheme.levels); ++level) {
        const double own = scheme.levels[static_cast<size_t>(level)].scale;
        if (own >= scale && (!coarser || own < scheme.levels[static_cast<size_t>(*coarser)].scale))
            coarser = level;
        if (own <= scale && (!finer || own > scheme.levels[static_cast<size_t>(*finer)].scale))
            finer = level;
    }
    std::vector<int> nearest;
    // A scale that equals a level's is found as both coarser and finer, so the second is dropped:
    // 500 in the same example gives just position 1.
    for (const std::optional<int>& level : {coarser, finer})
        if (level && std::ranges::find(nearest, *level) == nearest.end())
            nearest.push_back(*level);
    return nearest;
}

namespace {

/// The map units of a pixel at scale 1 that `scheme` uses: those of `like`'s first level that has both, else those of
/// its system and dots per inch.
double ResolutionPerScale(const TilingScheme& scheme, const TilingScheme* like) {
    // The ratio in a file can differ slightly from the computed one. The built-in web-mercator
    // levels have about 0.0002645839, against 0.0002645833 from 0.0254 / 96.
    if (like)
        for (const TilingLevel& level : like->levels)
            if (level.scale > 0 && level.resolution > 0)
                return level.resolution / level.scale;
    // Where the system is unknown, a map unit is counted as one metre.
    return ScaleToMapConversion(scheme.Reference(), scheme.dpi).value_or(0.0254 / scheme.dpi);
}

}  // namespace

void DeriveResolutions(TilingScheme& scheme, const TilingScheme* like) {
    // The factor is taken before any level changes, so `like` may even be the scheme itself.
    const double factor = ResolutionPerScale(scheme, like);
    for (TilingLevel& level : scheme.levels)
        level.resolution = level.scale * factor;
}

void DeriveScales(TilingScheme& scheme, const TilingScheme* like) {
    // Dividing by the same factor makes this the inverse of DeriveResolutions: at 96 dots per inch
    // in metres, a resolution of 10 gives a scale of about 37795.
    const double factor = ResolutionPerScale(scheme, like);
    for (TilingLevel& level : scheme.levels)
        level.scale = level.resolution / factor;
}

std::optional<TilingScheme> ParseTilingScheme(StringView text) {
    pugi::xml_document document;
    // The length is passed along, so the text need not end in a null character.
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype))
        return std::nullopt;
    return SchemeOf(document);
}

std::optional<TilingScheme> InstalledTilingScheme(StringView fileName) {
    const String text = InstalledSchemeText(fileName);
    pugi::xml_document document;
    if (text.empty() || !document.load_string(text.c_str()))
        return std::nullopt;
    return SchemeOf(document);
}

int Log2(double value, double tolerance) {
    const double scaled = value * tolerance;
    // The test also keeps zero, negative and NaN products away from the logarithm. A tolerance
    // just below 1 takes an exact power of two down a step: 256 * 0.999 gives 7, not 8.
    return scaled >= 1 ? static_cast<int>(std::floor(std::log2(scaled))) : 0;
}

std::pair<double, double> GetCellSizeRange(const Raster& raster) {
    const RasterGrid& grid = raster.Grid();
    const double smallest = std::min(grid.cellWidth, grid.cellHeight);
    // The factor is 1 / 512. Cells of 10 with two overviews reach 40, but an extent 51200 wide
    // raises the coarsest size to 100.
    const double coarsestUseful = std::max(grid.Extent().Width(), grid.Extent().Height()) * 0.001953125;
    // The dataset is asked only when the raster has bands; without any, no pyramid levels are
    // counted.
    const int levels = raster.BandCount() > 0 ? raster.Dataset().Shape().overviews : 0;
    return {smallest, std::max(std::ldexp(smallest, levels), coarsestUseful)};
}

std::optional<std::pair<double, double>> GetSuggestedCacheScaleRange(const Raster& raster, const TilingScheme& scheme) {
    if (scheme.levels.empty())
        return std::nullopt;
    auto [smallest, largest] = GetCellSizeRange(raster);
    const SpatialReference target = SpatialReference::FromEpsg(scheme.wkid ? scheme.wkid : 4326);
    const SpatialReference& own = raster.GetSpatialReference();
    if (!own.IsUnknown() && !own.SameCoordinateSystem(target)) {
        // The cell sizes at the centre of the raster, as the scheme's system measures them.
        const WKSEnvelope extent = raster.Grid().Extent();
        const WKSPoint centre{(extent.xMin + extent.xMax) / 2, (extent.yMin + extent.yMax) / 2};
        const Projector projector(own, target);
        const std::optional<WKSPoint> from = projector.Project(centre);
        // One cell's step to the east is projected and its length compared with the original. That
        // single factor then scales both sizes, so it holds for the raster's centre and is an
        // approximation elsewhere.
        const std::optional<WKSPoint> to = projector.Project(WKSPoint{centre.x + smallest, centre.y});
        if (!from || !to)
            return std::nullopt;
        const double factor = std::hypot(to->x - from->x, to->y - from->y) / smallest;
        if (!(factor > 0))
            return std::nullopt;
        smallest *= factor;
        largest *= factor;
    }
    // Zero stands for no level found. With resolutions 100, 50, 25, 12.5 and 6.25 and cell sizes
    // from 10 to 40, this loop stops at 25 and keeps the scale of the level at 50.
    double minimum = 0, maximum = 0;
    for (const TilingLevel& level : scheme.levels) {
        if (!(level.resolution > largest))
            break;
        minimum = level.scale;
    }
    // In the same example the walk back from the finest level takes 6.25 and stops at 12.5. The
    // range so reaches one level past the raster's cell sizes at both ends.
    for (auto level = scheme.levels.rbegin(); level != scheme.levels.rend() && level->resolution < smallest; ++level)
        maximum = level->scale;
    return std::pair(minimum > 0 ? minimum : scheme.levels.front().scale,
                     maximum > 0 ? maximum : scheme.levels.back().scale);
}

String TileMatrixSetJson(const TilingScheme& scheme, StringView name, int tilesAcross, int levelLimit,
                         const WKSEnvelope& reach) {
    // EPSG 4326 stands in for a scheme without a wkid, and the default origin below is the
    // north-west corner of that system's world.
    const int wkid = scheme.wkid ? scheme.wkid : 4326;
    const SpatialReference reference = SpatialReference::FromEpsg(wkid);
    // Scale denominators are those of pixels of 0.28 mm, in metres.
    const double metersPerUnit =
        reference.IsGeographic() ? 6378137.0 * 3.14159265358979323846 / 180 : reference.MetersPerUnit();
    const WKSPoint origin = scheme.origin.value_or(WKSPoint{-180, 90});
    // The corner is given in the axis order of the system, which is latitude first for a geographic one.
    const auto [first, second] =
        reference.IsGeographic() ? std::pair(origin.y, origin.x) : std::pair(origin.x, origin.y);
    StringArray matrices;
    for (size_t level = 0; level < scheme.levels.size(); ++level) {
        if (levelLimit >= 0 && level > static_cast<size_t>(levelLimit))
            break;
        // The value is widened before the shift so that deep levels do not overflow an int. Two
        // tiles across at the first level become 16 at level 3.
        int64_t across = static_cast<int64_t>(std::max(tilesAcross, 1)) << level;
        int64_t down = across;
        const double span = scheme.levels[level].resolution;
        // The division below needs a positive resolution; without one, or without a reach, the
        // doubled counts stand.
        if (!reach.IsEmpty() && span > 0) {
            // Tiles of the level up to the far side of the extent, within what a matrix can number.
            const auto tiles = [](double distance) {
                // A reach that ends before the origin gives 0 tiles, and the upper bound keeps the
                // conversion to an integer within range.
                return static_cast<int64_t>(std::ceil(std::clamp(distance, 0.0, 1e9)));
            };
            // The count can only grow. With tiles of 180 degrees from -180 and a reach up to 180,
            // one tile across becomes 360 / 180 = 2.
            across = std::max(across, tiles((reach.xMax - origin.x) / (span * scheme.tileColumns)));
            down = std::max(down, tiles((origin.y - reach.yMin) / (span * scheme.tileRows)));
        }
        // Doubled braces print as single ones. The identifier is the level's position in the
        // scheme, not its `id`, and a resolution of 156543.03 metres gives a denominator of about
        // 559082264.
        matrices.push_back(Format(R"({{"type":"TileMatrixType","identifier":"{}","scaleDenominator":{:.17g},)"
                                  R"("topLeftCorner":[{:.17g},{:.17g}],"tileWidth":{},"tileHeight":{},)"
                                  R"("matrixWidth":{},"matrixHeight":{}}})",
                                  level, scheme.levels[level].resolution * metersPerUnit / 0.28e-3, first, second,
                                  scheme.tileColumns, scheme.tileRows, across, down));
    }
    return Format(R"({{"type":"TileMatrixSetType","title":"{0}","identifier":"{0}",)"
                  R"("supportedCRS":"http://www.opengis.net/def/crs/EPSG/0/{1}","tileMatrix":[{2}]}})",
                  name, wkid, Join(matrices, ","));
}

}  // namespace kessaline
