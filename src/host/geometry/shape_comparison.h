#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

/// How far apart two vertices may be and still count as the same.
struct VertexTolerances {
    double xy = 0, z = 0, m = 0;
};

/// Whether two shapes of one type and awareness have the same vertices, part by part, within the tolerances. It does
/// not matter which way a line runs, where a ring starts, or whether there are further vertices that change neither
/// the course nor Z and M. The envelopes of such shapes differ by at most twice the XY tolerance on each side.
bool AreIdentical(const Geometry& a, const Geometry& b, const VertexTolerances& tolerances);

}  // namespace kessaline
