#pragma once

#include <memory>
#include <span>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/string.h"

namespace kessaline {

/// Our own arithmetic for the map projections that data are most often carried between: transverse Mercator (UTM
/// among them) on an ellipsoid, by Krüger's series to the eighth order of the third flattening, Web Mercator, and the
/// polar stereographic projection of the maps of the Arctic and the Antarctic. It runs over arrays of points, and gives
/// PROJ's numbers for the same operation to their last digits, so that a map projection of PROJ's text can hand it the
/// points within its reach: Web Mercator's are PROJ's to the bit; those of transverse Mercator and of the polar
/// stereographic round otherwise, within 1e-8 m of PROJ's (a double holds a northing of 10,000 km to 1.9 nm), and lie
/// no farther from the exact numbers than PROJ's own do. Any thread may run a kernel.
class MapKernel {
public:
    virtual ~MapKernel() = default;

    /// The arithmetic of double precision, or of the extended precision of long double, which is slower and serves to
    /// measure what double precision loses.
    enum class Precision { Double, Extended };

    /// The kernel of a single PROJ operation between radians and the map, as PROJ writes it without a pipeline
    /// ("+proj=utm +zone=33 +ellps=WGS84"), where we compute that operation; none otherwise.
    static std::unique_ptr<const MapKernel> For(StringView operation, Precision precision = Precision::Double);

    /// From radians of longitude and latitude to the map, in place. Each point that lies beyond the reach that the
    /// kernel is proven over, or is not finite, is left as it was and its position added to `others`.
    virtual void Forward(std::span<WKSPoint> points, std::vector<size_t>& others) const = 0;
    /// From the map to radians, in the same way.
    virtual void Inverse(std::span<WKSPoint> points, std::vector<size_t>& others) const = 0;
};

/// Our own arithmetic for the shifts between datums that are given by parameters rather than grids: Helmert
/// transformations of three or seven parameters (position vector or coordinate frame) between the geocentric
/// coordinates of two ellipsoids, with the steps around them, from longitude and latitude in degrees to geocentric
/// coordinates and back, that turn axes, change units, offset and scale angles, and keep the heights. It runs over
/// arrays of points, and gives PROJ's numbers for the same pipeline within 1e-8 m, no farther from the exact numbers of
/// its formulas than PROJ's own. Any thread may run a kernel.
class ShiftKernel {
public:
    virtual ~ShiftKernel() = default;

    /// The kernel of a pipeline from degrees to degrees, as PROJ writes it ("+proj=pipeline +step ..."), where each of
    /// its steps is one that we compute and the heights are kept; none otherwise.
    static std::unique_ptr<const ShiftKernel> For(StringView pipeline,
                                                  MapKernel::Precision precision = MapKernel::Precision::Double);

    /// Runs the pipeline forwards, in place. `heights` is empty or has one for each point, at which the point stands
    /// (0 where it is not a number); they are kept as they are. Each point that lies beyond the reach that the kernel
    /// is proven over (within a degree of a pole), or is not finite, is left as it was and its position added to
    /// `others`.
    virtual void Forward(std::span<WKSPoint> points, std::span<const double> heights,
                         std::vector<size_t>& others) const = 0;
    /// Backwards, in the same way.
    virtual void Inverse(std::span<WKSPoint> points, std::span<const double> heights,
                         std::vector<size_t>& others) const = 0;
};

}  // namespace kessaline
