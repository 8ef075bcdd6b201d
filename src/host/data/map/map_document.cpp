/*
 * Reads and writes map documents as JSON, and draws their maps grid by grid. Read turns the text
 * into maps of nested layers and remembers the document's folder, against which SourcePath later
 * resolves relative sources; Write is its counterpart. MapDataExtent and MapSourceSystems open the
 * visible sources for their extents and coordinate systems. A MapFrame opens its layers once, in
 * its constructor, and holds their rasters and shapes in State from the bottom up; Draw then
 * paints these onto a canvas for the grid it is given.
 */
#include "host/data/map/map_document.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/graphics.h"
#include "host/data/map/messages.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/web_raster.h"
#include "host/data/table.h"
#include "host/geometry/geodesy/transformation.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using Colour = MapCanvas::Colour;

/// "#rrggbb" or "#rrggbbaa"; grey for anything else.
Colour ColourOf(StringView symbol) {
    // Two digits from `at` as a fraction of 1: "#ff000080" gives red 1, green and blue 0, and
    // opacity 128/255, about 0.5. The check below lets only hex digits through, so `stoi` cannot
    // throw.
    const auto hex = [&](size_t at) { return std::stoi(String(symbol.substr(at, 2)), nullptr, 16) / 255.0; };
    if (!symbol.starts_with('#') || (symbol.size() != 7 && symbol.size() != 9) ||
        symbol.find_first_not_of("0123456789abcdefABCDEF", 1) != StringView::npos)
        return {};
    return {hex(1), hex(3), hex(5), symbol.size() == 9 ? hex(7) : 1.0};
}

// Members at their defaults are left out, and LayerOf puts the same defaults back, so a new member
// needs its default in both functions.
Json LayerJson(const MapLayer& layer) {
    Json json = {{"name", layer.name}, {"source", layer.source}};
    if (!layer.visible)
        json["visible"] = false;
    // Both limits are written when either is set, since LayerOf reads them by position: a minimum
    // of 50000 alone becomes [50000.0, 0.0].
    if (layer.minScale > 0 || layer.maxScale > 0)
        json["scaleRange"] = {layer.minScale, layer.maxScale};
    if (!layer.query.empty())
        json["query"] = layer.query;
    if (!layer.symbol.empty())
        json["symbol"] = layer.symbol;
    if (layer.basemap)
        json["basemap"] = true;
    if (!layer.layers.empty()) {
        json["layers"] = Json::array();
        for (const MapLayer& member : layer.layers)
            json["layers"].push_back(LayerJson(member));
    }
    return json;
}

// A missing name, a value of the wrong type or a scale range of fewer than two numbers throws a
// JSON exception, which Read turns into its own error for the whole document.
MapLayer LayerOf(const Json& json) {
    MapLayer layer{.name = json.at("name").get<String>(), .source = json.value("source", String())};
    layer.visible = json.value("visible", true);
    if (const auto range = json.find("scaleRange"); range != json.end()) {
        layer.minScale = range->at(0).get<double>();
        layer.maxScale = range->at(1).get<double>();
    }
    layer.query = json.value("query", String());
    layer.symbol = json.value("symbol", String());
    layer.basemap = json.value("basemap", false);
    for (const Json& member : json.value("layers", Json::array()))
        layer.layers.push_back(LayerOf(member));
    // Tested after the members are read, because a group is known by having layers in place of a
    // source. An empty group is therefore refused.
    if (layer.source.empty() && layer.layers.empty())
        throw Error(Format("the layer {} has neither a source nor layers", layer.name), E_INVALIDARG);
    return layer;
}

}  // namespace

bool IsMapDocument(StringView path) {
    return EndsWithNoCase(path, ".kmap");
}

