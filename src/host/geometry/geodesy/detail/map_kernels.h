#pragma once

#include <memory>
#include <span>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/string.h"

namespace kessaline {

/// Our own arithmetic for the map projections that data are most often carried between: transverse Mercator (UTM
/// among them) on an ellipsoid, by Krüger's series to the eighth order of the third flattening, and Web Mercator. It
/// runs over arrays of points, and gives PROJ's numbers for the same operation to their last digits, so that a map
/// projection of PROJ's text can hand it the points within its reach: Web Mercator's are PROJ's to the bit; those of
/// transverse Mercator round otherwise, within 1e-8 m of PROJ's (a double holds a northing of 10,000 km to 1.9 nm),
/// and lie no farther from the exact numbers than PROJ's own do. Any thread may run a kernel.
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

}  // namespace kessaline
