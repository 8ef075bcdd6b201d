/*
 * Keeps map tiles on disk, as a file for each tile or packed in bundles, and works out which tiles
 * of a scheme cover an extent. A tile's address gives its path; bundles are opened through
 * BundleIndex::Read, which checks header and index before tile bytes are fetched. BundleWriter
 * gathers changes in memory, and its Commit writes the whole bundle anew, copying the tiles left
 * alone. Bundles, extents and properties reach their place through WriteAtomically, by a rename.
 * The encoders at the end turn pixels or elevation cells into the bytes that are stored.
 */
#include "host/data/tilecache/tile_cache.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include <pugixml.hpp>

#include "host/data/files/xml_decoding.h"
#include "host/data/files/xml_text.h"
#include "host/data/tilecache/lerc_library.h"
#include "host/data/tilecache/messages.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Has no closing zero, so it is compared and written with an explicit length of 8.
constexpr char c_bundleMagic[8] = {'K', 'S', 'L', 'B', 'N', 'D', 'L', '1'};
/// Magic, packet size, a word kept 0, first row, first column.
constexpr size_t c_bundleHeader = 8 + 4 + 4 + 8 + 8;
/// An offset and a size for each tile.
constexpr size_t c_bundleEntry = 16;

// ReadTile tries these in this order, so a png wins where a tile has files of several kinds.
constexpr StringView c_extensions[] = {"png", "jpg", "lerc"};

