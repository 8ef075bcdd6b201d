/*
 * Saves a layer, or a tree of groups and layers, as JSON with a style document in SLD beside it,
 * and reads the JSON back into layers with their tables opened. Each part has a function that
 * writes it and one that reads it, so a key changed in one must change in the other. The folder of
 * the layer file is passed down both ways, because data paths may be kept relative to it. The
 * style document is written from the same entries and is not read back here. The last functions
 * resolve a tool's text to a layer, by session name first and then as a layer file.
 */
#include "host/data/layer_file.h"

#include <fstream>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "host/data/catalog.h"
#include "host/data/files/file_stage.h"
#include "host/data/files/http.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/raster/wcs_coverage.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Written as the document's `type` and compared exactly on reading, so changing it makes the files
// already saved unreadable.
constexpr StringView c_formatName = "kessaline.layer";

Json ColourJson(const RgbColour& colour) {
    return Json::array({colour.red, colour.green, colour.blue});
}

/// A number of the file that is to be a whole one of a type, which a damaged file may hold beyond that type's range.
struct NotWhole : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <std::integral T>
T WholeOf(const Json& json) {
    // The JSON library parses whole numbers from 0 up as unsigned and those below 0 as signed, so
    // each is compared in its own type before the cast. For a 32-bit int, 2147483647 passes, while
    // 2147483648 and 1.5 throw instead of being wrapped or cut.
    if (!json.is_number_integer() ||
        (json.is_number_unsigned() ? json.get<uint64_t>() > uint64_t(std::numeric_limits<T>::max())
                                   : json.get<int64_t>() < int64_t(std::numeric_limits<T>::min()) ||
                                         json.get<int64_t>() > int64_t(std::numeric_limits<T>::max())))
        throw NotWhole(Format("{} is no whole number that fits", json.dump()));
    return static_cast<T>(json.get<int64_t>());
}

// `at` throws where the array has fewer than three elements, and `ReadLayerFile` turns that into
// an error naming the file.
RgbColour ColourOf(const Json& json) {
    return {WholeOf<int>(json.at(0)), WholeOf<int>(json.at(1)), WholeOf<int>(json.at(2))};
}

// These names are part of the file format: `SymbolOf` compares against them.
StringView SymbolKindName(Symbol::Kind kind) {
    switch (kind) {
        case Symbol::Kind::Marker: return "marker";
        case Symbol::Kind::Line: return "line";
        default: return "fill";
    }
}

// Writes just what the symbol's kind uses. An unset colour or outline leaves its key out, and
// `SymbolOf` takes the missing key as unset.
Json SymbolJson(const Symbol& symbol) {
    Json json{{"type", SymbolKindName(symbol.kind)}};
    if (symbol.kind == Symbol::Kind::Marker) {
        Json layers = Json::array();
        for (const MarkerLayer& marker : symbol.markers) {
            Json layer{{"font", marker.font}, {"character", marker.character}, {"size", marker.size}};
            if (marker.colour)
                layer["color"] = ColourJson(*marker.colour);
            layers.push_back(std::move(layer));
        }
        json["layers"] = std::move(layers);
    } else {
        json["color"] = ColourJson(symbol.colour);
        json["width"] = symbol.width;
        if (symbol.outline)
            json["outline"] = ColourJson(*symbol.outline);
    }
    return json;
}

Symbol SymbolOf(const Json& json) {
    Symbol symbol;
    const String type = json.at("type").get<String>();
    // Text other than these two is read as a fill, the counterpart of the default in
    // `SymbolKindName`.
    symbol.kind = type == "marker" ? Symbol::Kind::Marker : type == "line" ? Symbol::Kind::Line : Symbol::Kind::Fill;
    if (symbol.kind == Symbol::Kind::Marker) {
        for (const Json& layer : json.at("layers")) {
            MarkerLayer& marker = symbol.markers.emplace_back();
            marker.font = layer.at("font").get<String>();
            marker.character = WholeOf<int>(layer.at("character"));
            marker.size = layer.at("size").get<double>();
            // The check has to come first: `[]` on a const JSON object requires that the key
            // exists, where `at` would throw.
            if (layer.contains("color"))
                marker.colour = ColourOf(layer["color"]);
        }
    } else {
        symbol.colour = ColourOf(json.at("color"));
        // A missing width is read as 1, the default of `Symbol` itself.
        symbol.width = json.value("width", 1.0);
        if (json.contains("outline"))
            symbol.outline = ColourOf(json["outline"]);
    }
    return symbol;
}

