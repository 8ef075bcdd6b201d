/*
 * Converts between a mosaic's serving settings and the XML texts that carry them, and opens the
 * rasters that stand behind an image service. The text functions come in pairs, one writing what
 * the other parses, for the current properties and for the choices on offer; the Served functions
 * fill the same structures from a mosaic definition. Opening tries web address, mosaic dataset and
 * raster catalog in that order, and a catalog is first turned into the JSON of a Mosaic function
 * over its items. Tool input may also name a layer, and is tried as a service address before
 * anything else.
 */
#include "host/data/mosaic/image_service.h"

#include <set>

#include <pugixml.hpp>

#include "host/data/files/xml_decoding.h"
#include "host/data/layer_file.h"
#include "host/data/messages.h"
#include "host/data/mosaic/serving_properties.h"
#include "host/data/raster/functions/function_template.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/web_raster.h"
#include "host/data/table.h"

namespace kessaline {
namespace {

/// The shown names of the stored mosaic methods.
constexpr std::pair<StringView, StringView> c_methods[] = {
    {"Center", "Closest To Center"}, {"NorthWest", "North-West"},
    {"LockRaster", "Lock Raster"},   {"ByAttribute", "By Attribute"},
    {"Nadir", "Closest To Nadir"},   {"ViewPoint", "Closest To Viewpoint"},
    {"Seamline", "Seamline"},        {"None", "None"}};

// Printed without indentation or declaration, so that the results can be joined into one text.
String Raw(const pugi::xml_node& node) {
    return PrintedXml(node, "The properties of the image service layer",
                      "Take it out of the mosaic method, lock image, tile order field or tile order base, and run "
                      "again.",
                      "", pugi::format_raw | pugi::format_no_declaration);
}

// Returns the new element so that a caller can go on to give it attributes.
pugi::xml_node AppendText(pugi::xml_node parent, const char* element, const String& text) {
    pugi::xml_node node = parent.append_child(element);
    node.text() = text.c_str();
    return node;
}

// The first match in the document counts, and no match reads the same as an empty element.
String NodeText(const pugi::xml_node& document, const char* path) {
    const pugi::xpath_node node = document.select_node(path);
    return node ? String(node.node().text().get()) : String();
}

/// The first attribute of that name, in any case.
String AttributeValue(const pugi::xml_node& node, StringView name) {
    for (const pugi::xml_attribute attribute : node.attributes())
        if (EqualsNoCase(attribute.name(), name))
            return attribute.value();
    return {};
}

}  // namespace

String ImageServicePropertiesText(const ImageServiceProperties& properties) {
    pugi::xml_document document;
    String text;
    // The elements collect in one document, but each step prints only the one just added. An empty
    // value still gets its element.
    for (const auto& [element, value] :
         {std::pair("MosaicMethod", &properties.mosaicMethod), std::pair("LockImageID", &properties.lockImageId),
          std::pair("TileOrderField", &properties.tileOrderField),
          std::pair("TileOrderBase", &properties.tileOrderBase)})
        text += Raw(AppendText(document, element, *value));
    return text;
}

// The text has several top elements, so it is wrapped in a root to make one document. Since the
// paths start with a double slash, a text that already brings its own ImageServiceProperties root
// is found as well.
ImageServiceProperties ParseImageServiceProperties(StringView text) {
    pugi::xml_document document;
    // A text that does not parse leaves the document empty.
    if (!document.load_string(Format("<ImageServiceProperties>{}</ImageServiceProperties>", text).c_str()))
        document.reset();
    return {.mosaicMethod = NodeText(document, "//ImageServiceProperties/MosaicMethod"),
            .lockImageId = NodeText(document, "//ImageServiceProperties/LockImageID"),
            .tileOrderField = NodeText(document, "//ImageServiceProperties/TileOrderField"),
            .tileOrderBase = NodeText(document, "//ImageServiceProperties/TileOrderBase")};
}

// Methods are written as name and shown name with a colon, joined by semicolons, such as
// "Center:Closest To Center;None:None". A list that is not set gets no element at all, which the
// parser keeps apart from an empty list.
String ImageServiceChoicesText(const ImageServiceChoices& choices) {
    pugi::xml_document document;
    pugi::xml_node properties = document.append_child("ClientXADef").append_child("ImageServiceProperties");
    if (choices.methods) {
        StringArray items;
        for (const auto& [name, shown] : *choices.methods)
            items.push_back(Format("{}:{}", name, shown));
        properties.append_child("MosaicMethod").append_attribute("MosaicMethod_LIST_") = Join(items, ";").c_str();
    }
    // The element's own text is the default field, and its attribute lists the fields to choose
    // from.
    if (choices.orderFields)
        AppendText(properties, "TileOrderField", choices.defaultOrderField).append_attribute("TileOrderField_LIST_") =
            Join(*choices.orderFields, ";").c_str();
    return Raw(document);
}

std::optional<ImageServiceChoices> ParseImageServiceChoices(StringView text) {
    pugi::xml_document document;
    if (!document.load_string(String(text).c_str()) || !document.document_element())
        return std::nullopt;
    ImageServiceChoices choices;
    const pugi::xpath_node method = document.select_node("//ImageServiceProperties/MosaicMethod");
    if (!method)
        return choices;
    // Set before the list is read, so an element without a list gives an empty list and not none.
    choices.methods.emplace();
    for (const String& item : Split(AttributeValue(method.node(), "MosaicMethod_LIST_"), ';')) {
        const StringArray parts = Split(item, ':');
        // Only the first two parts count: "A:B:C" gives the name A shown as B. Items with a blank
        // name are skipped.
        if (parts.size() >= 2 && !Trim(parts[0]).empty())
            choices.methods->emplace_back(Trim(parts[0]), Trim(parts[1]));
    }
    const pugi::xpath_node field = document.select_node("//ImageServiceProperties/TileOrderField");
    if (!field)
        return choices;
    choices.orderFields.emplace();
    for (const String& item : Split(AttributeValue(field.node(), "TileOrderField_LIST_"), ';'))
        if (!Trim(item).empty())
            choices.orderFields->emplace_back(Trim(item));
    // Taken as it stands, without a check that the list above contains it.
    choices.defaultOrderField = field.node().text().get();
    return choices;
}

ImageServiceProperties ServedProperties(const MosaicDefinition& definition) {
    const StringArray methods = ServingList(definition, "AllowedMosaicMethods");
    // The fallback NorthWest is also in c_methods, so it stays among the choices that
    // ServedChoices offers when the definition lists no methods.
    return {.mosaicMethod = methods.empty() ? String("NorthWest") : methods.front(),
            .tileOrderField = ServingText(definition, "SortField").value_or(""),
            .tileOrderBase = ServingText(definition, "SortValue").value_or("")};
}

ImageServiceChoices ServedChoices(const MosaicDefinition& definition) {
    StringArray methods = ServingList(definition, "AllowedMosaicMethods");
    if (methods.empty())
        for (const auto& [name, shown] : c_methods)
            methods.emplace_back(name);
    ImageServiceChoices choices{.methods = std::vector<std::pair<String, String>>{},
                                .orderFields = ServingList(definition, "AllowedFields"),
                                .defaultOrderField = ServingText(definition, "SortField").value_or("")};
    // The stored name keeps the definition's spelling, and only the title is looked up, in any
    // case: "northwest" is offered as "northwest" shown as "North-West". A method that the table
    // does not know is shown under its own name.
    for (const String& method : methods) {
        String shown = method;
        for (const auto& [name, title] : c_methods)
            if (EqualsNoCase(name, method))
                shown = String(title);
        choices.methods->emplace_back(method, shown);
    }
    return choices;
}

ImageServiceSource OpenImageServiceAddress(const String& address) {
    return ImageServiceSource{.source = address, .raster = OpenWebRaster(address)};
}

ImageServiceSource OpenImageService(const String& dataset) {
    // The web address is tested first, so it is not tried as a path. Whatever is no mosaic dataset
    // either is taken for a raster catalog, so for any other path the error comes from opening it
    // as one.
    if (IsWebAddress(dataset))
        return ImageServiceSource{.source = dataset, .raster = OpenWebRaster(dataset)};
    if (IsMosaicDataset(dataset)) {
        const MosaicDataset mosaic = MosaicDataset::Open(dataset);
        return ImageServiceSource{
            .source = dataset, .raster = OpenMosaicView(dataset), .definition = mosaic.Definition()};
    }
    String shown = CatalogMosaic(dataset, "");
    // Opened before the text is moved into the result, since the move may leave it empty.
    RasterDataset raster = RasterDataset::Open(shown);
    return ImageServiceSource{.source = std::move(shown), .raster = std::move(raster), .catalog = dataset};
}

ImageServiceSource OpenImageServiceInput(const String& text, const String& path) {
    // Kept as a function so that layers are searched and datasets opened only if the address is
    // missing or fails. A layer found under the text takes precedence over the path.
    const auto value = [&] {
        String dataset = IsWebAddress(text) ? String(Trim(text)) : path;
        if (const LayerPtr layer = FindLayer(text); layer && layer->raster)
            dataset = layer->raster->dataset;
        return OpenImageService(dataset);
    };
    const std::optional<String> address = ImageServiceAddress(text);
    if (!address)
        return value();
    try {
        return OpenImageServiceAddress(*address);
    } catch (const Error& failure) {
        // A cancellation ends the whole attempt; without this check, cancelling the first opening
        // would start the second.
        if (failure.IsCancellation())
            throw;
        try {
            return value();
        } catch (const Error& other) {
            if (other.IsCancellation())
                throw;
        }
        // Where it opens as nothing else either, why it did not open as the address that it looks like.
        throw;
    }
}

// Builds the text only; the rasters are named here and not opened.
String CatalogMosaic(const String& path, const String& whereClause) {
    const RasterCatalog catalog = RasterCatalog::Open(path);
    if (!catalog.NameField())
        throw Error(msg::NoImageServiceLayer(path), E_INVALIDARG);
    std::vector<FunctionValue> items;
    // Keeps the first row of each name: rows a, b, a give a and b. Rows with a null name are
    // passed over.
    std::set<String> names;
    CursorPtr rows = catalog.GetTable().Search({.whereClause = whereClause});
    for (Row row; rows->Next(row);) {
        if (const Variant& name = row[*catalog.NameField()]; !name.IsNull() && names.insert(name.ToText()).second)
            items.push_back(FunctionValue::Text(CatalogItemPath(path, name.ToText())));
    }
    // Also reached when rows were chosen but none of them has a name.
    if (items.empty())
        throw Error(msg::SourceUnreadable(path, Format("has no item that the query \"{}\" chooses.", whereClause)),
                    E_INVALIDARG);
    RasterFunctionNode mosaic{.function = "Mosaic"};
    mosaic.Set("Rasters", FunctionValue::List(std::move(items)));
    return FunctionTemplate(std::move(mosaic)).ToJson();
}

}  // namespace kessaline