// Copies the value's bytes as they lie in memory, so a bundle's numbers have the byte order of the
// machine that writes it. Take reads them back the same way.
template <class T>
void Append(std::string& bytes, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

// Copies instead of casting the pointer, since the bytes need not be aligned for T. The caller
// makes sure that sizeof(T) bytes are there.
template <class T>
T Take(const char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

[[noreturn]] void Damaged(const fs::path& bundle, StringView why) {
    throw Error(Format("The tile bundle {} is damaged: {}. Build the tiles of its level again.", bundle.string(), why),
                E_FAIL);
}

/// A bundle as it lies on disk: its index, read whole and checked against the file's size.
struct BundleIndex {
    // Tiles along each side of the square block that the bundle covers; from 1 to 1024 once Read
    // has returned.
    int packet = 0;
    int64_t row0 = 0, column0 = 0;
    // Offset and length of each tile, row by row: entry i is column column0 + i % packet of row
    // row0 + i / packet. A length of 0 means that there is no tile.
    std::vector<std::pair<uint64_t, uint64_t>> entries;

    // Gives nothing only where the file cannot be opened, which callers may take for a bundle not
    // yet written; whatever is wrong inside the file throws. `file` stays open, so that Blob can
    // fetch tiles through it.
    static std::optional<BundleIndex> Read(const fs::path& path, std::ifstream& file) {
        file.open(path, std::ios::binary);
        if (!file)
            return std::nullopt;
        file.seekg(0, std::ios::end);
        const uint64_t size = static_cast<uint64_t>(file.tellg());
        file.seekg(0);
        char header[c_bundleHeader];
        if (size < c_bundleHeader || !file.read(header, c_bundleHeader))
            Damaged(path, "it is shorter than its header");
        if (std::memcmp(header, c_bundleMagic, 8) != 0)
            Damaged(path, "it is no bundle of tiles");
        BundleIndex index;
        index.packet = static_cast<int>(Take<uint32_t>(header + 8));
        index.row0 = Take<int64_t>(header + 16);
        index.column0 = Take<int64_t>(header + 24);
        // A stored size too large for an int turns negative and fails here as well. The upper
        // limit keeps the index read below to at most 1024 * 1024 * 16 bytes, 16 MiB.
        if (index.packet < 1 || index.packet > 1024)
            Damaged(path, Format("it names a packet size of {}", index.packet));
        const uint64_t count = uint64_t(index.packet) * uint64_t(index.packet);
        const uint64_t start = c_bundleHeader + count * c_bundleEntry;
        // Tested before the index is allocated. With a packet of 128 there are 16,384 entries, so
        // the tiles start at 32 + 262,144 = 262,176.
        if (size < start)
            Damaged(path, "it is shorter than its index");
        std::string raw(static_cast<size_t>(count * c_bundleEntry), '\0');
        if (!file.read(raw.data(), static_cast<std::streamsize>(raw.size())))
            Damaged(path, "its index cannot be read");
        index.entries.resize(static_cast<size_t>(count));
        for (size_t i = 0; i < index.entries.size(); ++i) {
            const uint64_t offset = Take<uint64_t>(raw.data() + i * c_bundleEntry);
            const uint64_t length = Take<uint64_t>(raw.data() + i * c_bundleEntry + 8);
            // The length is compared with what is left after the offset, because offset + length
            // could wrap around. The test of offset > size has to come first, or size - offset
            // would wrap instead. Offsets of entries without a tile are not looked at.
            if (length && (offset < start || offset > size || length > size - offset))
                Damaged(path, Format("its tile {} lies beyond its end", i));
            index.entries[i] = {offset, length};
        }
        return index;
    }

    // The entry must come from Read on the same file: its check has bounded the length by the
    // file's size, and so bounds what is allocated here.
    static std::string Blob(const fs::path& path, std::ifstream& file, std::pair<uint64_t, uint64_t> entry) {
        std::string bytes(static_cast<size_t>(entry.second), '\0');
        // A stream still marked as failed would ignore the seek.
        file.clear();
        file.seekg(static_cast<std::streamoff>(entry.first));
        if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            Damaged(path, "a tile cannot be read");
        return bytes;
    }
};

/// Bundles and blocks start at multiples of the packet size.
int64_t BlockStart(int64_t index, int packet) {
    // Integer division drops the remainder: with a packet of 128, index 300 gives 300 / 128 * 128
    // = 256. The index must not be negative, since division rounds toward zero and would put -1 in
    // block 0.
    return index / packet * packet;
}

// Paths and BundleWriter both take the packet size from here, so that a scheme that states none
// still gets the same bundle names and slots everywhere.
int PacketOf(const TilingScheme& scheme) {
    return scheme.packetSize > 0 ? scheme.packetSize : c_defaultPacketSize;
}

// Writes to a hidden file beside the target and renames it over the target once it is complete, so
// a reader finds the old content or the new, not a part. Both lie in one folder, which keeps the
// rename within one file system. That folder must exist already.
void WriteAtomically(const fs::path& target, const std::function<void(std::ofstream&)>& write) {
    const fs::path incoming = target.parent_path() / ("." + target.filename().string() + ".incoming");
    {
        // The block around the stream ends before the rename, so the file is closed by then.
        std::ofstream out(incoming, std::ios::binary | std::ios::trunc);
        if (!out)
            throw Error(Format("Cannot write {}: its folder cannot be written.", target.string()), E_FAIL);
        write(out);
        // Buffered bytes may fail to reach the disk only now, so the state is tested after the
        // flush.
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(incoming, ignored);
            throw Error(Format("Cannot write {}: the disk refused it.", target.string()), E_FAIL);
        }
    }
    std::error_code error;
    fs::rename(incoming, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(incoming, ignored);
        throw Error(Format("Cannot put {} in place: {}.", target.string(), error.message()), E_FAIL);
    }
}

// The type attribute records which alternative the value held, and ReadCacheProperties goes by it
// when reading back. Names and strings are escaped; numbers need no escaping.
String PropertiesXml(const std::vector<TilingProperty>& properties) {
    String text = "<Properties>";
    for (const TilingProperty& property : properties) {
        if (const double* number = std::get_if<double>(&property.value))
            text += Format(R"(<Property name="{}" type="double">{}</Property>)", XmlEscaped(property.name), *number);
        else
            text += Format(R"(<Property name="{}" type="string">{}</Property>)", XmlEscaped(property.name),
                           XmlEscaped(std::get<String>(property.value)));
    }
    return text + "</Properties>\n";
}

}  // namespace

// Checks the header and the index only; the bytes of the tiles are not read. A bundle that cannot
// be opened is an error here, while ReadTile takes it for a missing tile.
void CheckTileBundle(const fs::path& bundle) {
    std::ifstream file;
    if (!BundleIndex::Read(bundle, file))
        Damaged(bundle, "it cannot be opened");
}

// Reads the index once and then hands over the tiles row by row. The level is the caller's word,
// since a bundle does not record it; row and column come from the header, not from the file's
// name. `bytes` is good only during the call.
void ForEachBundleTile(const fs::path& bundle, int level,
                       const std::function<void(const TileAddress& tile, std::string_view bytes)>& each) {
    std::ifstream file;
    const std::optional<BundleIndex> index = BundleIndex::Read(bundle, file);
    if (!index)
        Damaged(bundle, "it cannot be opened");
    for (size_t i = 0; i < index->entries.size(); ++i) {
        if (!index->entries[i].second)
            continue;
        const std::string bytes = BundleIndex::Blob(bundle, file, index->entries[i]);
        each({level, index->column0 + static_cast<int64_t>(i) % index->packet,
              index->row0 + static_cast<int64_t>(i) / index->packet},
             bytes);
    }
}