StringView KindName(const LayerFileEntry& entry) {
    // Tested before the kind, because a group's `layer` serves for its name and description, and
    // its kind says nothing.
    if (entry.isGroup)
        return "group";
    switch (entry.layer.kind) {
        case LayerKind::TableView: return "tableView";
        case LayerKind::RasterLayer: return "rasterLayer";
        case LayerKind::MosaicLayer: return "mosaicLayer";
        default: return "featureLayer";
    }
}

/// A coverage of a service, or an address, is no path and is kept as it is.
bool IsPath(const String& source) {
    // Empty text is no path either, so a layer with neither table nor raster keeps an empty source
    // instead of having one resolved against the current folder.
    return !source.empty() && !IsWcsCoverageText(source) && !IsServerAddress(source);
}

String SourceText(const Layer& layer, const fs::path& folder, bool relative) {
    const String source = layer.table ? layer.table->Path() : layer.raster ? layer.raster->dataset : String();
    if (!IsPath(source))
        return source;
    const fs::path absolute = fs::absolute(source).lexically_normal();
    // With the layer file in /maps/a, /maps/data/roads.shp becomes ../data/roads.shp. The
    // comparison works on the text of the paths and not on the disk, which is why the source is
    // made absolute first. The generic form writes forward slashes, whatever the platform.
    return relative ? absolute.lexically_relative(folder).generic_string() : absolute.string();
}

// An unset envelope becomes a JSON null. The order xMin, yMin, xMax, yMax is the one in which
// `EnvelopeOf` reads the four numbers.
Json EnvelopeJson(const std::optional<WKSEnvelope>& envelope) {
    return envelope ? Json::array({envelope->xMin, envelope->yMin, envelope->xMax, envelope->yMax}) : Json();
}

std::optional<WKSEnvelope> EnvelopeOf(const Json& json) {
    // Null, a missing key's default and an array of another length all mean that no area is set.
    if (!json.is_array() || json.size() != 4)
        return std::nullopt;
    return WKSEnvelope{json[0].get<double>(), json[1].get<double>(), json[2].get<double>(), json[3].get<double>()};
}

/// What a layer that shows a raster shows of it; its mosaic rule as the XML fragment, escaped.
Json RasterSourceJson(const RasterSource& source) {
    // Empty text stands for an unset rule or reference and null for an unset area.
    // `RasterSourceOf` turns them back into unset values.
    return {{"whereClause", source.whereClause},
            {"mosaicRule", source.rule ? source.rule->ToXml() : String()},
            {"processingTemplate", source.processingTemplate},
            {"bands", source.bands},
            {"reference", source.reference ? source.reference->Text() : String()},
            {"clipArea", EnvelopeJson(source.clipArea)},
            {"cellSize", source.cellSize},
            {"extent", EnvelopeJson(source.extent)}};
}

// `dataset` comes from the entry's `dataSource`, already resolved against the folder. Each other
// key may be missing and then gets its default, so a file without some of them can still be read.
RasterSource RasterSourceOf(const Json& json, String dataset) {
    RasterSource source{.dataset = std::move(dataset),
                        .whereClause = json.value("whereClause", ""),
                        .processingTemplate = json.value("processingTemplate", ""),
                        .bands = json.value("bands", std::vector<int>{}),
                        .clipArea = EnvelopeOf(json.value("clipArea", Json())),
                        .cellSize = json.value("cellSize", 0.0),
                        .extent = EnvelopeOf(json.value("extent", Json()))};
    // Empty text means that the dataset's own rule holds, so it is not handed to the parser.
    if (const String rule = json.value("mosaicRule", ""); !rule.empty())
        source.rule = MosaicRule::FromXml(rule);
    if (const String reference = json.value("reference", ""); !reference.empty())
        source.reference = SpatialReference::Parse(reference);
    return source;
}

