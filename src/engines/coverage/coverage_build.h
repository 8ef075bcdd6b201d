#pragma once

#include "engines/overlay/overlay_base.h"
#include "host/data/coverage/coverage.h"

namespace kessaline {

/// What an input becomes in a coverage. The numbers are those that the coverage's users know the kinds by.
enum class CoverageClassType {
    None = 0,
    Point = 1,
    Arc = 2,
    Polygon = 3,
    Node = 4,
    Tic = 5,
    Annotation = 6,
    Section = 7,
    Route = 8,
    Link = 9,
    Region = 11,
    Label = 51,  ///< points that label the polygons they lie in
};

struct CoverageInput {
    FeatureSource source;
    CoverageClassType type = CoverageClassType::None;
    /// Its name in the coverage: lower case, at most 13 bytes; of a subclass, of letters, digits and "_".
    String name;
    /// Of annotation: the text of a feature, in the coverage's coordinates, without its user id; none for a feature
    /// without text or place.
    std::function<std::optional<coverage::Text>(const Row&)> text;
};

struct CoverageRequest {
    std::vector<CoverageInput> inputs;
    /// The coverage's folder.
    String path;
    bool doublePrecision = true;
    /// In the unit of `reference`; 0 for the reference's own.
    double tolerance = 0;
    SpatialReference reference;
    /// Where to assemble it; none for beside it.
    std::optional<String> scratch;
};

/// Builds the coverage from polygons, lines, points and tics, and writes it whole (see coverage.h).
///
/// - The topology engine lays all shapes into one planar graph at the tolerance. Each area that the polygon boundaries
///   and lines enclose becomes a polygon, with the attributes of the input polygon that it lies in, and a label inside
///   it (a LABEL point that lies there, else one placed by the coverage). Polygon 1 is the universe outside them all.
/// - Arcs run between nodes, where three or more arcs meet or a line ends; each knows the polygon on its left and
///   right. Without polygons, arcs carry the attributes of their lines.
/// - Points become labels with their attributes. Tics are the TIC input's points, else the corners of the extent.
/// - Each ROUTE input is a route system of the lines' arcs: a route for each line, with its attributes, and a section
///   for each arc along it, whose measures are distances along the line from its start. A line that ends inside an
///   arc, where the build left no node, has a section of the part of the arc that it covers.
/// - A NODE input gives its attributes to the nodes that its points lie on, within the tolerance; a node table lists
///   every node. Points on no node, or on a node that another point took, are left out with a warning.
/// - Each ANNO input is an annotation subclass of its texts, with its attributes (texts of at most 255 characters);
///   features without text are left out with a warning.
///
/// What was left out of a coverage that was built.
struct CoverageBuilt {
    /// False when no input left a feature in it: the coverage is then empty.
    bool holdsFeatures = false;
    int64_t nodePointsLeftOut = 0;
    /// Of each annotation input by its position among the inputs, the features without text or place.
    std::map<size_t, int64_t> textsLeftOut;
    /// Of each ROUTE input by its position among the inputs, the routes that lie along arcs for only part of their
    /// line, and so keep only that part of their shape.
    std::map<size_t, std::vector<ObjectId>> routesCut;
    /// Of each ROUTE input, the routes whose line the XY tolerance collapsed entirely: they have no sections.
    std::map<size_t, std::vector<ObjectId>> routesCollapsed;
    /// Of the ARC input, the lines that the XY tolerance collapsed entirely: they gave no arc.
    std::map<size_t, std::vector<ObjectId>> arcsCollapsed;
};

CoverageBuilt BuildCoverage(Execution& run, const CoverageRequest& request);

}  // namespace kessaline
