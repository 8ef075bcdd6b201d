#pragma once

#include <optional>

#include "platform/message.h"

/// What a file declares of itself and the readers of its format trust, held against what it holds, for the formats
/// whose readers give wrong rows, or too few, without a word where the two differ.
namespace kessaline {

/// Refuses a .tab whose table of attributes, its .dat, ends before the rows that it declares, naming the first row
/// that is cut; nothing of a .tab of another kind or whose table is whole.
void RequireWholeMapInfoTable(const String& path);

/// Refuses a TopoJSON file whose shapes name an arc that it does not hold, naming the first such feature by its
/// place in its object and by its name.
void RequireTopologyArcs(const String& path);

/// Of a FlatGeobuf file: refuses one whose header declares points where a feature holds a shape of several vertices,
/// naming the feature, and gives the warning for one whose header counts fewer or more features than it holds, of
/// which its readers take only as many as it counts. None where it holds what it declares, or where its features
/// cannot be walked, which its readers refuse themselves.
std::optional<Message> CheckFlatGeobufHeader(const String& path);

/// Refuses a GPX file of which a point's lat or lon is no number, as "undefined", which its reader would place at 0,
/// naming how many there are and the first by its element and line.
void RequireGpxDegrees(const String& path);

/// Of a KML file (not a .kmz): refuses one of which a placemark's coordinates are no numbers, which its reader would
/// leave out or place at 0, naming how many there are and the first by its line; and, where `rootFeatureAlone` (the
/// reader takes the first feature at the root alone), gives the warning for one that holds more than one feature at
/// its root, where KML holds one.
std::optional<Message> CheckKmlPlaces(const String& path, bool rootFeatureAlone);

}  // namespace kessaline
