#pragma once

#include <atomic>

#include <tbb/enumerable_thread_specific.h>

#include "host/geometry/coordinates.h"
#include "host/geometry/geodesy/detail/map_kernels.h"
#include "host/geometry/geodesy/detail/proj_objects.h"

namespace kessaline {

/// How many points go to PROJ at a time where a batch needs room of its own.
constexpr size_t c_batchSize = 256;

/// A PROJ pipeline that any thread may run. A point that has no image becomes infinite.
class Operation {
public:
    /// Throws when PROJ cannot run the text.
    explicit Operation(String pipeline);

    /// `heights` is empty, or has a value for each point; one that is not a number stays so.
    void Run(PJ_DIRECTION direction, std::span<WKSPoint> points, std::span<double> heights = {}) const;
    /// Whether PROJ can run it backwards.
    bool HasInverse() const;

private:
    PJ* ForThisThread() const;
    /// At most `c_batchSize` points, all finite. False when some have no image.
    static bool RunFinite(PJ* pipeline, PJ_DIRECTION direction, std::span<WKSPoint> points, std::span<double> heights);

    String m_pipeline;
    mutable tbb::enumerable_thread_specific<ThreadProjObject> m_instances;
    /// Whether PROJ has made the pipeline on some thread: it is then known to be one that it can run.
    mutable std::atomic<bool> m_made = false;
};

/// A datum transformation between degrees of longitude from Greenwich and latitude, which any thread may run. Where
/// each step of its pipeline is one that our own kernel computes (`ShiftKernel`: the Helmert transformations and the
/// steps around them), it runs there, within 1e-8 m of PROJ's numbers, and PROJ serves the points beyond the kernel's
/// reach; otherwise PROJ runs it all. A point that has no image becomes infinite.
class GeographicShift {
public:
    /// Throws when PROJ cannot run the pipeline.
    explicit GeographicShift(String pipeline);

    /// `heights` is empty, or has a value for each point; one that is not a number stays so.
    void Run(PJ_DIRECTION direction, std::span<WKSPoint> points, std::span<double> heights = {}) const;

private:
    Operation m_operation;
    std::shared_ptr<const ShiftKernel> m_kernel;
};

/// PROJ's own way between two systems: it keeps every operation that leads from the one to the other, and takes for
/// each point the best of them whose area holds it and that reaches it, so that a point beyond a grid is shifted by
/// the next best. Any thread may run it. A point that none reaches becomes infinite.
class DatumRoute {
public:
    /// `from` and `to` are the systems as PROJ reads them; `into` leads from degrees of longitude from Greenwich and
    /// latitude to `from`'s coordinates, and `outOf` from such degrees to `to`'s, so that it is run backwards. Throws
    /// when PROJ has no way between them.
    DatumRoute(String from, String to, String into, String outOf);

    /// `heights` is empty, or has a value for each point; one that is not a number stays so.
    void Run(std::span<WKSPoint> points, std::span<double> heights = {}) const;

private:
    PJ* ForThisThread() const;

    String m_from, m_to;
    Operation m_into, m_outOf;
    mutable tbb::enumerable_thread_specific<ThreadProjObject> m_instances;
};

/// A map projection from longitude and latitude in degrees, which any thread may run. It gives PROJ's own numbers for
/// its pipeline, for less of PROJ's work: the pipeline's first step, from degrees to radians, is taken here for a
/// whole batch with the same arithmetic, and a single projection left after it runs without a pipeline around it,
/// through our own kernel where there is one for it (transverse Mercator, UTM, Web Mercator), which gives PROJ's
/// numbers to their last digits (`MapKernel`). Longitudes are never wrapped, which would throw a point on one edge of
/// the map to the other. A point that has no image becomes infinite.
class MapProjection {
public:
    /// `pipeline` leads from degrees to the map. Throws when PROJ cannot run it.
    explicit MapProjection(StringView pipeline);

    /// From degrees to the map.
    void Forward(std::span<WKSPoint> points) const;
    /// From the map to degrees. Throws where PROJ has no inverse of the map projection, as of airy's.
    void Inverse(std::span<WKSPoint> points) const;

private:
    explicit MapProjection(std::pair<String, bool> operation);
    /// Through the kernel, and through PROJ for the points beyond the kernel's reach.
    void RunKernel(PJ_DIRECTION direction, std::span<WKSPoint> points) const;

    Operation m_operation;
    bool m_takesRadians;
    std::shared_ptr<const MapKernel> m_kernel;
    /// The name of the projection, where PROJ cannot run it backwards; else empty.
    String m_inverse;
};

/// The steps of a pipeline or of a single operation, as they stand within a pipeline.
String StepsOf(StringView operation);

/// Whether a pipeline gives every point back as it was, to the bit: its steps are PROJ's "noop", an affine step that
/// neither moves nor scales, and changes of axes each followed by its own undoing, as the null shift between two
/// datums that lie together (ETRS89 and WGS 84) is written between systems of the same axes.
bool LeavesPointsAsTheyAre(StringView pipeline);

}  // namespace kessaline