Json EntryJson(const LayerFileEntry& entry, const fs::path& folder, bool relative) {
    const Layer& layer = entry.layer;
    Json json{{"name", layer.name}, {"kind", KindName(entry)}};
    if (layer.description)
        json["description"] = *layer.description;
    // A group ends here with its children, which are written by recursion. It has no data source,
    // selection or renderer, and `EntryOf` returns at the same point.
    if (entry.isGroup) {
        Json children = Json::array();
        for (const LayerFileEntry& child : entry.children)
            children.push_back(EntryJson(child, folder, relative));
        json["children"] = std::move(children);
        return json;
    }
    json["dataSource"] = SourceText(layer, folder, relative);
    // The flag is written for addresses and coverages too, whose text stays as it was, so the
    // reader has to test the source again before it joins it to the folder.
    json["relative"] = relative;
    json["definitionQuery"] = layer.definitionQuery;
    // The presence of this key tells the reader that the source is a raster and not a table to
    // open.
    if (layer.raster)
        json["raster"] = RasterSourceJson(*layer.raster);
    // An empty selection is written as an empty array and an unset one not at all, which keeps "no
    // row selected" apart from "nothing narrows the layer".
    if (layer.selection)
        json["selection"] = std::vector<ObjectId>(layer.selection->begin(), layer.selection->end());
    const Renderer& renderer = layer.renderer;
    // Made an array explicitly, since a default JSON value is null and a renderer without classes
    // would be written as that.
    Json classes = Json::array();
    for (const RendererClass& rendererClass : renderer.classes)
        classes.push_back({{"low", rendererClass.lowValue},
                           {"break", rendererClass.breakValue},
                           {"label", rendererClass.label},
                           {"symbol", SymbolJson(rendererClass.symbol)}});
    json["renderer"] = {{"kind", renderer.kind},
                        {"fields", renderer.fields},
                        {"normalizationField", renderer.normalizationField},
                        {"classes", std::move(classes)}};
    return json;
}

// Rebuilds what `EntryJson` wrote and opens each table on the way, so reading a layer file needs
// its data to be there. A missing name, kind or data source throws, while most other keys fall
// back to defaults.
LayerFileEntry EntryOf(const Json& json, const fs::path& folder) {
    LayerFileEntry entry;
    Layer& layer = entry.layer;
    layer.name = json.at("name").get<String>();
    if (json.contains("description"))
        layer.description = json["description"].get<String>();
    const String kind = json.at("kind").get<String>();
    if (kind == "group") {
        entry.isGroup = true;
        for (const Json& child : json.at("children"))
            entry.children.push_back(EntryOf(child, folder));
        return entry;
    }
    layer.kind = kind == "tableView"     ? LayerKind::TableView
                 : kind == "rasterLayer" ? LayerKind::RasterLayer
                 : kind == "mosaicLayer" ? LayerKind::MosaicLayer
                                         : LayerKind::FeatureLayer;
    String source = json.at("dataSource").get<String>();
    // Joined only if the flag is set and the source is a path that is not absolute. From /maps/a,
    // ../data/roads.shp becomes /maps/data/roads.shp, with the dots resolved in the text alone.
    if (json.value("relative", false) && IsPath(source) && !fs::path(source).is_absolute())
        source = (folder / source).lexically_normal().string();
    // The key decides before the kind does: a mosaic layer without it opens a table, while a
    // raster layer without it gets neither table nor raster.
    if (json.contains("raster"))
        layer.raster = RasterSourceOf(json["raster"], source);
    else if (layer.kind != LayerKind::RasterLayer)
        layer.table = OpenTable(source);
    layer.definitionQuery = json.value("definitionQuery", "");
    if (json.contains("selection")) {
        std::vector<ObjectId> ids;
        // Asking for the array itself throws where the value is something else. A plain loop over
        // the JSON value would take a single number as a list of one.
        for (const Json& id : json["selection"].get_ref<const Json::array_t&>())
            ids.push_back(WholeOf<ObjectId>(id));
        layer.selection = IdSet(std::move(ids));
    }
    // Without this key the layer keeps the default renderer, "simple" with no classes.
    if (json.contains("renderer")) {
        const Json& renderer = json["renderer"];
        layer.renderer.kind = renderer.value("kind", "simple");
        layer.renderer.fields = renderer.value("fields", StringArray{});
        layer.renderer.normalizationField = renderer.value("normalizationField", "");
        // `value` returns a copy of the array, which the loop keeps alive. Of each class, the two
        // bounds and the symbol are required and the label is not.
        for (const Json& rendererClass : renderer.value("classes", Json::array()))
            layer.renderer.classes.push_back({.lowValue = rendererClass.at("low").get<double>(),
                                              .breakValue = rendererClass.at("break").get<double>(),
                                              .label = rendererClass.value("label", ""),
                                              .symbol = SymbolOf(rendererClass.at("symbol"))});
    }
    return entry;
}

