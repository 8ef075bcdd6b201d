#pragma once

#include <filesystem>
#include <vector>

#include "host/data/files/file.h"
#include "host/data/workspace_factory.h"
#include "host/geometry/geometry.h"
#include "platform/variant.h"

/// Coverages: a folder of .adf files (arcs, polygons, labels, tics, tolerances, bounds, projection) beside an "info"
/// folder that holds the attribute tables of every coverage of its parent folder, listed in info/arc.dir.
///
/// A coverage is written whole: its files are written in a folder beside it, which takes its name in one step, and
/// only then does arc.dir list its tables. A coverage that it replaces stays until then.
namespace kessaline::coverage {

enum class Precision { Single, Double };

/// How an item (an attribute of an INFO table) stores its values.
enum class ItemType {
    Date = 1,       ///< "YYYYMMDD"
    Character = 2,  ///< text padded with blanks
    Integer = 5,    ///< 2 or 4 bytes
    Float = 6,      ///< 4 or 8 bytes
};

struct Item {
    String name;  ///< upper case, at most 16 characters
    ItemType type = ItemType::Integer;
    int width = 4;  ///< bytes in a record
    int outputWidth = 5;
    int decimals = -1;
};

struct InfoTable {
    String suffix;  ///< "AAT", "PAT", "BND", "TIC"
    std::vector<Item> items;
    /// Values in the order of the items; a null is stored as zero or blanks, as INFO has no nulls.
    std::vector<std::vector<Variant>> rows;
};

/// Numbers of arcs, nodes and polygons count from 1; polygon 1 is the universe, which surrounds all others.
struct Arc {
    int32_t userId = 0;
    int32_t fromNode = 0, toNode = 0;
    int32_t leftPolygon = 0, rightPolygon = 0;
    std::vector<WKSPoint> points;
};

/// One arc of a polygon's boundary: negative when the polygon lies on the arc's left. Arc 0 separates the outer
/// boundary from the boundaries of islands.
struct BoundaryArc {
    int32_t arc = 0;
    int32_t node = 0;
    int32_t adjacentPolygon = 0;
};

struct Polygon {
    int32_t userId = 0;
    double area = 0, perimeter = 0;
    WKSEnvelope extent{};
    std::vector<BoundaryArc> arcs;
    /// The labels that lie in it, by number.
    std::vector<int32_t> labels;
    WKSPoint centroid{};
};

struct Label {
    int32_t userId = 0;
    int32_t polygon = 0;  ///< 0 in a coverage without polygons
    WKSPoint at{};
};

struct Tic {
    int32_t id = 0;
    WKSPoint at{};
};

/// One input polygon as a region: the polygons that make it up, and the arcs around them.
struct Region {
    int32_t userId = 0;
    double area = 0, perimeter = 0;
    WKSEnvelope extent{};
    std::vector<BoundaryArc> arcs;
    std::vector<int32_t> polygons;
};

/// Regions of one kind, which may overlap: "<name>.pal" holds their arcs as pal.adf holds the polygons' (from region
/// 1, there being no universe), "<name>.rxp" the polygons of each, and the INFO table "COVER.PAT<NAME>" their items.
struct RegionSubclass {
    String name;  ///< lower case, at most 13 letters, digits or "_"
    std::vector<Region> regions;
    /// The user's items, a row for each region.
    InfoTable attributes;
};

/// One text of an annotation subclass. Its line runs from its anchor along its baseline.
struct Text {
    int32_t userId = 0;
    int32_t level = 1;
    int32_t symbol = 1;
    /// Of an em, in map units.
    double height = 0;
    String text;
    std::vector<WKSPoint> line;
    /// As `HorizontalAlignment` and `VerticalAlignment` number them: left and baseline unless said.
    int16_t horizontal = 0, vertical = 2;
};

/// Texts of one kind: "<name>.txt" holds them, "<name>.txx" its index, and "COVER.TAT<NAME>" their items.
struct TextSubclass {
    String name;  ///< as of a region subclass
    std::vector<Text> texts;
    /// The user's items, a row for each text.
    InfoTable attributes;
};

/// A stretch of a route along one arc: from and to a position on the arc, in percent of its length from its start,
/// and the measures of the route there.
struct Section {
    int32_t route = 0;  ///< from 1
    int32_t arc = 0;    ///< from 1
    double fromMeasure = 0, toMeasure = 0;
    double fromPosition = 0, toPosition = 100;
};

/// Routes of one kind, over the coverage's arcs: "COVER.RAT<NAME>" holds a row for each route, "COVER.SEC<NAME>" its
/// sections, in the order of the routes and, within one, of their measures.
struct RouteSystem {
    String name;  ///< as of a region subclass
    /// The user id of each route.
    std::vector<int32_t> routes;
    std::vector<Section> sections;
    /// The user's items, a row for each route.
    InfoTable attributes;
};

/// A node where arcs end, numbered as the arcs' ends number them: "COVER.NAT" holds a row for each.
struct Node {
    int32_t userId = 0;
    /// One of the arcs that end there.
    int32_t arc = 0;
};

struct Contents {
    Precision precision = Precision::Double;
    std::vector<Arc> arcs;
    /// Empty, or the universe first.
    std::vector<Polygon> polygons;
    std::vector<Label> labels;
    std::vector<Tic> tics;
    WKSEnvelope bounds{};
    double fuzzyTolerance = 0;
    /// The items of the arcs and of the polygons or points, after the standard ones that the writer adds. Each row
    /// holds the user's values of one arc, polygon (universe first) or label.
    InfoTable arcAttributes, polygonAttributes;
    std::vector<RegionSubclass> regions;
    std::vector<TextSubclass> texts;
    std::vector<RouteSystem> routes;
    /// Empty for a coverage without a node table; else a node for each number that the arcs' ends use.
    std::vector<Node> nodes;
    /// The user's items of the nodes, a row for each.
    InfoTable nodeAttributes;
    /// The coordinate system as a .prj file holds it (the writer breaks it into lines); empty when unknown.
    String projection;
};

/// Whether the folder is one: it holds a coverage's files, and its parent an info folder with arc.dir.
bool IsCoverage(const std::filesystem::path& folder);

/// The names that a coverage can have: letters, digits, "_" and "-", at most 13, not starting with a digit.
bool IsValidCoverageName(StringView name);

/// Writes the coverage at `folder`, replacing one there. `scratch` is where its files are assembled, on the file
/// system of `folder`; none puts them beside it. Throws, with nothing changed, when it cannot be written.
void WriteCoverage(const std::filesystem::path& folder, const Contents& contents,
                   const std::optional<std::filesystem::path>& scratch = std::nullopt);

/// What this system's own reader gives of a coverage: its arcs, nodes, route systems and annotation subclasses, and
/// its coordinate system (see `Contents`); its polygons, labels and regions are read through GDAL. Throws when a file
/// of these is damaged.
Contents ReadCoverage(const std::filesystem::path& folder);

/// Completes what a run that was killed had committed of a change to the coverages of the folder that holds `folder`,
/// and removes what it had only staged.
void RecoverCoverageWrites(const std::filesystem::path& folder);

/// A stamp that changes whenever a file of the coverage, or of the info folder beside it, changes.
FileStamp CoverageStamp(const std::filesystem::path& folder);

/// Removes a coverage and its tables from arc.dir.
void DeleteCoverage(const std::filesystem::path& folder);

}  // namespace kessaline::coverage

namespace kessaline {

/// Coverages, read through GDAL, with their route systems, nodes and annotation subclasses read by our own reader as
/// the feature classes "route.<name>", "section.<name>", "node" and "annotation.<name>". Their path has no extension,
/// so the catalogue asks `isPlainContainer`.
WorkspaceFactory CoverageWorkspaceFactory();

}  // namespace kessaline
