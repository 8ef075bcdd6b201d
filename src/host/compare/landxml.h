#pragma once

#include <filesystem>

#include "host/geometry/spatial_reference.h"

namespace kessaline::compare {

/// A triangulated surface: its nodes in the order of the file, and triangles that index them.
struct Tin {
    struct Node {
        int64_t id = 0;
        double x = 0, y = 0, z = 0;
    };

    String name;
    std::vector<Node> nodes;
    std::vector<std::array<size_t, 3>> triangles;
    SpatialReference spatialReference;

    /// xmin, ymin, xmax, ymax of the nodes; zeros without nodes.
    WKSEnvelope Extent() const;
    std::pair<double, double> ZRange() const;
};

/// Reads the first TIN surface of a LandXML 1.2 file. A point reads "northing easting elevation"; faces that the file
/// marks invisible are left out. The coordinate system is that of its epsgCode, else of its ogcWktCode, else unknown.
/// Throws, naming the file, when it is no such document or a face names a point that it lacks.
Tin ReadLandXmlTin(const std::filesystem::path& path);

}  // namespace kessaline::compare
