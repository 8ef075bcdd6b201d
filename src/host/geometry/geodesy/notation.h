#pragma once

#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// Ways to write a place as text, each with what `FormatNotation` gives for one place.
enum class Notation {
    DecimalDegrees,         ///< 38.88950000N 077.03520000W
    DegreesMinutes,         ///< 38 53.37000000N 077 02.11200000W
    DegreesMinutesSeconds,  ///< 38 53 22.20000000N 077 02 06.72000000W
    Gars,                   ///< 206LT26
    Georef,                 ///< GJNJ5788853370
    UtmBands,               ///< 18S 323487 4306483, with the latitude band
    UtmZones,               ///< 18N 323487 4306483, with the hemisphere
    Usng,                   ///< 18S UJ 23486 06483
    Mgrs,                   ///< 18SUJ2348606483
};

/// Writes a longitude and latitude, in degrees on the ellipsoid; none for a place that is not on it. The notations
/// in degrees have a fixed width, and their longitude is one character longer than their latitude. Near the poles
/// UTM gives way to the polar grids, which have a letter but no zone number.
std::optional<String> FormatNotation(WKSPoint place, Notation notation, Ellipsoid ellipsoid);

/// Reads a place, in any case and spacing; a text that names a cell gives its centre. Angles may carry signs or
/// hemisphere letters and the usual marks, or be packed ("385322N"); without letters the latitude comes first.
std::optional<WKSPoint> ParseNotation(StringView text, Notation notation, Ellipsoid ellipsoid);

}  // namespace kessaline