// Ignores case and surrounding blanks, so " jpeg " gives Jpeg. An unknown keyword gives nothing,
// and the callers here then fall back to PNG.
std::optional<TileFormat> TileFormatOfKeyword(StringView keyword) {
    static constexpr std::pair<StringView, TileFormat> c_formats[] = {
        {"PNG", TileFormat::Png},     {"PNG8", TileFormat::Png8}, {"PNG24", TileFormat::Png24},
        {"PNG32", TileFormat::Png32}, {"JPEG", TileFormat::Jpeg}, {"MIXED", TileFormat::Mixed},
        {"LERC", TileFormat::Lerc}};
    for (const auto& [name, format] : c_formats) {
        if (EqualsNoCase(name, Trim(keyword)))
            return format;
    }
    return std::nullopt;
}

TileFormat TileFormatOf(const TilingScheme& scheme) {
    return TileFormatOfKeyword(scheme.tileFormat).value_or(TileFormat::Png);
}

String LevelFolderName(int level) {
    return std::to_string(level);
}

// The upper left corner of tile 0, 0, from which columns count to the right and rows count down. A
// scheme without an origin uses that corner of its reference's domain, or 0, 0 where the domain is
// empty.
WKSPoint TileOrigin(const TilingScheme& scheme) {
    if (scheme.origin)
        return *scheme.origin;
    const WKSEnvelope domain = scheme.Reference().XYDomain();
    return domain.IsEmpty() ? WKSPoint{0, 0} : WKSPoint{domain.xMin, domain.yMax};
}

WKSEnvelope WithinTheWorld(const SpatialReference& reference, const WKSEnvelope& extent) {
    // The edge of the online scheme's origin.
    constexpr double c_edge = 20037508.342787;
    return reference.EpsgCode() == 3857 ? extent.Intersection({-c_edge, -c_edge, c_edge, c_edge}) : extent;
}

// The slack is in map units and grows with the largest coordinate: at 20,037,508 it is about 0.02.
// TilesOver divides it by the tile's size to get a fraction of a tile.
double RoundingSlack(double low, double high, double origin) {
    // Coordinates of the size of the world are kept to some 16 digits, and resolutions written to fewer.
    constexpr double c_digits = 1e-9;
    return c_digits * std::max({std::abs(low), std::abs(high), std::abs(origin)});
}

// Both ends of the range are inclusive. A level that the scheme lacks, or an empty extent, gives a
// default range.
TileRange TilesOver(const TilingScheme& scheme, int level, const WKSEnvelope& extent) {
    if (level < 0 || level >= std::ssize(scheme.levels) || extent.IsEmpty())
        return {};
    const WKSPoint origin = TileOrigin(scheme);
    const double resolution = scheme.levels[level].resolution;
    const double width = resolution * scheme.tileColumns, height = resolution * scheme.tileRows;
    // Beyond 2^52 tiles a level could not be counted anyway.
    const auto index = [](double value) { return static_cast<int64_t>(std::clamp(value, -4.5e15, 4.5e15)); };
    // A tile that the extent only touches on its far edge is not one of them, nor one that it reaches by less than
    // the resolutions' rounding: 256 tiles of the web's level 0 at a resolution written to 17 digits fall 1 cm short
    // of the world, at every level.
    const double slackX = RoundingSlack(extent.xMin, extent.xMax, origin.x) / width,
                 slackY = RoundingSlack(extent.yMin, extent.yMax, origin.y) / height;
    // With tiles 2560 wide and an origin at x = 0, an extent from 2560 to 5120 gives a first
    // column of 1 and a last of ceil(2 - slack) - 1 = 1. Rows work the same way but are measured
    // downward from the origin, so yMax gives the first row.
    TileRange range{index((extent.xMin - origin.x) / width + slackX),
                    index(std::ceil((extent.xMax - origin.x) / width - slackX)) - 1,
                    index((origin.y - extent.yMax) / height + slackY),
                    index(std::ceil((origin.y - extent.yMin) / height - slackY)) - 1};
    // Tiles start at 0, so what lies left of or above the origin is cut off. The last is then
    // raised to the first, so that an extent with no width, or one thinner than the slack, still
    // gets one tile.
    range.firstColumn = std::max<int64_t>(range.firstColumn, 0);
    range.firstRow = std::max<int64_t>(range.firstRow, 0);
    range.lastColumn = std::max(range.lastColumn, range.firstColumn);
    range.lastRow = std::max(range.lastRow, range.firstRow);
    return range;
}