String HexColour(const RgbColour& colour) {
    // Each channel is padded to two digits, so 255, 128, 5 gives #ff8005 and not #ff805.
    return Format("#{:02x}{:02x}{:02x}", colour.red, colour.green, colour.blue);
}

void AddParameter(pugi::xml_node parent, const char* element, StringView name, const String& value) {
    pugi::xml_node node = parent.append_child(element);
    // The view may lack a terminating zero, which pugixml needs, hence the `String`. The library
    // copies the text, so the temporary may end with this statement.
    node.append_attribute("name") = String(name).c_str();
    node.text() = value.c_str();
}

/// Where a class's values begin and end, as a filter of Filter Encoding 1.1.
void AddClassFilter(pugi::xml_node rule, const String& field, const RendererClass& rendererClass, bool first) {
    pugi::xml_node filter = rule.append_child("ogc:Filter");
    pugi::xml_node both = filter.append_child("ogc:And");
    // Only the first class includes its lower bound, so that neighbouring classes do not share a
    // value. With classes 0 to 10 and 10 to 20, 0 and 10 fall in the first, and 10 is kept out of
    // the second.
    pugi::xml_node low = both.append_child(first ? "ogc:PropertyIsGreaterThanOrEqualTo" : "ogc:PropertyIsGreaterThan");
    low.append_child("ogc:PropertyName").text() = field.c_str();
    low.append_child("ogc:Literal").text() = Format("{}", rendererClass.lowValue).c_str();
    pugi::xml_node high = both.append_child("ogc:PropertyIsLessThanOrEqualTo");
    high.append_child("ogc:PropertyName").text() = field.c_str();
    high.append_child("ogc:Literal").text() = Format("{}", rendererClass.breakValue).c_str();
}

void AddSymbolizer(pugi::xml_node rule, const Symbol& symbol) {
    if (symbol.kind == Symbol::Kind::Marker) {
        pugi::xml_node graphic = rule.append_child("se:PointSymbolizer").append_child("se:Graphic");
        // A graphic has one size for all its marks, so the largest is taken: markers of 6 and 10
        // are both drawn at 10. Fonts and characters are not carried over. Each marker becomes a
        // circle with a black stroke, without a fill if it has no colour of its own.
        double size = 0;
        for (const MarkerLayer& marker : symbol.markers) {
            pugi::xml_node mark = graphic.append_child("se:Mark");
            mark.append_child("se:WellKnownName").text() = "circle";
            if (marker.colour)
                AddParameter(mark.append_child("se:Fill"), "se:SvgParameter", "fill", HexColour(*marker.colour));
            AddParameter(mark.append_child("se:Stroke"), "se:SvgParameter", "stroke", "#000000");
            size = std::max(size, marker.size);
        }
        // Comes after the loop because the schema wants the size behind the marks, and because the
        // largest is known only now.
        graphic.append_child("se:Size").text() = Format("{}", size).c_str();
        return;
    }
    if (symbol.kind == Symbol::Kind::Line) {
        pugi::xml_node stroke = rule.append_child("se:LineSymbolizer").append_child("se:Stroke");
        AddParameter(stroke, "se:SvgParameter", "stroke", HexColour(symbol.colour));
        AddParameter(stroke, "se:SvgParameter", "stroke-width", Format("{}", symbol.width));
        return;
    }
    pugi::xml_node polygon = rule.append_child("se:PolygonSymbolizer");
    AddParameter(polygon.append_child("se:Fill"), "se:SvgParameter", "fill", HexColour(symbol.colour));
    // The width belongs to the outline, so a fill without one writes no stroke and its width is
    // left out.
    if (symbol.outline) {
        pugi::xml_node stroke = polygon.append_child("se:Stroke");
        AddParameter(stroke, "se:SvgParameter", "stroke", HexColour(*symbol.outline));
        AddParameter(stroke, "se:SvgParameter", "stroke-width", Format("{}", symbol.width));
    }
}

