#pragma once

#include <tbb/enumerable_thread_specific.h>

#include "host/geometry/geodesy/detail/coordinate_system.h"

namespace kessaline {

/// A PROJ pipeline that any thread may run. A point that has no image becomes infinite.
class Operation {
public:
    /// Throws when PROJ cannot run the text.
    explicit Operation(String pipeline);

    /// `heights` is empty, or has a value for each point.
    void Run(PJ_DIRECTION direction, std::span<WKSPoint> points, std::span<double> heights = {}) const;

private:
    struct Instance {
        ProjContext context;
        ProjObject pipeline;
    };
    PJ* ForThisThread() const;

    String m_pipeline;
    mutable tbb::enumerable_thread_specific<Instance> m_instances;
};

/// Converts between a system's coordinates and degrees of longitude, from Greenwich, and latitude on its own datum.
class GeographicConversion {
public:
    /// Throws for a system that is neither geographic nor projected.
    explicit GeographicConversion(const CoordinateSystem& system);

    void ToDegrees(std::span<WKSPoint> points) const;
    void FromDegrees(std::span<WKSPoint> points) const;

private:
    std::optional<Operation> m_projection;
    double m_degreesPerUnit = 1;
    double m_primeMeridian = 0;
};

/// The geographic system on the same datum whose axes are longitude and latitude in degrees.
ProjObject InDegrees(const ProjDatabase& proj, const PJ* geodetic);

}  // namespace kessaline
