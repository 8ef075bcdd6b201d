/*
 * Looks a property up in the definition's map of serving values and converts the value held there
 * to the type asked for. Text and real numbers are read straight from the stored value. The other
 * readers build on those two: whole numbers and yes-or-no go through the real number, cell sizes
 * and lists through the text.
 */
#include "host/data/mosaic/serving_properties.h"

#include <cmath>

#include "host/data/raster/cell_sizes.h"

namespace kessaline {
namespace {

// The pointer is into the definition's own map, so it holds only while that entry stays there.
const ServingValue* Find(const MosaicDefinition& definition, StringView name) {
    const auto found = definition.serving.find(String(name));
    return found == definition.serving.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<String> ServingText(const MosaicDefinition& definition, StringView name) {
    const ServingValue* value = Find(definition, name);
    if (!value)
        return std::nullopt;
    if (const bool* yes = std::get_if<bool>(value))
        return String(*yes ? "True" : "False");
    if (const int64_t* whole = std::get_if<int64_t>(value))
        return std::to_string(*whole);
    if (const double* real = std::get_if<double>(value))
        return NumberText(*real);
    // Only a String may be left here, since std::get throws for another alternative.
    return std::get<String>(*value);
}

std::optional<double> ServingDouble(const MosaicDefinition& definition, StringView name) {
    const ServingValue* value = Find(definition, name);
    if (!value)
        return std::nullopt;
    // Yes is -1 as a number, so ServingLong gives -1 for it too.
    if (const bool* yes = std::get_if<bool>(value))
        return *yes ? -1.0 : 0.0;
    if (const int64_t* whole = std::get_if<int64_t>(value))
        return static_cast<double>(*whole);
    if (const double* real = std::get_if<double>(value))
        return *real;
    return ParseDouble(std::get<String>(*value));
}

std::optional<std::pair<double, double>> ServingCellSize(const MosaicDefinition& definition) {
    const std::optional<String> text = ServingText(definition, "CellSize");
    const std::optional<std::pair<double, double>> size = text ? ParseCellSizes(*text) : std::nullopt;
    // Written as "not above 0" so that a NaN is refused as well.
    if (!size || !(size->first > 0) || !(size->second > 0))
        return std::nullopt;
    return size;
}

std::optional<int64_t> ServingLong(const MosaicDefinition& definition, StringView name) {
    const std::optional<double> number = ServingDouble(definition, name);
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    // Rounds to the nearest, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int64_t>(std::llround(*number));
}

std::optional<bool> ServingBool(const MosaicDefinition& definition, StringView name) {
    const ServingValue* value = Find(definition, name);
    if (!value)
        return std::nullopt;
    if (const bool* yes = std::get_if<bool>(value))
        return *yes;
    // The words are tried before the number, so " TRUE " reads as yes; a text such as "0.5" falls
    // through to ServingDouble and is yes, "0" is no.
    if (const String* text = std::get_if<String>(value)) {
        if (EqualsNoCase(Trim(*text), "true"))
            return true;
        if (EqualsNoCase(Trim(*text), "false"))
            return false;
    }
    const std::optional<double> number = ServingDouble(definition, name);
    return number ? std::optional(*number != 0) : std::nullopt;
}

StringArray ServingList(const MosaicDefinition& definition, StringView name) {
    StringArray entries;
    // A missing property gives an empty list, and a lone number a list of one entry.
    if (const std::optional<String> text = ServingText(definition, name)) {
        for (const String& entry : Split(*text, ','))
            entries.push_back(String(Trim(entry)));
    }
    return entries;
}

}  // namespace kessaline
