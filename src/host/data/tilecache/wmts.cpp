/*
 * Reads the tiling scheme (origin, tile size, scales, coordinate system) out of a WMTS
 * capabilities document. An address is downloaded to a temporary file that is then read like a
 * local one, so both ways end in ParseWmtsTilingScheme. A document that can't be fetched, read or
 * understood gives an empty result, and only a cancelled download leaves ReadWmtsCapabilities as
 * an exception.
 */
#include <atomic>

#include <pugixml.hpp>
#include <unistd.h>

#include "host/data/files/http.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/directories.h"
#include "platform/private_directory.h"

namespace kessaline {
namespace {

/// WMTS counts a pixel as 0.28 mm, so that its scale denominators are scales at this many dots per inch.
constexpr double c_wmtsDpi = 0.0254 / 0.00028;

/// The element's name without its namespace prefix.
StringView LocalName(const pugi::xml_node& node) {
    const StringView name = node.name();
    const size_t colon = name.find(':');
    return colon == StringView::npos ? name : name.substr(colon + 1);
}

// Finds the first direct child by its unprefixed name, so "ows:SupportedCRS" and "SupportedCRS"
// both match. With none it gives a null node, which pugixml lets callers search or read as if
// empty, so lookups can be chained without checks between them.
pugi::xml_node Child(const pugi::xml_node& node, StringView name) {
    for (const pugi::xml_node& child : node.children()) {
        if (LocalName(child) == name)
            return child;
    }
    return {};
}

std::optional<double> NumberIn(const pugi::xml_node& node) {
    return node ? ParseDouble(Trim(node.child_value())) : std::nullopt;
}

}  // namespace

std::optional<TilingScheme> ReadWmtsTilingScheme(const std::filesystem::path& capabilities) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(capabilities, error))
        return std::nullopt;
    try {
        return ParseWmtsTilingScheme(ReadFile(capabilities));
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<TilingScheme> ReadWmtsCapabilities(const String& fileOrAddress) {
    if (!IsServerAddress(fileOrAddress))
        return ReadWmtsTilingScheme(fileOrAddress);
    const std::optional<std::filesystem::path> folder = PrivateTemporaryDirectory();
    if (!folder)
        return std::nullopt;
    // The process id keeps two programs apart and the counter two calls within one, so concurrent
    // fetches don't write to the same file.
    static std::atomic<int> fetches = 0;
    const std::filesystem::path local = *folder / Format("wmts-{}-{}.xml", getpid(), ++fetches);
    String address = fileOrAddress;
    const size_t query = address.find('?');
    // A bare address gets the whole query, unless it ends in ".xml" and so names a document
    // itself. One ending in "?map=a" has the parameters appended with "&", and one that already
    // has "request=" in any case is left as it is.
    if (query == String::npos && !EndsWithNoCase(address, ".xml"))
        address += "?SERVICE=WMTS&REQUEST=GetCapabilities";
    else if (query != String::npos && ToLower(address.substr(query)).find("request=") == String::npos)
        address += "&SERVICE=WMTS&REQUEST=GetCapabilities";
    std::optional<TilingScheme> scheme;
    std::error_code ignored;
    try {
        DownloadFile(address, local, "Tile Cache");
        scheme = ReadWmtsTilingScheme(local);
    } catch (const Error& error) {
        // A cancellation must reach the caller, so the file is removed here before rethrowing;
        // after another error the function goes on to the removal below and returns an empty
        // scheme.
        if (error.IsCancellation()) {
            std::filesystem::remove(local, ignored);
            throw;
        }
    }
    std::filesystem::remove(local, ignored);
    return scheme;
}

std::optional<TilingScheme> ParseWmtsTilingScheme(StringView capabilities) {
    pugi::xml_document document;
    // No DTD, no entities: the document only describes tiles.
    if (!document.load_buffer(capabilities.data(), capabilities.size(), pugi::parse_default & ~pugi::parse_doctype))
        return std::nullopt;
    const pugi::xml_node root = document.document_element();
    if (LocalName(root) != "Capabilities")
        return std::nullopt;
    // Only the first TileMatrixSet is read, even where the document lists several.
    const pugi::xml_node set = Child(Child(root, "Contents"), "TileMatrixSet");
    if (!set)
        return std::nullopt;
    TilingScheme scheme;
    scheme.dpi = c_wmtsDpi;
    // "urn:ogc:def:crs:EPSG::3857", "EPSG:3857": the code is the last number.
    const String crs(Trim(Child(set, "SupportedCRS").child_value()));
    const size_t colon = crs.find_last_of(':');
    const std::optional<double> code = ParseDouble(colon == String::npos ? crs : crs.substr(colon + 1));
    // The upper bound comes before the cast because converting a double beyond int's range is
    // undefined.
    if (!code || *code <= 0 || *code > std::numeric_limits<int>::max())
        return std::nullopt;
    scheme.wkid = static_cast<int>(*code);
    const SpatialReference reference = scheme.Reference();
    for (const pugi::xml_node& matrix : set.children()) {
        if (LocalName(matrix) != "TileMatrix")
            continue;
        const std::optional<double> denominator = NumberIn(Child(matrix, "ScaleDenominator"));
        // Written as a negated comparison so that NaN is refused along with zero and negatives.
        if (!denominator || !(*denominator > 0))
            return std::nullopt;
        // The first TileMatrix gives the origin and tile size for the whole scheme; later ones add
        // only their scale.
        if (scheme.levels.empty()) {
            const StringArray corner = Split(String(Trim(Child(matrix, "TopLeftCorner").child_value())), ' ');
            if (corner.size() != 2)
                return std::nullopt;
            const std::optional<double> first = ParseDouble(corner[0]), second = ParseDouble(corner[1]);
            if (!first || !second)
                return std::nullopt;
            // The authority's order of axes: latitude first in a geographic system named by a URN.
            const bool latitudeFirst = reference.IsGeographic() && crs.starts_with("urn:");
            // For "urn:ogc:def:crs:EPSG::4326" a corner of "90 -180" becomes x -180, y 90; for
            // plain "EPSG:4326" the numbers are taken as x, then y.
            scheme.origin = latitudeFirst ? WKSPoint{*second, *first} : WKSPoint{*first, *second};
            const double columns = NumberIn(Child(matrix, "TileWidth")).value_or(256),
                         rows = NumberIn(Child(matrix, "TileHeight")).value_or(256);
            // As a scheme file allows.
            if (!(columns >= 1 && columns <= 4096 && rows >= 1 && rows <= 4096))
                return std::nullopt;
            scheme.tileColumns = static_cast<int>(columns);
            scheme.tileRows = static_cast<int>(rows);
        }
        // Ids count up from 0 in document order; the matrix's own identifier isn't used.
        scheme.levels.push_back({.scale = *denominator, .id = static_cast<int>(scheme.levels.size())});
    }
    if (scheme.levels.empty())
        return std::nullopt;
    DeriveResolutions(scheme);
    return scheme;
}

}  // namespace kessaline