// Unlike TilesOver, this throws for a level that the scheme lacks.
RasterGrid TileGrid(const TilingScheme& scheme, const TileAddress& tile) {
    const WKSPoint origin = TileOrigin(scheme);
    const double resolution = scheme.levels.at(tile.level).resolution;
    RasterGrid grid;
    grid.columns = scheme.tileColumns;
    grid.rows = scheme.tileRows;
    grid.cellWidth = grid.cellHeight = resolution;
    // Measured from the origin for each tile instead of from its neighbour, so rounding does not
    // pile up along a row. At a resolution of 10 with 256 columns, column 3 starts 7680 to the
    // right of the origin.
    grid.left = origin.x + static_cast<double>(tile.column) * scheme.tileColumns * resolution;
    grid.top = origin.y - static_cast<double>(tile.row) * scheme.tileRows * resolution;
    return grid;
}

int64_t EstimateJobTiles(const TilingScheme& scheme, const WKSEnvelope& extent, std::span<const double> scales) {
    int64_t tiles = 0;
    for (const double scale : scales) {
        for (int level = 0; level < std::ssize(scheme.levels); ++level) {
            // An exact comparison, so scales must be taken from the scheme's own levels; a scale
            // that equals none adds nothing. A scale listed twice is counted twice.
            if (scheme.levels[level].scale == scale)
                tiles += TilesOver(scheme, level, extent).Count();
        }
    }
    return tiles;
}

int64_t GetApproxCacheSizeInMB(StringView tileFormat, int64_t tiles) {
    // Typical sizes of a tile of 256 x 256 pixels of imagery, in bytes.
    int64_t bytes = 40'000;
    // PNG, PNG32 and unknown keywords keep the 40,000 set above.
    switch (TileFormatOfKeyword(tileFormat).value_or(TileFormat::Png)) {
        case TileFormat::Png8: bytes = 15'000; break;
        case TileFormat::Png24: bytes = 30'000; break;
        case TileFormat::Jpeg: bytes = 12'000; break;
        case TileFormat::Mixed: bytes = 16'000; break;
        case TileFormat::Lerc: bytes = 60'000; break;
        default: break;
    }
    constexpr int64_t c_mb = 1 << 20;
    const int64_t total = std::max<int64_t>(tiles, 0) * bytes;
    // Rounds up, so a single tile already makes 1 MB: 100 JPEG tiles are 1,200,000 bytes, or 1.14
    // MB, and give 2. A negative count gives 0.
    return (total + c_mb - 1) / c_mb;
}

// A file that is missing or cannot be parsed gives an empty list, not an error.
std::vector<WKSEnvelope> ReadCacheExtents(const fs::path& cdi) {
    std::vector<WKSEnvelope> extents;
    pugi::xml_document document;
    if (!fs::exists(cdi) || !document.load_file(cdi.c_str(), pugi::parse_default & ~pugi::parse_doctype))
        return extents;
    for (const pugi::xml_node extent : document.child("Extents").children("Extent")) {
        // A missing attribute becomes c_nan, so that it cannot pass for a coordinate of 0.
        const WKSEnvelope envelope{extent.attribute("xmin").as_double(c_nan), extent.attribute("ymin").as_double(c_nan),
                                   extent.attribute("xmax").as_double(c_nan),
                                   extent.attribute("ymax").as_double(c_nan)};
        if (!envelope.IsEmpty())
            extents.push_back(envelope);
    }
    return extents;
}

void AppendExtentToCdi(const fs::path& cdi, const WKSEnvelope& extent) {
    const String added = Format(R"(<Extent xmin="{}" ymin="{}" xmax="{}" ymax="{}"/>)", extent.xMin, extent.yMin,
                                extent.xMax, extent.yMax);
    // What the file holds stays as it is, the same extent too: the new one follows the last. A file that no reader
    // can read, which would hide the new one too, starts anew with it.
    std::error_code failure;
    String text = fs::exists(cdi, failure) ? ReadFile(cdi) : String();
    pugi::xml_document document;
    const bool readable =
        document.load_string(text.c_str(), pugi::parse_default & ~pugi::parse_doctype) && document.child("Extents");
    constexpr StringView c_end = "</Extents>";
    // Inserts into the text instead of printing the parsed document, so the rest of the file keeps
    // its bytes. An empty <Extents/> parses but has no closing tag, so it is replaced as a whole;
    // no extent is lost by that.
    if (const size_t end = text.rfind(c_end); readable && end != String::npos)
        text.insert(end, added);
    else
        text = "<Extents>" + added + "</Extents>\n";
    WriteAtomically(cdi, [&](std::ofstream& out) { out << text; });
}