void AddNamedLayers(pugi::xml_node root, const LayerFileEntry& entry) {
    // Groups are flattened: their layers go straight under the root, in order, and the group's own
    // name does not appear.
    if (entry.isGroup) {
        for (const LayerFileEntry& child : entry.children)
            AddNamedLayers(root, child);
        return;
    }
    pugi::xml_node named = root.append_child("NamedLayer");
    named.append_child("se:Name").text() = entry.layer.name.c_str();
    pugi::xml_node style = named.append_child("UserStyle");
    style.append_child("se:Name").text() = entry.layer.name.c_str();
    pugi::xml_node type = style.append_child("se:FeatureTypeStyle");
    const Renderer& renderer = entry.layer.renderer;
    // Classes are told apart by the first field alone. Without a field the rules get no filter,
    // and a rule without a filter applies to every feature.
    const String field = renderer.fields.empty() ? String() : renderer.fields.front();
    for (size_t i = 0; i < renderer.classes.size(); ++i) {
        const RendererClass& rendererClass = renderer.classes[i];
        pugi::xml_node rule = type.append_child("se:Rule");
        rule.append_child("se:Name").text() = rendererClass.label.c_str();
        rule.append_child("se:Description").append_child("se:Title").text() = rendererClass.label.c_str();
        // The filter must stand between the description and the symbolizer, as the schema fixes
        // the order of a rule's children.
        if (!field.empty())
            AddClassFilter(rule, field, rendererClass, i == 0);
        AddSymbolizer(rule, rendererClass.symbol);
    }
}

void WriteSymbology(const LayerFileEntry& entry, const fs::path& path) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document.append_child("StyledLayerDescriptor");
    root.append_attribute("version") = "1.1.0";
    // The elements without a prefix belong to this namespace. pugixml writes prefixes as plain
    // text without checking them, so a new prefix used in the functions above has to be declared
    // here as well.
    root.append_attribute("xmlns") = "http://www.opengis.net/sld";
    root.append_attribute("xmlns:se") = "http://www.opengis.net/se";
    root.append_attribute("xmlns:ogc") = "http://www.opengis.net/ogc";
    root.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    root.append_attribute("xsi:schemaLocation") =
        "http://www.opengis.net/sld http://schemas.opengis.net/sld/1.1.0/StyledLayerDescriptor.xsd";
    AddNamedLayers(root, entry);
    const String text = PrintedXml(document, Format("The symbology file {}", path.string()),
                                   "Take it out of the label or the value of the class that holds it, and save again.");
    ReplaceFile(path, text);
}

/// Whether the first layer that has a data source keeps it relative.
bool IsRelative(const LayerFileEntry& entry, const Json& json) {
    if (!entry.isGroup)
        return json.value("relative", false);
    // The entries were built from this JSON in the same order, so one index serves both. A group
    // counts as relative once anything below it does, and an empty group does not.
    for (size_t i = 0; i < entry.children.size(); ++i)
        if (IsRelative(entry.children[i], json.at("children").at(i)))
            return true;
    return false;
}

}  // namespace