MapDocument MapDocument::Read(const fs::path& path) {
    // Made absolute here so that the folder, and with it each relative source, does not depend on
    // the working directory at a later time.
    const fs::path absolute = fs::absolute(path).lexically_normal();
    try {
        const Json json = Json::parse(ReadFile(absolute));
        MapDocument document;
        document.folder = absolute.parent_path();
        for (const Json& each : json.at("maps")) {
            Map map{.name = each.value("name", String("Layers"))};
            if (const String text = each.value("spatialReference", String()); !text.empty())
                map.reference = SpatialReference::Parse(text);
            // An extent that does not have exactly four entries is passed over and the map keeps
            // its default one; four entries that are not numbers fail the read.
            if (const auto extent = each.find("extent"); extent != each.end() && extent->size() == 4)
                map.extent = WKSEnvelope{extent->at(0).get<double>(), extent->at(1).get<double>(),
                                         extent->at(2).get<double>(), extent->at(3).get<double>()};
            for (const Json& layer : each.value("layers", Json::array()))
                map.layers.push_back(LayerOf(layer));
            document.maps.push_back(std::move(map));
        }
        if (const auto description = json.find("description"); description != json.end()) {
            document.description.summary = description->value("summary", String());
            document.description.tags = description->value("tags", String());
            document.description.credits = description->value("credits", String());
            if (const auto text = description->find("text"); text != description->end())
                document.description.text = text->get<String>();
        }
        return document;
    } catch (const Json::exception& error) {
        throw Error(msg::UnreadableMapDocument(absolute.string(), CauseText(error)), E_INVALIDARG);
    } catch (const Error& error) {
        // Errors from below, such as LayerOf's about a layer without source or layers, are wrapped
        // again so that the message names the document.
        throw Error(msg::UnreadableMapDocument(absolute.string(), error.GetMessage().text), E_INVALIDARG);
    }
}

// Sources are written as they stand and the folder is not stored: a relative source in a document
// written elsewhere is resolved against the new folder when that is read.
void MapDocument::Write(const fs::path& path) const {
    Json maps = Json::array();
    for (const Map& map : this->maps) {
        Json layers = Json::array();
        for (const MapLayer& layer : map.layers)
            layers.push_back(LayerJson(layer));
        // An unknown system is written as an empty string, which Read skips, leaving the reference
        // at its default.
        Json json = {{"name", map.name},
                     {"spatialReference", map.reference.IsUnknown() ? String() : map.reference.Text()}};
        if (!map.extent.IsEmpty())
            json["extent"] = {map.extent.xMin, map.extent.yMin, map.extent.xMax, map.extent.yMax};
        json["layers"] = std::move(layers);
        maps.push_back(std::move(json));
    }
    Json about = {{"summary", description.summary}, {"tags", description.tags}, {"credits", description.credits}};
    // Written only when set, so that Read can tell a description without text from one whose text
    // is empty.
    if (description.text)
        about["text"] = *description.text;
    const Json json = {{"maps", std::move(maps)}, {"description", std::move(about)}};
    ReplaceFile(path, json.dump(2) + "\n");
}

// The first map is the one shown. Read accepts an empty list of maps, so the lack of one comes to
// light here.
const Map& MapDocument::View() const {
    if (maps.empty())
        throw Error(msg::UnreadableMapDocument(folder.string(), "the document holds no map"), E_INVALIDARG);
    return maps.front();
}

// Depth first, in document order: a group of A and B followed by C gives A, B, C. The pointers
// lead into `map`, which has to outlive them with its layers unchanged.
std::vector<const MapLayer*> MapDocument::SourceLayers(const Map& map) {
    std::vector<const MapLayer*> layers;
    const std::function<void(const std::vector<MapLayer>&)> walk = [&](const std::vector<MapLayer>& members) {
        for (const MapLayer& layer : members) {
            if (!layer.source.empty())
                layers.push_back(&layer);
            walk(layer.layers);
        }
    };
    walk(map.layers);
    return layers;
}

bool MapLayer::IsService() const {
    return IsWebAddress(source);
}

// With the folder /data/maps, "../dem.tif" becomes /data/dem.tif. A web address is no absolute
// path to the file system, so it is tested separately and returned untouched.
String MapDocument::SourcePath(const MapLayer& layer) const {
    const fs::path source(layer.source.c_str());
    return source.is_absolute() || layer.IsService() ? layer.source : (folder / source).lexically_normal().string();
}

namespace {

bool IsRasterSource(const String& path) {
    return IsRasterFile(fs::path(path.c_str()));
}

}  // namespace

namespace {

/// The coordinate system and extent of each visible source of the map that opens, from the bottom up.
std::vector<std::pair<SpatialReference, WKSEnvelope>> VisibleSources(const MapDocument& document, const Map& map) {
    std::vector<std::pair<SpatialReference, WKSEnvelope>> sources;
    for (const MapLayer* layer : MapDocument::SourceLayers(map)) {
        if (!layer->visible)
            continue;
        const String path = document.SourcePath(*layer);
        try {
            if (IsRasterSource(path)) {
                const RasterDataset raster = RasterDataset::Open(path);
                sources.emplace_back(raster.GetSpatialReference(), raster.Shape().grid.Extent());
            } else {
                const TablePtr table = OpenTable(path);
                sources.emplace_back(table->GetSpatialReference(), table->Extent());
            }
        } catch (const Error&) {
            // A source that does not open draws nothing, and says so when the map is drawn.
        }
    }
    return sources;
}

}  // namespace