// Replaces the whole list. The check comes before the write, so properties that it throws on leave
// the file on disk as it was.
void WriteCacheProperties(const fs::path& path, const std::vector<TilingProperty>& properties) {
    const String text = PropertiesXml(properties);
    CheckPrintedXml(text, Format("The properties of the tile cache {}", path.parent_path().string()),
                    "Take it out of the property that holds it, and run again.");
    WriteAtomically(path, [&](std::ofstream& out) { out << text; });
}

// Keeps the order of the file and any repeated names. A missing or unreadable file gives an empty
// list.
std::vector<TilingProperty> ReadCacheProperties(const fs::path& path) {
    std::vector<TilingProperty> properties;
    pugi::xml_document document;
    if (!fs::exists(path) || !document.load_file(path.c_str(), pugi::parse_default & ~pugi::parse_doctype))
        return properties;
    for (const pugi::xml_node property : document.child("Properties").children("Property")) {
        const String name = property.attribute("name").value();
        // Any other type, or none at all, is read as a string.
        if (EqualsNoCase(property.attribute("type").value(), "double")) {
            // A value that is no finite number, "nan" or "1e999", stands for no value.
            if (const std::optional<double> value = ParseDouble(property.text().get()))
                properties.push_back({name, *value});
        } else
            properties.push_back({name, String(property.text().get())});
    }
    return properties;
}

// The scheme comes from conf.xml in the cache's folder, and without a readable one there is no
// cache to open. The tiles themselves are not looked at.
TileCache TileCache::Open(const fs::path& folder) {
    const fs::path configuration = folder / "conf.xml";
    std::optional<TilingScheme> scheme = ReadTilingScheme(configuration.string());
    if (!scheme)
        throw Error(msg::UnreadableCacheConfiguration(configuration.string()), E_FAIL);
    return TileCache(folder, std::move(*scheme));
}

TileCache::TileCache(fs::path folder, TilingScheme scheme) : m_folder(std::move(folder)), m_scheme(std::move(scheme)) {}

// A phrase for messages; m_shown, where it is set, takes the place of the real folder.
String TileCache::ATile() const {
    return Format("a tile of {}", (m_shown.empty() ? m_folder : m_shown).string());
}

fs::path TileCache::LevelFolder(int level) const {
    return m_folder / "_alllayers" / LevelFolderName(level);
}

// All tiles of a block share this path: with a packet of 128, row 300 and column 5 of level 3 lie
// in _alllayers/3/R256C0.bundle.
fs::path BundlePath(const TileCache& cache, const TileAddress& tile) {
    const int packet = PacketOf(cache.Scheme());
    return cache.LevelFolder(tile.level) /
           Format("R{}C{}.bundle", BlockStart(tile.row, packet), BlockStart(tile.column, packet));
}

// The folder is the column and the file is the row: column 5, row 300 as a png is 5/300.png within
// the level.
fs::path ExplodedTilePath(const TileCache& cache, const TileAddress& tile, StringView extension) {
    return cache.LevelFolder(tile.level) / std::to_string(tile.column) / Format("{}.{}", tile.row, extension);
}

// Gives nothing for a tile that is not stored, whether its bundle is absent or its entry is empty;
// a damaged bundle throws. Each call reads the bundle's whole index, 256 KiB at a packet of 128,
// so ForEachBundleTile is cheaper for going through a bundle.
std::optional<std::string> TileCache::ReadTile(const TileAddress& tile) const {
    if (m_scheme.IsExploded()) {
        for (const StringView extension : c_extensions) {
            const fs::path path = ExplodedTilePath(*this, tile, extension);
            if (fs::exists(path))
                return ReadFile(path);
        }
        return std::nullopt;
    }
    const fs::path path = BundlePath(*this, tile);
    std::ifstream file;
    const std::optional<BundleIndex> index = BundleIndex::Read(path, file);
    if (!index)
        return std::nullopt;
    // A renamed bundle, or one of another packet size, may not cover the tile. The slot computed
    // next would then lie outside the entries or belong to another tile.
    if (tile.row < index->row0 || tile.column < index->column0 || tile.row >= index->row0 + index->packet ||
        tile.column >= index->column0 + index->packet)
        Damaged(path, "its place does not match its name");
    // Row 300, column 5 in a bundle that starts at row 256, column 0 with a packet of 128 is slot
    // 44 * 128 + 5 = 5637.
    const auto entry =
        index->entries[static_cast<size_t>((tile.row - index->row0) * index->packet + (tile.column - index->column0))];
    if (!entry.second)
        return std::nullopt;
    return BundleIndex::Blob(path, file, entry);
}

