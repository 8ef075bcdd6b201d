#pragma once

// Map documents: a ".kmap" file, JSON, that holds maps of layers over datasets, each with its coordinate system and
// extent, and a description of the document. docs/formats.md describes the layout. The first map is the one that a
// document shows.
//
// Guarantees, each tested under its name:
// - DocumentsRoundTrip: what `Write` writes, `Read` reads back as the same document.
// - SourcesFollowTheDocument: a layer's source given relative to the document is found beside it wherever the
//   document lies.
// - LayersDrawUnderThoseAboveThem: a layer is drawn over those listed after it, as a table of contents shows them.
// - MapsDrawInTheTilesSystem: the features of a layer are projected into the system that a tile is drawn in.

#include <filesystem>

#include "host/data/raster/raster_store.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// One layer of a map.
struct MapLayer {
    String name;
    /// A dataset: a catalogue path, absolute or relative to the document's folder.
    String source;
    bool visible = true;
    /// The scales at which the layer draws: from the coarsest (the larger number) to the finest; 0 leaves an end open.
    double minScale = 0, maxScale = 0;
    /// The rows that it draws; empty for all.
    String query;
    /// Its colour as "#rrggbb" or "#rrggbbaa": the fill of areas and points, the stroke of lines. Empty for grey.
    String symbol;
    /// Whether it is a basemap: a group of layers that an offline map carries as tiles.
    bool basemap = false;
    /// Of a group: its layers, from the top down, drawn in its place; a group has no source of its own.
    std::vector<MapLayer> layers;

    /// Whether its source is the address of a service (http or https) rather than a dataset.
    bool IsService() const;
    bool DrawsAt(double scale) const {
        return visible && (minScale <= 0 || scale <= minScale) && (maxScale <= 0 || scale >= maxScale);
    }
    bool operator==(const MapLayer&) const = default;
};

struct Map {
    String name;
    SpatialReference reference;
    WKSEnvelope extent;
    /// From the top of the drawing down.
    std::vector<MapLayer> layers;
};

struct MapDescription {
    String summary, tags, credits;
    /// What the document shows, for those who receive it; none where it was never written.
    std::optional<String> text;
    bool operator==(const MapDescription&) const = default;
};

class MapDocument {
public:
    /// Throws the numbered error for a document that cannot be read, naming it and the cause.
    static MapDocument Read(const std::filesystem::path& path);
    /// Writes the document whole, in place of what was at the path.
    void Write(const std::filesystem::path& path) const;

    std::vector<Map> maps;
    MapDescription description;
    /// The folder that relative sources lie in.
    std::filesystem::path folder;

    /// The map that the document shows: its first. Throws where it has none.
    const Map& View() const;
    /// The catalogue path of a layer's source.
    String SourcePath(const MapLayer& layer) const;
    /// The layers of a map that have sources, those of groups in their places, from the top down.
    static std::vector<const MapLayer*> SourceLayers(const Map& map);
};

/// Whether the path names a map document, by its extension.
bool IsMapDocument(StringView path);

/// What a map draws at a scale over an extent, gathered once so that its tiles can be drawn on any thread. Features
/// are read from the layers that draw at the scale, projected into the tiles' system; rasters are read tile by tile.
/// Sources on another datum are taken onto the system's by those of the named transformations that lead there.
class MapFrame {
public:
    MapFrame(const MapDocument& document, const Map& map, const SpatialReference& reference, const WKSEnvelope& extent,
             double scale, StringArray transformations = {});
    MapFrame(MapFrame&&) noexcept;
    ~MapFrame();

    /// The map on the tile's cells, 8-bit red, green, blue and alpha; none where nothing of it shows there. Safe to
    /// call from several threads at once.
    std::optional<TileImage> Draw(const RasterGrid& grid) const;

private:
    /// Reads what one layer of sources draws.
    void Add(const MapDocument& document, const MapLayer& layer, const WKSEnvelope& extent);

    struct State;
    std::unique_ptr<State> m_state;
};

/// The extent of a map's data in the system: the union of the extents of its layers' sources, or the map's own
/// extent where they have none; on its datum by those of the named transformations that lead there.
WKSEnvelope MapDataExtent(const MapDocument& document, const Map& map, const SpatialReference& reference,
                          std::span<const String> transformations = {});
/// The systems of the sources of the map's shown layers that open, each with the extent of its data, and the map's own
/// with its extent.
std::vector<std::pair<SpatialReference, WKSEnvelope>> MapSourceSystems(const MapDocument& document, const Map& map);

}  // namespace kessaline
