/*
 * Translates mosaic methods and operators between their keywords and their stored forms, and turns
 * a rule into an XML fragment and back. The lookups are linear scans of constant tables and keep
 * no state. The XML pair shares one list of element names, addressed by index, so writing and
 * reading agree only while both use the same positions.
 */
#include "host/data/mosaic/mosaic_rule.h"

#include <pugixml.hpp>

#include "host/data/files/xml_decoding.h"
#include "platform/error.h"

namespace kessaline {
namespace {

struct MethodRow {
    StringView keyword, name;
};

/// In the order in which they are compared.
constexpr MethodRow c_methods[] = {
    {"CLOSEST_TO_CENTER", "Center"}, {"NORTH_WEST", "NorthWest"},
    {"LOCK_RASTER", "LockRaster"},   {"BY_ATTRIBUTE", "ByAttribute"},
    {"CLOSEST_TO_NADIR", "Nadir"},   {"CLOSEST_TO_VIEWPOINT", "ViewPoint"},
    {"SEAMLINE", "Seamline"},        {"NONE", "None"},
};

// The position is the stored code less one: MEAN, at index 4, is code 5. Reordering or inserting
// in the middle would change what stored codes mean.
constexpr StringView c_operators[] = {"FIRST", "LAST", "MIN", "MAX", "MEAN", "BLEND", "SUM"};

/// The elements of the fragment, in order.
constexpr const char* c_elements[] = {"MosaicMethod",  "LockImageID",    "TileOrderField",
                                      "TileOrderBase", "MosaicOperator", "SortAscending"};

}  // namespace

String MosaicMethodKeywordToName(StringView keyword) {
    for (const MethodRow& row : c_methods)
        if (EqualsNoCase(keyword, row.keyword))
            return String(row.name);
    return String(keyword);
}

String MosaicMethodNameToKeyword(StringView name) {
    for (const MethodRow& row : c_methods)
        if (EqualsNoCase(name, row.name))
            return String(row.keyword);
    return String(name);
}

std::optional<int> MosaicOperatorCode(StringView keyword) {
    // Blanks around the keyword are dropped here, unlike in the method lookups, so " mean " also
    // gives 5.
    for (size_t i = 0; i < std::size(c_operators); ++i)
        if (EqualsNoCase(Trim(keyword), c_operators[i]))
            return static_cast<int>(i) + 1;
    return std::nullopt;
}

std::optional<StringView> MosaicOperatorKeyword(int64_t code) {
    // The signed size keeps the comparison right for negative codes; 0 and 8 give none, while 7
    // reads index 6, SUM.
    if (code < 1 || code > std::ssize(c_operators))
        return std::nullopt;
    return c_operators[code - 1];
}

String MosaicRule::ToXml() const {
    // Must follow the order of the first five element names, since the loop pairs them by index.
    const String* texts[] = {&method, &lockRasterIds, &orderField, &orderBase, &mosaicOperator};
    pugi::xml_document document;
    for (size_t i = 0; i < std::size(texts); ++i)
        document.append_child(c_elements[i]).text().set(texts[i]->c_str());
    document.append_child(c_elements[5]).text().set(sortAscending ? "true" : "false");
    // An element without text is written with both its tags.
    return PrintedXml(document, "The mosaic rule",
                      "Take it out of the lock raster IDs, the order field or the order base value, and run again.", "",
                      pugi::format_raw | pugi::format_no_declaration | pugi::format_no_empty_element_tags);
}

MosaicRule MosaicRule::FromXml(StringView xml) {
    pugi::xml_document document;
    const String text(xml);
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_fragment))
        throw Error(Format("{} is no mosaic rule.", xml), E_INVALIDARG);
    // Looks elements up by name, so their order in the text does not matter; an absent one reads
    // as an empty string.
    const auto read = [&](const char* element) { return String(document.child(element).text().get()); };
    return {.method = read(c_elements[0]),
            .lockRasterIds = read(c_elements[1]),
            .orderField = read(c_elements[2]),
            .orderBase = read(c_elements[3]),
            .mosaicOperator = read(c_elements[4]),
            .sortAscending = read(c_elements[5]) == "true"};
}

}  // namespace kessaline