std::vector<TileAddress> TileCache::TilesIn(int level, const TileRange& range) const {
    std::vector<TileAddress> tiles;
    const fs::path folder = LevelFolder(level);
    if (range.IsEmpty() || !fs::is_directory(folder))
        return tiles;
    if (m_scheme.IsExploded()) {
        for (const fs::directory_entry& column : fs::directory_iterator(folder)) {
            // The folder's name is the column; names that are no integer or lie outside the range
            // are passed over without being listed.
            const std::optional<int64_t> x = ParseInteger(column.path().filename().string());
            if (!x || *x < range.firstColumn || *x > range.lastColumn || !column.is_directory())
                continue;
            for (const fs::directory_entry& file : fs::directory_iterator(column.path())) {
                const String name = file.path().stem().string();
                const std::optional<int64_t> y = ParseInteger(name);
                if (y && *y >= range.firstRow && *y <= range.lastRow && !name.starts_with("."))
                    tiles.push_back({level, *x, *y});
            }
        }
    } else {
        for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
            // Names that begin with a dot are passed over, as WriteAtomically gives such names to
            // files still being written.
            if (file.path().extension() != ".bundle" || file.path().filename().string().starts_with("."))
                continue;
            std::ifstream in;
            const std::optional<BundleIndex> index = BundleIndex::Read(file.path(), in);
            // A bundle that cannot be opened, for one because it went away since the folder was
            // listed, is left out; a damaged one throws.
            if (!index)
                continue;
            for (size_t i = 0; i < index->entries.size(); ++i) {
                if (!index->entries[i].second)
                    continue;
                const TileAddress tile{level, index->column0 + static_cast<int64_t>(i) % index->packet,
                                       index->row0 + static_cast<int64_t>(i) / index->packet};
                if (tile.column >= range.firstColumn && tile.column <= range.lastColumn && tile.row >= range.firstRow &&
                    tile.row <= range.lastRow)
                    tiles.push_back(tile);
            }
        }
    }
    // Folders are listed in no particular order, so the sort is what makes the result repeatable.
    std::ranges::sort(tiles);
    return tiles;
}

// Adds up all regular files below the level's folder, so a bundle counts with its header and
// index, not just its tiles. A level without a folder has 0 bytes.
int64_t TileCache::LevelBytes(int level) const {
    int64_t bytes = 0;
    std::error_code error;
    const fs::path folder = LevelFolder(level);
    if (!fs::is_directory(folder, error))
        return 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file(error))
            bytes += static_cast<int64_t>(entry.file_size(error));
    }
    return bytes;
}

// Any tile of the block will do, as it is rounded down to the block's start. m_tiles and m_had are
// sized by m_packet, which must therefore be declared ahead of them: members are initialised in
// the order of their declaration.
BundleWriter::BundleWriter(const TileCache& cache, const TileAddress& anyTile)
    : m_cache(cache),
      m_level(anyTile.level),
      m_row0(BlockStart(anyTile.row, PacketOf(cache.Scheme()))),
      m_column0(BlockStart(anyTile.column, PacketOf(cache.Scheme()))),
      m_packet(PacketOf(cache.Scheme())),
      m_tiles(size_t(m_packet) * m_packet),
      m_had(size_t(m_packet) * m_packet) {
    std::ifstream file;
    if (const std::optional<BundleIndex> index = BundleIndex::Read(BundlePath(cache, anyTile), file)) {
        // Commit copies old entry i into slot i, which holds only if the bundle on disk has the
        // same packet size and start.
        if (index->packet != m_packet || index->row0 != m_row0 || index->column0 != m_column0)
            Damaged(BundlePath(cache, anyTile), "its place does not match its name");
        for (size_t i = 0; i < m_had.size(); ++i)
            m_had[i] = index->entries[i].second > 0;
    }
}

// Tells what the bundle held when this writer was made; Put and Commit do not change the answer.
// The tile must belong to this block, since the slot is not checked.
bool BundleWriter::HadTile(const TileAddress& tile) const {
    return m_had[static_cast<size_t>((tile.row - m_row0) * m_packet + (tile.column - m_column0))];
}