// The extents are projected to `reference` before they are merged, as their own coordinates may be
// in different systems. The map's stored extent is used only when the sources yield nothing, and
// the result is empty when that is empty too.
WKSEnvelope MapDataExtent(const MapDocument& document, const Map& map, const SpatialReference& reference,
                          std::span<const String> transformations) {
    WKSEnvelope extent;
    for (const auto& [system, own] : VisibleSources(document, map))
        if (!own.IsEmpty())
            extent.Include(ProjectorWith(transformations, system, reference).Project(own));
    if (extent.IsEmpty() && !map.extent.IsEmpty())
        extent = ProjectorWith(transformations, map.reference, reference).Project(map.extent);
    return extent;
}

std::vector<std::pair<SpatialReference, WKSEnvelope>> MapSourceSystems(const MapDocument& document, const Map& map) {
    // The map's own system comes first and is there even when no source opens, so the result has
    // at least one entry.
    std::vector<std::pair<SpatialReference, WKSEnvelope>> systems{{map.reference, map.extent}};
    std::ranges::move(VisibleSources(document, map), std::back_inserter(systems));
    return systems;
}

// A layer holds either a raster or shapes; the colour serves the shapes alone.
struct MapFrame::State {
    struct Layer {
        Colour colour;
        std::vector<Geometry> shapes;
        std::optional<Raster> raster;
    };
    SpatialReference reference;
    StringArray transformations;
    /// From the bottom of the drawing up.
    std::vector<Layer> layers;
};

MapFrame::MapFrame(const MapDocument& document, const Map& map, const SpatialReference& reference,
                   const WKSEnvelope& extent, double scale, StringArray transformations)
    : m_state(std::make_unique<State>()) {
    // The reference and transformations must be in place before `add` runs, because Add reads them
    // from the state.
    m_state->reference = reference;
    m_state->transformations = std::move(transformations);
    // From the bottom up; a group draws its layers in its place.
    const std::function<void(const std::vector<MapLayer>&)> add = [&](const std::vector<MapLayer>& layers) {
        // Documents list the top layer first, so the order is reversed at each level: A above a
        // group of B and C is stored as C, B, A. A group that does not draw at the scale takes its
        // members with it.
        for (const MapLayer& layer : layers | std::views::reverse) {
            if (!layer.DrawsAt(scale))
                continue;
            if (layer.source.empty())
                add(layer.layers);
            else
                Add(document, layer, extent);
        }
    };
    add(map.layers);
}

void MapFrame::Add(const MapDocument& document, const MapLayer& layer, const WKSEnvelope& extent) {
    const SpatialReference& reference = m_state->reference;
    {
        const String path = document.SourcePath(layer);
        // Declared outside the lambda, which fills it by reference, so that it can be stored once
        // the work is done.
        State::Layer drawn{.colour = ColourOf(layer.symbol)};
        OnFailure(msg::MapLayerNotDrawn(layer.name, path), [&] {
            if (IsRasterSource(path)) {
                Raster raster(RasterDataset::Open(path));
                raster.SetResampling(Resampling::Bilinear);
                // What an alpha band hides is not drawn, nor mixed into the colours beside it.
                raster.TakeAlphaAsMask();
                // Values of a colormap are codes, and blending them would make false ones: halfway
                // between 1 and 3 lies 2, another entry's colour. They become colours first, and
                // nearest sampling then keeps to the colours of the map.
                if (raster.BandCount() == 1) {
                    if (const auto colormap = raster.SourceColormap(0)) {
                        raster = Raster::ColormapToRgb(raster, *colormap);
                        raster.SetResampling(Resampling::Nearest);
                    }
                }
                raster.SetPixelType(PixelType::U8);
                // Draw lays grids of the frame's system over this raster, so it must be in that
                // system by then. Where ProjectRaster returns false, the reference is assigned
                // directly.
                if (!ProjectRaster(raster, reference, m_state->transformations))
                    raster.SetSpatialReference(reference);
                drawn.raster = std::move(raster);
                return;
            }
            const TablePtr table = OpenTable(path);
            // One search covers the whole extent of the frame, and Draw picks from its shapes for
            // each grid. The shapes are asked for in the frame's system, so that they can be
            // compared with a grid as they are.
            QueryFilter filter{.whereClause = layer.query,
                               .extent = extent,
                               .outputReference = reference,
                               .transformations = m_state->transformations};
            const CursorPtr cursor = table->Search(filter);
            Row row;
            while (cursor->Next(row)) {
                if (!row.shape.IsEmpty())
                    drawn.shapes.push_back(std::move(row.shape));
            }
        });
        m_state->layers.push_back(std::move(drawn));
    }
}

