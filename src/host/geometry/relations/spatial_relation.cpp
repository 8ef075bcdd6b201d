/*
 * Maps keywords to spatial relations and answers questions about a relation from its enumerator
 * alone, without looking at coordinates. One constant table serves both the listing of keywords
 * and their lookup, so a new row reaches both. The remaining functions are pure tests on the
 * enumerator, and partly on its number, so they need no setup or order of calls.
 */
#include "host/geometry/relations/spatial_relation.h"

namespace kessaline {
namespace {

using enum SpatialRelation;

// Row order is the order of the listing; lookup compares whole keywords, so INTERSECT before
// INTERSECT_3D hides nothing.
constexpr std::pair<StringView, SpatialRelation> c_keywords[] = {
    {"INTERSECT", Intersect},
    {"INTERSECT_3D", Intersect3D},
    {"WITHIN_A_DISTANCE_GEODESIC", WithinADistanceGeodesic},
    {"WITHIN_A_DISTANCE", WithinADistance},
    {"WITHIN_A_DISTANCE_3D", WithinADistance3D},
    {"CONTAINS", Contains},
    {"COMPLETELY_CONTAINS", CompletelyContains},
    {"CONTAINS_CLEMENTINI", ContainsClementini},
    {"WITHIN", Within},
    {"COMPLETELY_WITHIN", CompletelyWithin},
    {"WITHIN_CLEMENTINI", WithinClementini},
    {"ARE_IDENTICAL_TO", AreIdenticalTo},
    {"BOUNDARY_TOUCHES", BoundaryTouches},
    {"SHARE_A_LINE_SEGMENT_WITH", ShareALineSegmentWith},
    {"CROSSED_BY_THE_OUTLINE_OF", CrossedByTheOutlineOf},
    {"HAVE_THEIR_CENTER_IN", HaveTheirCenterIn},
    {"CLOSEST_GEODESIC", ClosestGeodesic},
    {"CLOSEST", Closest},
};

}  // namespace

StringArray RelationKeywords(bool withClosest) {
    StringArray names;
    for (const auto& [name, relation] : c_keywords) {
        // Without the closest relations, 16 of the 18 rows remain, in the same order.
        if (withClosest || !IsClosest(relation))
            names.emplace_back(name);
    }
    return names;
}

std::optional<SpatialRelation> SelectionMethod(StringView keyword) {
    for (const auto& [name, relation] : c_keywords) {
        if (EqualsNoCase(name, keyword))
            return relation;
    }
    return std::nullopt;
}

bool EnableSearchDistance(SpatialRelation relation) {
    // Relies on the enumerators' numbers: 4 to 13 take no distance, so 3 and 14 do, as does 16.
    // Renumbering, or a new relation above 17, changes the answer.
    return relation < Contains || relation > CrossedByTheOutlineOf;
}

bool IsGeodesic(SpatialRelation relation) {
    return relation == WithinADistanceGeodesic || relation == ClosestGeodesic;
}

bool IsClosest(SpatialRelation relation) {
    return relation == Closest || relation == ClosestGeodesic;
}

std::optional<SpatialRelation> Converse(SpatialRelation relation) {
    switch (relation) {
        case Intersect:
        case Intersect3D:
        case WithinADistance:
        case WithinADistance3D:
        case WithinADistanceGeodesic:
        case AreIdenticalTo: return relation;
        case Contains: return Within;
        case CompletelyContains: return CompletelyWithin;
        case ContainsClementini: return WithinClementini;
        case Within: return Contains;
        case CompletelyWithin: return CompletelyContains;
        case WithinClementini: return ContainsClementini;
        // A closest shape, for instance, need not have the other as its own closest.
        default: return std::nullopt;
    }
}

bool OperationSupported(SpatialRelation relation, GeometryType other, GeometryType type) {
    // The relation reads from `type` to `other`, though `other` comes first in the parameters: a
    // polygon as `type` can contain a point as `other`, 2 >= 0, but not the reverse.
    const int own = Dimension(type), others = Dimension(other);
    switch (relation) {
        case Contains:
        case CompletelyContains:
        case ContainsClementini: return own >= others;
        case Within:
        case CompletelyWithin:
        case WithinClementini: return own <= others;
        case AreIdenticalTo: return own == others;
        case BoundaryTouches: return own > 0 || others > 0;
        case ShareALineSegmentWith:
        case CrossedByTheOutlineOf: return own > 0 && others > 0;
        default: return true;
    }
}

}  // namespace kessaline
