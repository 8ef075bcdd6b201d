#pragma once

#include <memory>

#include "host/geometry/geometry.h"
#include "host/geometry/geos_library.h"

/// The way to GEOS and back, for the .cpp files of this folder. GEOS sees straight segments in the plane only;
/// restore.h gives results their Z, M and curves back. An object may move between threads, but only one may use it at
/// a time, even to read, since GEOS fills caches as it goes.
namespace kessaline::geos {

/// The calling thread's own context.
GEOSContextHandle_t Context();

/// Far larger coordinates come only from damage, and overflow where crossings are computed, which then never ends.
inline bool IsComputable(WKSPoint point) {
    constexpr double c_farthest = 1e100;
    return std::abs(point.x) < c_farthest && std::abs(point.y) < c_farthest;
}

/// Throws what GEOS last complained of on this thread.
[[noreturn]] void ThrowLastError();

struct Deleter {
    void operator()(GEOSGeometry* shape) const { Geos().geomDestroy(Context(), shape); }
    void operator()(const GEOSPreparedGeometry* prepared) const { Geos().preparedGeomDestroy(Context(), prepared); }
};

using Shape = std::unique_ptr<GEOSGeometry, Deleter>;
using Prepared = std::unique_ptr<const GEOSPreparedGeometry, Deleter>;

/// Takes over what a GEOS function returned; throws if it failed.
template <class Object>
std::unique_ptr<Object, Deleter> Own(Object* result) {
    if (!result)
        ThrowLastError();
    return std::unique_ptr<Object, Deleter>(result);
}

/// The answer of a GEOS predicate; throws if it failed.
inline bool Answer(char result) {
    if (result == 2)
        ThrowLastError();
    return result == 1;
}

/// Leaves out what GEOS cannot hold (coordinates that are not finite, paths with too few points) and closes rings.
/// Curves are followed within `maxDeviation`, as by `Linearize`. A multipatch becomes its footprint.
Shape ToGeos(const Geometry& shape, double maxDeviation = 0);

/// As `ToGeos`, but mended where GEOS would find it invalid: a polygon becomes what an odd number of its rings
/// surround.
Shape ToValidGeos(const Geometry& shape, double maxDeviation = 0);

/// What an odd number of the rings of a polygon surround, however they cross, touch, repeat or run: the reading of
/// `ToValidGeos`, for a polygon known not to be valid. Curves must have been followed already.
Shape ByRingParity(const Geometry& polygon);

/// A collection of the given GEOS type.
Shape Collect(std::vector<Shape> members, int type = GEOS_GEOMETRYCOLLECTION);

/// The members of `shape` that have the dimension of `type`, with rings turned to run as ours do.
/// Of several points, the point type takes the first.
Geometry FromGeos(const GEOSGeometry* shape, GeometryType type);

}  // namespace kessaline::geos
