#pragma once

#include "platform/string.h"

namespace kessaline {

enum class LinearUnit {
    Unknown = 0,
    Inches = 1,
    Points = 2,
    Feet = 3,
    Yards = 4,
    Miles = 5,
    NauticalMiles = 6,
    Millimeters = 7,
    Centimeters = 8,
    Meters = 9,
    Kilometers = 10,
    DecimalDegrees = 11,
    Decimeters = 12,
};

enum class ArealUnit {
    Unknown = 0,
    SquareInches = 1,
    SquareFeet = 2,
    SquareYards = 3,
    Acres = 4,
    SquareMiles = 5,
    SquareMillimeters = 6,
    SquareCentimeters = 7,
    SquareDecimeters = 8,
    SquareMeters = 9,
    Ares = 10,
    Hectares = 11,
    SquareKilometers = 12,
};

/// The unit's name as it is typed: "Meters", "NauticalMiles", "Hectares".
StringView UnitName(LinearUnit unit);
StringView UnitName(ArealUnit unit);
/// Ignores case, blanks and underscores, and knows singulars, British spellings and the usual abbreviations.
std::optional<LinearUnit> ParseLinearUnit(StringView name);
std::optional<ArealUnit> ParseArealUnit(StringView name);

/// What a number with a mistyped unit was meant to say ("5 Metrs" gives "5 Meters"); none for any other text.
std::optional<String> MeantMeasure(StringView text);

/// A degree counts as its length on the equator; the unknown unit counts as 1.
double MetersPerUnit(LinearUnit unit);
double SquareMetersPerUnit(ArealUnit unit);

/// A length such as "5 Meters". The unknown unit stands for that of the data; see `SpatialReference::ToUnits`.
struct LinearDistance {
    double value = 0;
    LinearUnit unit = LinearUnit::Unknown;

    static std::optional<LinearDistance> Parse(StringView text);
    String Text() const;
    bool operator==(const LinearDistance&) const = default;
};

/// An area such as "2 Hectares".
struct ArealMeasure {
    double value = 0;
    ArealUnit unit = ArealUnit::Unknown;

    static std::optional<ArealMeasure> Parse(StringView text);
    String Text() const;
    bool operator==(const ArealMeasure&) const = default;
};

}  // namespace kessaline
