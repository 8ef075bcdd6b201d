/*
 * Reads and writes lengths and areas with their units, and converts units to meters or square
 * meters. Two tables drive it all, with the enumeration value as the row number, so a search
 * yields a unit by its position and a unit finds its name and size by index. Lengths and areas
 * share the same templates and differ only in table and enumeration. Text that does not parse can
 * be given to `MeantMeasure`, which looks for the closest name in both tables.
 */
#include "host/geometry/units.h"

#include <cctype>
#include <numbers>

namespace kessaline {
namespace {

// `otherNames` are lower case without inner blanks or underscores, as `FindUnit` makes its key.
// The blanks round each one let a search match whole names only.
struct UnitInfo {
    StringView name;
    double size;                 ///< in meters or square meters
    StringView otherNames = {};  ///< normalised, between blanks
};

// Both tables are in the order of their enumerations.
constexpr UnitInfo c_linearUnits[] = {
    {"Unknown", 1},
    {"Inches", 0.0254, " in inch "},
    {"Points", 0.0254 / 72, " pt "},
    {"Feet", 0.3048, " ft foot "},
    {"Yards", 0.9144, " yd "},
    {"Miles", 1609.344, " mi "},
    {"NauticalMiles", 1852, " nm nmi "},
    {"Millimeters", 0.001, " mm "},
    {"Centimeters", 0.01, " cm "},
    {"Meters", 1, " m "},
    {"Kilometers", 1000, " km "},
    {"DecimalDegrees", 6378137 * std::numbers::pi / 180, " dd deg degree degrees "},
    {"Decimeters", 0.1, " dm "},
};

// Singulars that do not come from dropping an "s", such as "squarefoot", have to be listed; "acre"
// is found without.
constexpr UnitInfo c_arealUnits[] = {
    {"Unknown", 1},
    {"SquareInches", 0.0254 * 0.0254, " in2 sqin squareinch "},
    {"SquareFeet", 0.3048 * 0.3048, " ft2 sqft squarefoot "},
    {"SquareYards", 0.9144 * 0.9144, " yd2 sqyd "},
    {"Acres", 4046.8564224, " ac "},
    {"SquareMiles", 1609.344 * 1609.344, " mi2 sqmi "},
    {"SquareMillimeters", 1e-6, " mm2 sqmm "},
    {"SquareCentimeters", 1e-4, " cm2 sqcm "},
    {"SquareDecimeters", 1e-2, " dm2 sqdm "},
    {"SquareMeters", 1, " m2 sqm "},
    {"Ares", 100},
    {"Hectares", 1e4, " ha "},
    {"SquareKilometers", 1e6, " km2 sqkm "},
};

// "Square Metres" becomes "squaremeters" and matches row 9, which is returned as the enumerator.
// "Nautical mile" matches once the "s" is added. An empty name matches nothing.
template <class Unit>
std::optional<Unit> FindUnit(std::span<const UnitInfo> units, StringView name) {
    // Lower case comes first, so that "Metre" is respelled too.
    String key = ReplaceAll(ToLower(name), "metre", "meter");
    std::erase_if(key, [](char c) { return c == ' ' || c == '_'; });
    for (size_t i = 0; i < units.size(); ++i) {
        const UnitInfo& unit = units[i];
        if (EqualsNoCase(unit.name, key) || EqualsNoCase(unit.name, key + "s") ||
            unit.otherNames.find(" " + key + " ") != StringView::npos)
            return static_cast<Unit>(i);
    }
    return std::nullopt;
}

template <class Measure>
std::optional<Measure> ParseMeasure(StringView text, std::span<const UnitInfo> units) {
    text = Trim(text);
    // A number alone keeps the measure's default unit, `Unknown`.
    if (const auto value = ParseDouble(text))
        return Measure{*value};
    // The unit starts at the first letter that is not the "e" of an exponent; no unit's name begins with one.
    const size_t unitStart = text.find_first_not_of("0123456789+-.eE");
    // Number characters only, yet no number, as in "1-2".
    if (unitStart == StringView::npos)
        return std::nullopt;
    // "1e3km" splits into "1e3" and "km". In "5 Meters" the split falls on the blank, which
    // `FindUnit` drops from the name.
    const auto value = ParseDouble(text.substr(0, unitStart));
    const auto unit = FindUnit<decltype(Measure::unit)>(units, text.substr(unitStart));
    if (!value || !unit)
        return std::nullopt;
    return Measure{*value, *unit};
}

/// The unit that `typed` comes close to, of either kind.
std::optional<String> NearestUnitName(StringView typed) {
    StringArray names;
    // `subspan(1)` leaves out "Unknown", which is no suggestion to make.
    for (const auto& units : {std::span<const UnitInfo>(c_linearUnits), std::span<const UnitInfo>(c_arealUnits)}) {
        for (const UnitInfo& unit : units.subspan(1))
            names.emplace_back(unit.name);
    }
    return ClosestMatch(typed, names);
}

// The unknown unit is left off, so that the text reads back as a number without a unit.
template <class Measure>
String MeasureText(const Measure& measure) {
    const String number = NumberText(measure.value);
    return measure.unit == decltype(Measure::unit)::Unknown ? number : Format("{} {}", number, UnitName(measure.unit));
}

}  // namespace

// The value is used as an index unchecked, so it must be one of the enumerators.
StringView UnitName(LinearUnit unit) {
    return c_linearUnits[static_cast<size_t>(unit)].name;
}

StringView UnitName(ArealUnit unit) {
    return c_arealUnits[static_cast<size_t>(unit)].name;
}

std::optional<LinearUnit> ParseLinearUnit(StringView name) {
    return FindUnit<LinearUnit>(c_linearUnits, name);
}

std::optional<ArealUnit> ParseArealUnit(StringView name) {
    return FindUnit<ArealUnit>(c_arealUnits, name);
}

std::optional<String> MeantMeasure(StringView text) {
    text = Trim(text);
    // Unlike in `ParseMeasure`, blanks are skipped here, so that the unit starts at its first
    // character and can be tested for a letter. Position 0 means that no number precedes it.
    const size_t unitStart = text.find_first_not_of("0123456789+-.eE ");
    if (unitStart == 0 || unitStart == StringView::npos)
        return std::nullopt;
    const auto value = ParseDouble(text.substr(0, unitStart));
    const StringView unit = text.substr(unitStart);
    // A suggestion keeps all that was typed: of "5,5 Meters" the ",5" is no part of a unit.
    if (!value || !std::isalpha(static_cast<unsigned char>(unit.front())) || ParseLinearUnit(unit) ||
        ParseArealUnit(unit))
        return std::nullopt;
    // Only the unit is replaced; the number is written anew from its value.
    const auto meant = NearestUnitName(unit);
    return meant ? std::optional(Format("{} {}", NumberText(*value), *meant)) : std::nullopt;
}

// The quotient of two sizes converts between units: 3 feet are 0.9144 m, and divided by the size
// of a yard, 1 yard.
double MetersPerUnit(LinearUnit unit) {
    return c_linearUnits[static_cast<size_t>(unit)].size;
}

double SquareMetersPerUnit(ArealUnit unit) {
    return c_arealUnits[static_cast<size_t>(unit)].size;
}

// Searches the linear table only, so "2 Hectares" gives nothing here.
std::optional<LinearDistance> LinearDistance::Parse(StringView text) {
    return ParseMeasure<LinearDistance>(text, c_linearUnits);
}

String LinearDistance::Text() const {
    return MeasureText(*this);
}

std::optional<ArealMeasure> ArealMeasure::Parse(StringView text) {
    return ParseMeasure<ArealMeasure>(text, c_arealUnits);
}

String ArealMeasure::Text() const {
    return MeasureText(*this);
}

}  // namespace kessaline
