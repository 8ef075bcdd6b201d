#pragma once

#include "host/framework/execution.h"
#include "host/geometry/spatial_index.h"

namespace kessaline {

/// A place where a network of lines ends in a single line.
struct DangleRecord {
    ObjectId id = -1;  ///< of that line
    WKSPoint place;
    /// Along the line to the next place where lines meet or cross, or else to its other end.
    double length = 0;
};

/// An end of one of a feature's paths that lies on a dangle.
struct DanglingEnd {
    size_t path = 0;
    bool atStart = false;
    const DangleRecord* dangle = nullptr;
};

/// The dangles of a network, which any thread may match with the features that they came from.
class Dangles {
public:
    Dangles(std::vector<DangleRecord> records, double tolerance);

    /// In the order of the shape's paths, each start before its end.
    std::vector<DanglingEnd> EndsOf(ObjectId id, const Geometry& shape) const;

private:
    const DangleRecord* Nearest(ObjectId id, WKSPoint end) const;

    std::vector<DangleRecord> m_records;
    SpatialIndex m_index;
    double m_reach;
};

/// Joins the lines wherever they meet or cross within their XY tolerance, and finds the ends that are left over, in
/// the lines' own coordinates. Lines that run together up to an end meet there, so that end does not dangle.
Dangles FindDangles(Execution& run, const FeatureSource& lines);

}  // namespace kessaline