// Changes a copy of the path: roads.lyr gives roads.sld in the same folder, which lets
// `WriteLayerFile` stage both files together.
fs::path SymbologyFileOf(const fs::path& layerFile) {
    return fs::path(layerFile).replace_extension(".sld");
}

void WriteLayerFile(const LayerFileEntry& entry, const fs::path& path, const LayerFileOptions& options) {
    // A bare file name has an empty parent path. Made absolute first, it gives a real folder,
    // which both the relative sources and the stage need.
    const fs::path absolute = fs::absolute(path);
    const fs::path folder = absolute.parent_path();
    const Json document{{"type", c_formatName},
                        {"version", options.versionCode},
                        {"layer", EntryJson(entry, folder, options.relativePaths)}};
    // Both files are written into the stage, and `Publish` is reached only when neither has
    // thrown.
    FileStage stage(folder);
    const String name = absolute.filename().string(), symbology = SymbologyFileOf(absolute).filename().string();
    {
        // The block closes the stream before `Publish` deals with the file.
        std::ofstream out(stage.Incoming(name), std::ios::binary);
        out << document.dump(2) << '\n';
        if (!out)
            throw Error(Format("Cannot write {}.", absolute.string()));
    }
    WriteSymbology(entry, stage.Incoming(symbology));
    stage.Publish({}, name);
}

// Parsing and decoding share one `try`, since a missing key or a wrong type deep in the tree
// throws an exception of the library that does not know the file's name. Errors of other types,
// such as the one for a foreign `type`, pass through unchanged.
LayerFileEntry ReadLayerFile(const fs::path& path, LayerFileOptions* options) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(Format("Cannot open the layer file {}.", path.string()));
    Json document;
    try {
        document = Json::parse(in);
        // Checked before `EntryOf`, so that no table is opened for a JSON file of another kind.
        if (document.value("type", "") != c_formatName)
            throw Error(Format("{} is no layer file.", path.string()));
        LayerFileEntry entry = EntryOf(document.at("layer"), fs::absolute(path).parent_path());
        // Set only after the entry has been read, so a failure leaves the caller's options as they
        // were. A file without a version reports 8.
        if (options)
            *options = {.relativePaths = IsRelative(entry, document.at("layer")),
                        .versionCode = document.contains("version") ? WholeOf<int>(document["version"]) : 8};
        return entry;
    } catch (const Json::exception& error) {
        throw Error(Format("The layer file {} cannot be read: {}", path.string(), CauseText(error)));
    } catch (const NotWhole& error) {
        throw Error(Format("The layer file {} cannot be read: {}", path.string(), error.what()));
    }
}

LayerPtr FindLayer(StringView text) {
    // A session layer wins over a file, even where its name ends in .lyr.
    if (LayerPtr layer = LayerStore::Session().Find(text))
        return layer;
    const std::filesystem::path path(String(text).c_str());
    // The extension is tested first, so other text does not reach the disk.
    if (!EndsWithNoCase(text, ".lyr") || !std::filesystem::is_regular_file(path))
        return nullptr;
    // The file is read again on each call, and the layer is not added to the session. A damaged
    // file throws here instead of giving null.
    LayerFileEntry entry = ReadLayerFile(path);
    // A group is no single layer, so its file gives null like text that names nothing.
    return entry.isGroup ? nullptr : std::make_shared<Layer>(std::move(entry.layer));
}

LasInput DecodeLasInput(StringView text) {
    // The layer goes back with its dataset, so that the caller can apply its point filter. Text
    // that names no LAS layer is opened as a dataset's path, with a null layer.
    if (LayerPtr layer = FindLayer(text); layer && layer->kind == LayerKind::LasDatasetLayer)
        return {LasDataset::Open(layer->lasDataset), layer};
    return {LasDataset::Open(text), nullptr};
}

bool IsLasInput(StringView text) {
    // A layer that is found settles the answer by its kind. Only text that names none is tested as
    // a dataset.
    if (const LayerPtr layer = FindLayer(text))
        return layer->kind == LayerKind::LasDatasetLayer;
    return LasDataset::IsLasDataset(text);
}

}  // namespace kessaline