// Keeps the bytes in memory until Commit; no bytes means that the tile is to be taken out. The
// tile must lie in this writer's block.
void BundleWriter::Put(const TileAddress& tile, std::optional<std::string> bytes) {
    const size_t slot = static_cast<size_t>((tile.row - m_row0) * m_packet + (tile.column - m_column0));
    // Taking out a tile that was not there is no change, so by itself it does not make Commit
    // rewrite the bundle.
    if (!bytes && !m_had[slot])
        return;
    // An empty string stands for a tile taken out, none for one left as it was.
    m_tiles[slot] = bytes ? std::move(*bytes) : std::string();
    m_changed = true;
}

// Writes the bundle in full: tiles that were put come from memory, the others are copied from the
// old file, which stays open as `old` meanwhile. Without a change the disk is not touched.
void BundleWriter::Commit() {
    if (!m_changed)
        return;
    // The address takes the column before the row.
    const fs::path path = BundlePath(m_cache, {m_level, m_column0, m_row0});
    std::ifstream old;
    const std::optional<BundleIndex> index = BundleIndex::Read(path, old);
    const size_t count = m_tiles.size();
    const uint64_t start = c_bundleHeader + count * c_bundleEntry;
    std::vector<std::pair<uint64_t, uint64_t>> entries(count);
    bool any = false;
    // WriteAtomically does not make the folder, and the first bundle of a level has none yet.
    fs::create_directories(path.parent_path());
    WriteAtomically(path, [&](std::ofstream& out) {
        std::string head(c_bundleMagic, 8);
        Append<uint32_t>(head, static_cast<uint32_t>(m_packet));
        Append<uint32_t>(head, 0);
        Append<int64_t>(head, m_row0);
        Append<int64_t>(head, m_column0);
        // Leaves zeroed room for the index, whose offsets are known only once the tiles are
        // written.
        head.resize(static_cast<size_t>(start), '\0');
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        // The next free offset: at a packet of 128 the first tile goes to 262,176, and if it has
        // 5000 bytes the next goes to 267,176.
        uint64_t at = start;
        for (size_t i = 0; i < count; ++i) {
            std::string kept;
            const std::string* bytes = m_tiles[i] ? &*m_tiles[i] : nullptr;
            if (!m_tiles[i] && index && index->entries[i].second) {
                kept = BundleIndex::Blob(path, old, index->entries[i]);
                bytes = &kept;
            }
            // The entry stays 0, 0, which Read takes for no tile. This covers tiles taken out as
            // well as those never there.
            if (!bytes || bytes->empty())
                continue;
            out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
            entries[i] = {at, bytes->size()};
            at += bytes->size();
            any = true;
        }
        std::string table;
        for (const auto& [offset, size] : entries) {
            Append<uint64_t>(table, offset);
            Append<uint64_t>(table, size);
        }
        // Back to just after the header, to fill the room left for the index.
        out.seekp(static_cast<std::streamoff>(c_bundleHeader));
        out.write(table.data(), static_cast<std::streamsize>(table.size()));
    });
    // Once its last tile is taken out, the bundle is removed instead of staying behind as an index
    // of nothing.
    if (!any)
        fs::remove(path);
    m_changed = false;
}

