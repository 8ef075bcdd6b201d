#pragma once

#include <optional>
#include <vector>

#include "host/geometry/geometry.h"

namespace kessaline {

/// Orders and turns the rings of a polygon by what contains what, however they ran before: a ring within an odd
/// number of others is a hole and follows the smallest ring around it. Otherwise rings keep their order, and none is
/// dropped or closed. Returns whether anything changed.
bool OrganizeRings(Geometry& polygon);
/// The same by the way that the rings turn, as a `.shp` tells exteriors from holes: each clockwise ring is an
/// exterior, and each other ring a hole of the smallest clockwise ring around it, or where none is around it of the
/// clockwise ring before it, or else of the first. Where no ring turns clockwise, what contains what decides, as for
/// `OrganizeRings`.
bool OrganizeRingsByTurn(Geometry& polygon);
/// Whether what contains what tells other rings of `polygon` for exteriors and holes than the way that they turn: a
/// part that lies within another part, or a hole outside every part.
bool NestsOtherwiseThanTurns(const Geometry& polygon);

/// The rings of a polygon that repeat an earlier ring: the same places in the same round, from any of them and either
/// way. A ring given twice is one ring, so every reading of what a polygon's rings surround passes over the copies,
/// which would otherwise cancel it. Rings with arcs are never taken for copies.
std::vector<bool> RepeatedRings(const Geometry& polygon);

/// The polygon without the rings that `RepeatedRings` finds, or none where it has none.
std::optional<Geometry> WithoutRepeatedRings(const Geometry& polygon);

}  // namespace kessaline
