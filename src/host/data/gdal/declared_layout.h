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

}  // namespace kessaline
