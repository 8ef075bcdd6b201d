/*
 * Pairs shape types with their keywords in one table, which also serves the lookup from type back
 * to keyword.
 */
#pragma once

#include "host/framework/domain.h"

namespace kessaline {

inline constexpr Keyword<GeometryType> c_shapeTypeKeywords[] = {{"POINT", GeometryType::Point},
                                                                {"MULTIPOINT", GeometryType::Multipoint},
                                                                {"POLYGON", GeometryType::Polygon},
                                                                {"POLYLINE", GeometryType::Polyline},
                                                                {"MULTIPATCH", GeometryType::Multipatch}};

/// Empty for the null type.
inline StringView ShapeTypeKeyword(GeometryType type) {
    // Searches by `meaning` rather than by name; a type without an entry reaches the end, which
    // must be tested before `name` is read.
    const auto found = std::ranges::find(c_shapeTypeKeywords, type, &Keyword<GeometryType>::meaning);
    return found == std::end(c_shapeTypeKeywords) ? "" : found->name;
}

}  // namespace kessaline