// Expects four bytes for each pixel, the last being its opacity, and returns the encoded bytes
// with the file extension that suits them. The extension matters for Mixed, where it can differ
// from tile to tile.
std::pair<std::string, StringView> EncodeTile(const TilingScheme& scheme, const TileImage& image) {
    const size_t pixels = size_t(image.width) * image.height;
    bool opaque = true;
    for (size_t i = 0; i < pixels && opaque; ++i)
        opaque = image.pixels[i * 4 + 3] == 255;
    // Keeps the first `count` of each pixel's four bytes: with 3, the pixel 10, 20, 30, 255
    // becomes 10, 20, 30.
    const auto bands = [&](int count) {
        TileImage copy{image.width, image.height, count, {}, {}, -1};
        copy.pixels.resize(pixels * count);
        for (size_t i = 0; i < pixels; ++i)
            std::memcpy(&copy.pixels[i * count], &image.pixels[i * 4], static_cast<size_t>(count));
        return copy;
    };
    // 75 where the scheme states none; a stated 150 becomes 100 and a 0 becomes 1.
    const String quality = Format("QUALITY={}", std::clamp(scheme.compressionQuality.value_or(75), 1, 100));
    switch (TileFormatOf(scheme)) {
        case TileFormat::Jpeg: return {Rasters().EncodeImage("JPEG", bands(3), {quality}), "jpg"};
        // JPEG cannot hold transparency, so a tile with even one pixel that is not opaque goes to
        // PNG.
        case TileFormat::Mixed:
            if (opaque)
                return {Rasters().EncodeImage("JPEG", bands(3), {quality}), "jpg"};
            return {Rasters().EncodeImage("PNG", image, {}), "png"};
        // Drops the opacity even where the tile is not opaque, as JPEG above does.
        case TileFormat::Png24: return {Rasters().EncodeImage("PNG", bands(3), {}), "png"};
        case TileFormat::Png32: return {Rasters().EncodeImage("PNG", image, {}), "png"};
        case TileFormat::Png8: {
            // The palette that the caller cut from the tile's colours, and an entry of its own for no data.
            std::vector<ColormapEntry> palette = image.palette;
            TileImage indexed{image.width, image.height, 1, std::vector<uint8_t>(pixels), palette, -1};
            if (!opaque) {
                // An index is one byte, so there are at most 256 entries: a full palette gives up
                // its last colour, and the transparent entry becomes 255. A palette of 200 keeps
                // its colours and gets entry 200. This needs the caller's entries to be numbered
                // from 0 without gaps.
                if (palette.size() == 256)
                    palette.pop_back();
                indexed.transparentEntry = static_cast<int>(palette.size());
                palette.push_back({indexed.transparentEntry, 0, 0, 0});
                indexed.palette = palette;
            }
            for (size_t i = 0; i < pixels; ++i) {
                const uint8_t* p = &image.pixels[i * 4];
                // A palette tile has one transparent entry and no degrees, so a half-transparent
                // pixel becomes transparent too.
                if (p[3] != 255) {
                    indexed.pixels[i] = static_cast<uint8_t>(indexed.transparentEntry);
                    continue;
                }
                // Picks the entry with the smallest squared distance in red, green and blue; on a
                // tie the earlier one stays. For 10, 10, 10, the entry 12, 10, 10 is at 4 and
                // beats 10, 10, 13 at 9. The transparent entry is skipped, or dark pixels would
                // match its 0, 0, 0 and vanish.
                int best = 0, distance = std::numeric_limits<int>::max();
                for (const ColormapEntry& entry : palette) {
                    if (entry.value == indexed.transparentEntry)
                        continue;
                    const int d = (entry.red - p[0]) * (entry.red - p[0]) +
                                  (entry.green - p[1]) * (entry.green - p[1]) +
                                  (entry.blue - p[2]) * (entry.blue - p[2]);
                    if (d < distance) {
                        distance = d;
                        best = entry.value;
                    }
                }
                indexed.pixels[i] = static_cast<uint8_t>(best);
            }
            return {Rasters().EncodeImage("PNG", indexed, {}), "png"};
        }
        // Pictures under a LERC scheme are stored as PNG, since EncodeLercTile takes elevation
        // cells, not colours. Opaque tiles leave out the fourth band, which would say nothing.
        case TileFormat::Lerc:
        case TileFormat::Png: break;
    }
    return opaque ? std::pair{Rasters().EncodeImage("PNG", bands(3), {}), StringView("png")}
                  : std::pair{Rasters().EncodeImage("PNG", image, {}), StringView("png")};
}

// `cells` and `valid` must each hold width * height items, as LERC gets bare pointers and cannot
// check them.
std::string EncodeLercTile(const TilingScheme& scheme, int width, int height, std::span<const float> cells,
                           std::span<const uint8_t> valid) {
    // The largest error allowed in a cell, 0.1 where the scheme states none. A negative one
    // becomes 0, which LERC takes as lossless.
    const double error = std::max(scheme.lercError.value_or(0.1), 0.0);
    unsigned int size = 0;
    // Asks for the size first, so that the buffer can be made to fit. The encode call must get the
    // same cells, mask and error, or that size would not hold for it.
    if (Lerc().computeCompressedSize(cells.data(), 6, 1, width, height, 1, 1, valid.data(), error, &size) != 0)
        throw Error("Cannot encode an elevation tile as LERC.", E_FAIL);
    std::string bytes(size, '\0');
    unsigned int written = 0;
    if (Lerc().encode(cells.data(), 6, 1, width, height, 1, 1, valid.data(), error,
                      reinterpret_cast<unsigned char*>(bytes.data()), size, &written) != 0)
        throw Error("Cannot encode an elevation tile as LERC.", E_FAIL);
    // Cuts the buffer to what was written, so that no padding is stored with the tile.
    bytes.resize(written);
    return bytes;
}

}  // namespace kessaline
