/*
 * Makes the content of layer files: it copies layers of the session into entries, derives paths
 * and names, and writes new layers with a renderer. The graduated route fills a renderer with
 * classes and hands it to the general writer, which adds the table and the filter's rows before
 * the file is written. Nothing is kept between calls.
 */
#include "tools/interchange/layer_files.h"

#include <cmath>

#include "platform/error.h"

namespace kessaline {
namespace {

/// The two characters of graduated symbols: a disc, and a ring round it.
constexpr int c_disc = 33, c_ring = 40;

// Searched from the top without regard to case, so of two keywords that differ only in case the
// second would never be found.
constexpr std::pair<StringView, RgbColour> c_colours[] = {
    {"MANGO", {255, 210, 125}},        {"BRIGHT_RED", {255, 85, 0}}, {"DARK_GREEN", {35, 115, 0}},
    {"GREEN", {55, 170, 0}},           {"DARK_BLUE", {0, 80, 170}},  {"BRIGHT_PINK", {255, 0, 200}},
    {"LIGHT_YELLOW", {255, 255, 200}}, {"SKY_BLUE", {0, 200, 255}},
};

String Label(double low, double high) {
    return Format("{:f} to {:f}", low, high);
}

}  // namespace

LayerFileEntry SessionLayerEntry(StringView name) {
    LayerStore& store = LayerStore::Session();
    // Groups are tried before single layers, so a name that stands for both gives the group.
    // Members are looked up recursively by the names that the group lists, and are shortened only
    // after that: "Roads\Main" becomes "Main". A name without a backslash stays whole, since npos
    // + 1 wraps to 0.
    if (const std::optional<StringArray> members = store.Group(name)) {
        LayerFileEntry group{.layer = {.name = String(name)}, .isGroup = true};
        for (const String& member : *members)
            group.children.push_back(SessionLayerEntry(member));
        // A member keeps its own name, not the one that the group gives it in the session.
        for (LayerFileEntry& child : group.children)
            child.layer.name = child.layer.name.substr(child.layer.name.rfind('\\') + 1);
        return group;
    }
    const LayerPtr layer = store.Find(name);
    if (!layer)
        throw Error(Format("The session has no layer named {}.", name), E_INVALIDARG);
    return {.layer = *layer};
}

std::filesystem::path LayerFilePath(StringView path) {
    return std::filesystem::absolute(std::filesystem::path(String(path)).replace_extension(".lyr"));
}

String MakeRenderLayerName(StringView outputPath) {
    String name = std::filesystem::path(String(outputPath)).stem().string();
    // Blanks go first and the cut to 28 comes last, so the limit counts only what is kept: "my
    // roads.big area.lyr" has the stem "my roads.big area" and gives "bigarea".
    std::erase(name, ' ');
    if (const size_t dot = name.find('.'); dot != String::npos)
        name = dot == 0 ? String("BASE") : name.substr(dot + 1);
    if (name.size() > 28)
        name.resize(28);
    return name;
}

std::optional<RgbColour> SymbolColour(StringView keyword) {
    for (const auto& [name, colour] : c_colours)
        if (EqualsNoCase(name, keyword))
            return colour;
    return std::nullopt;
}

void BuildGraduatedSymbolLayer(const TableSource& input, const String& layerName, const String& field, int classes,
                               std::optional<RgbColour> colour, double maximum, const std::filesystem::path& path,
                               const Poll& poll) {
    poll();
    Renderer renderer{.kind = "classBreaks", .fields = {field}};
    // Equal classes of whole hundredths from 0; the last one reaches past the maximum.
    const double interval = std::trunc((maximum + 1) / classes * 100) / 100;
    double upper = interval - 1;
    double size = 4.0;
    for (int i = 0; i < classes; ++i) {
        // Grows before its first use, so the classes are drawn at 8, 12, 16 and so on. Disc and
        // ring share the size.
        size += 4.0;
        RendererClass& entry = renderer.classes.emplace_back();
        entry.symbol.markers = {{.font = String(c_markerFont), .character = c_disc, .size = size, .colour = colour},
                                {.font = String(c_markerFont), .character = c_ring, .size = size}};
        entry.breakValue = upper;
        if (i == 0) {
            entry.label = Label(0, upper);
            entry.lowValue = 0;
        } else if (i == classes - 1) {
            entry.breakValue = maximum + 1.0;
            entry.label = Label(upper - interval, maximum);
            entry.lowValue = upper - interval;
        } else {
            entry.label = Label(upper - interval, upper);
            entry.lowValue = upper - interval;
        }
        upper += interval;
    }

    WriteRenderedLayer(input, layerName, std::move(renderer), path, poll);
}

void WriteRenderedLayer(const TableSource& input, const String& layerName, Renderer renderer,
                        const std::filesystem::path& path, const Poll& poll) {
    Layer layer{
        .name = layerName, .kind = LayerKind::FeatureLayer, .table = input.table, .renderer = std::move(renderer)};
    // Without a where clause or ids the selection is left unset. A filter that matches no row
    // still assigns a set, an empty one.
    if (!input.filter.whereClause.empty() || input.filter.ids) {
        std::vector<ObjectId> ids;
        const CursorPtr cursor = input.OnlyShapes().Search();
        for (Row row; cursor->Next(row);)
            ids.push_back(row.oid);
        layer.selection = IdSet(std::move(ids));
    }
    poll();
    WriteLayerFile({.layer = std::move(layer)}, path, {});
}

}  // namespace kessaline
