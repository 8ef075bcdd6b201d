#pragma once

#include "host/data/las/las_dataset.h"
#include "host/data/mosaic/mosaic_rule.h"
#include "host/data/table.h"

namespace kessaline {

/// How a layer shows the fields of its table. A field without an entry is visible under its own name.
struct FieldInfo {
    struct Entry {
        String field;
        String newName;
        bool visible = true;
        /// Whether a piece of a feature gets the share of the value that it has of the shape.
        bool ratio = false;
    };

    std::vector<Entry> entries;

    /// The entry of a field, or the one that its absence stands for.
    Entry Of(StringView field) const;
};

struct RgbColour {
    int red = 0, green = 0, blue = 0;
    bool operator==(const RgbColour&) const = default;
};

/// One character of a font, drawn as a marker or as one layer of one.
struct MarkerLayer {
    String font;
    int character = 0;
    double size = 0;
    /// None keeps the font's own colour.
    std::optional<RgbColour> colour;
    bool operator==(const MarkerLayer&) const = default;
};

/// How the features of one class are drawn.
struct Symbol {
    enum class Kind { Marker, Line, Fill };
    Kind kind = Kind::Marker;
    /// Of a marker, drawn in order.
    std::vector<MarkerLayer> markers;
    /// Of a line, or of a fill with the width of its outline.
    RgbColour colour;
    double width = 1;
    std::optional<RgbColour> outline;
    bool operator==(const Symbol&) const = default;
};

/// The values from `lowValue` up to `breakValue` of the renderer's field, and how they are drawn.
struct RendererClass {
    double lowValue = 0;
    double breakValue = 0;
    String label;
    Symbol symbol;
    bool operator==(const RendererClass&) const = default;
};

/// How a layer is drawn: its kind ("simple", "classBreaks"), the fields it reads and, by classes, what it draws.
struct Renderer {
    String kind = "simple";
    StringArray fields;
    String normalizationField;
    std::vector<RendererClass> classes;
    bool operator==(const Renderer&) const = default;
};

enum class LayerKind { FeatureLayer, TableView, RasterLayer, LasDatasetLayer, MosaicLayer };

/// Of a layer that shows a raster rather than a table: what it reads, and how it shows it. `RasterDataset::Open` of
/// the layer's name opens the raster that it shows.
struct RasterSource {
    /// The path of a raster or mosaic dataset, or the address of a coverage or a service.
    String dataset;
    /// Of a mosaic dataset: the items shown, and how they are ordered and combined where they are not the dataset's.
    String whereClause;
    std::optional<MosaicRule> rule;
    /// The path of the raster function template applied to what the dataset shows; empty for none.
    String processingTemplate;
    /// The bands shown, counted from 1, in order; empty for all.
    std::vector<int> bands;
    /// The system in which the cells are shown, projected, where it is not the dataset's; none for the dataset's.
    std::optional<SpatialReference> reference;
    /// The area shown, in the system shown; none for all of it.
    std::optional<WKSEnvelope> clipArea;
    /// The cells' size; 0 keeps the dataset's. The upper-left corner stays where it is.
    double cellSize = 0;
    /// Of a template extent: the area shown within the clip area, in the system shown.
    std::optional<WKSEnvelope> extent;
};

/// A named view of a table that lasts for the session. Copying it makes an independent layer on the same table.
/// While it is in the store, its sets of ids follow their rows (see selection_upkeep.h).
struct Layer {
    String name;
    LayerKind kind = LayerKind::FeatureLayer;
    TablePtr table;
    String definitionQuery;
    /// Where set, the layer has only these rows, whatever is selected: it was made from the selection of another.
    std::optional<IdSet> definitionIds;
    /// Unset means that nothing narrows the layer; an empty set means that no row is selected.
    std::optional<IdSet> selection;
    FieldInfo fieldInfo;
    Renderer renderer;
    /// Of a LAS dataset layer, which has no table: the path of its dataset and the points that it shows.
    String lasDataset;
    LasPointFilter lasFilter;
    /// Of a layer that shows a raster, which has no table.
    std::optional<RasterSource> raster;
    /// What the layer shows, for those who receive it in a package; none where it was never written.
    std::optional<String> description;

    /// The rows that can be selected.
    QueryFilter Definition() const { return {.whereClause = definitionQuery, .ids = definitionIds}; }
    /// The rows that every tool sees: those of the definition that are selected.
    QueryFilter Filter() const;
};

using LayerPtr = std::shared_ptr<Layer>;

/// The session's layers and table views, by name without regard to case, and the groups that hold some of them.
class LayerStore {
public:
    static LayerStore& Session();

    /// Null when there is none.
    LayerPtr Find(StringView name) const;
    /// How a name that a layer or a group has is made free: B1, B2, B3 (counted); B1, B12, B123, each number
    /// appended to the candidate before (chained); B_1, B_2, B_3 (underscored).
    enum class Naming { Counted, Chained, Underscored };
    /// `name` where no layer or group has it, else the first candidate that `naming` makes of it that none has.
    String FreeName(const String& name, Naming naming) const;
    /// The name that a tool proposes for a new layer: `stem` and `suffix`, made free.
    String NewLayerName(StringView stem, StringView suffix = "_Layer", Naming naming = Naming::Chained) const;
    /// The same, of the dataset at `path`: its base name is the stem.
    String ProposedName(StringView path, StringView suffix = "_Layer", Naming naming = Naming::Chained) const;
    /// Replaces a layer of the same name.
    LayerPtr Add(Layer layer);
    /// Removes a layer, or a group with its members.
    bool Remove(StringView name);
    const std::vector<LayerPtr>& All() const { return m_layers; }
    void Clear() {
        m_layers.clear();
        m_groups.clear();
    }

    /// Replaces a group of the same name. Each member is added as a layer named "<group>\<its name>".
    void AddGroup(StringView name, std::vector<Layer> members);
    /// The names of a group's layers, in order; none when there is no such group.
    std::optional<StringArray> Group(StringView name) const;

private:
    std::vector<LayerPtr> m_layers;
    std::vector<std::pair<String, StringArray>> m_groups;
};

}  // namespace kessaline
