/*
 * Forwards each conversion between places and text notations to the object that Geodesics()
 * returns, passing its result back unchanged, an empty one included.
 */
#include "host/geometry/geodesy/notation.h"

#include "host/geometry/geodesy_library.h"

namespace kessaline {

std::optional<String> FormatNotation(WKSPoint place, Notation notation, Ellipsoid ellipsoid) {
    return Geodesics().formatNotation(place, notation, ellipsoid);
}

std::optional<WKSPoint> ParseNotation(StringView text, Notation notation, Ellipsoid ellipsoid) {
    return Geodesics().parseNotation(text, notation, ellipsoid);
}

}  // namespace kessaline
