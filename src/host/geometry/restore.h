#pragma once

#include "host/geometry/geometry.h"

/// Operators that work on straight segments in the plane use these to give their results back what they left aside.
namespace kessaline {

/// Makes `result` aware of Z, and of M, if a source is. A vertex takes each from the first such source on whose
/// outline it lies, and otherwise from the nearest place on any of them.
void RestoreZAndM(Geometry& result, std::span<const Geometry* const> sources);

/// Turns the chords that `Linearize` made of the sources' arcs back into arcs, wherever several still follow each
/// other.
void RestoreCurves(std::span<Geometry> results, std::span<const Geometry* const> sources);

}  // namespace kessaline