// Defaulted here, where State is complete, as `unique_ptr` needs that to delete it. A frame that
// was moved from has no state left and must not be drawn.
MapFrame::MapFrame(MapFrame&&) noexcept = default;
MapFrame::~MapFrame() = default;

namespace {

/// The raster's cells on the grid, as premultiplied pixels of the surface's kind; none where it has no data there.
std::optional<std::vector<uint32_t>> RasterPixels(Raster raster, const RasterGrid& grid) {
    // The raster is taken by value, so the grid is set on this parameter and not on the frame's
    // layer, which Draw uses again for other grids.
    raster.SetGrid(grid);
    RasterReader reader(raster);
    const size_t cells = size_t(grid.columns) * grid.rows;
    const CellWindow window{0, 0, grid.columns, grid.rows};
    std::vector<double> values(cells);
    std::vector<uint32_t> pixels(cells, 0);
    bool any = false;
    // Three or more bands are read as red, green and blue from the first three; with one or two,
    // the first band serves for all three colours.
    const int bands = raster.BandCount() >= 3 ? 3 : 1;
    std::vector<std::vector<double>> read(bands, std::vector<double>(cells));
    std::vector<bool> missing;
    for (int band = 0; band < bands; ++band) {
        reader.Read(band, window, read[band].data());
        // The mask is taken right after the first band is read and decides for the whole pixel;
        // gaps in the later bands are not looked at.
        if (band == 0)
            missing = reader.Missing();
    }
    // Grey or colours with their source's alpha band are drawn as transparent as it says.
    std::vector<double> alpha;
    // The last band counts as opacity only as the second after grey or the fourth after three
    // colours, and only if the source marks it as alpha.
    if (const int last = raster.BandCount() - 1; (last == 1 || last == 3) && raster.IsSourceAlpha(last)) {
        alpha.resize(cells);
        reader.Read(last, window, alpha.data());
    }
    // Rounds, then clamps: 254.6 becomes 255 and -3 becomes 0, so that no value spills into its
    // neighbour's bits when the pixel is packed.
    const auto byte = [](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (size_t i = 0; i < cells; ++i) {
        if (missing.size() == cells && missing[i])
            continue;
        // A cell whose alpha is NaN is drawn opaque.
        const uint32_t opacity = alpha.empty() || std::isnan(alpha[i]) ? 255 : byte(alpha[i]);
        if (opacity == 0)
            continue;
        any = true;
        // Adding 127 before the division rounds to nearest: 200 at opacity 128 gives (25600 + 127)
        // / 255 = 100.
        const auto premultiplied = [&](double v) { return (byte(v) * opacity + 127) / 255; };
        const uint32_t red = premultiplied(read[0][i]), green = premultiplied(read[bands == 3 ? 1 : 0][i]),
                       blue = premultiplied(read[bands == 3 ? 2 : 0][i]);
        // Opacity sits in the top byte, then red, green and blue: red 200 at opacity 128, with no
        // green or blue, packs to 0x80640000.
        pixels[i] = opacity << 24 | red << 16 | green << 8 | blue;
    }
    // Without a visible pixel there is nothing to paint, and Draw skips the layer.
    if (!any)
        return std::nullopt;
    return pixels;
}

}  // namespace

// The grid has to be in the frame's coordinate system, as it is laid over rasters and shapes
// without projection. Layers are painted in stored order, so later ones cover earlier ones.
std::optional<TileImage> MapFrame::Draw(const RasterGrid& grid) const {
    const std::unique_ptr<MapCanvas> canvas = Graphics::Loaded().Canvas(grid);
    const WKSEnvelope tile = grid.Extent();
    for (const State::Layer& layer : m_state->layers) {
        if (layer.raster) {
            if (std::optional<std::vector<uint32_t>> pixels = RasterPixels(*layer.raster, grid))
                canvas->Paint(*pixels);
            continue;
        }
        for (const Geometry& shape : layer.shapes) {
            // Shapes were gathered for the whole frame, so those whose envelope misses this grid
            // are left out before the canvas is asked to draw them.
            if (shape.Envelope().Intersects(tile))
                canvas->Draw(shape, layer.colour);
        }
    }
    return canvas->Image();
}

}  // namespace kessaline
