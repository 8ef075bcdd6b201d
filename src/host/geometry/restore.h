#pragma once

#include "host/geometry/geometry.h"

/// Operators that work on straight segments in the plane use these to give their results back what they left aside.
namespace kessaline {

/// Makes `result` aware of Z, and of M, if a source is. A vertex takes each from the first such source on whose
/// outline it lies, and otherwise from the nearest place on any of them.
void RestoreZAndM(Geometry& result, std::span<const Geometry* const> sources);

/// Makes `result`, a shape drawn anew along `source` (generalised or smoothed), aware of Z and M as `source` is. A
/// vertex on the source's outline takes the values there. The vertices between two such vertices that lie on one path
/// of the source take the values of the places that divide the source's stretch between those two as they divide
/// the result's, so that measures rising along the source rise along the result; any other vertex takes the values of
/// the nearest place on the source.
void CarryZAndMAlong(Geometry& result, const Geometry& source);

/// Turns the chords that `Linearize` made of the sources' arcs back into arcs, wherever several still follow each
/// other.
void RestoreCurves(std::span<Geometry> results, std::span<const Geometry* const> sources);

}  // namespace kessaline
