#pragma once

#include "host/geometry/geometry.h"
#include "platform/parallel.h"

namespace kessaline {

/// Lines that hang together end to end.
struct JoinedLines {
    Geometry shape;
    /// Their positions, in ascending order.
    std::vector<size_t> lines;
};

/// Joins the paths of lines wherever two ends are closer than √2 tolerances and no third end is that close to either;
/// both move to their midpoint. Lines are not cut where they cross, and one that joins nothing stays as it is.
///
/// A joined path keeps Z, M and arcs, and runs the way its first line does. Results come in the order of their first
/// lines. All coordinates must be finite.
std::vector<JoinedLines> UnsplitLines(std::span<const Geometry> lines, double tolerance, const Poll& poll = {});

}  // namespace kessaline
