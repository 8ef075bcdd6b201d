#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "host/geometry/geometry.h"
#include "host/geometry/side.h"
#include "host/geometry/usable_positions.h"
#include "platform/parallel.h"

/// The topology engine. It lays any number of shapes into one planar graph, in which lines meet only at nodes, and
/// answers overlays, dissolves and the like by selecting from that graph. Every operation guarantees that:
///
/// - Vertices within the tolerance of each other merge, and a vertex within it of a segment joins that segment.
///   (Beside the very end of a segment, where joining would make it double back, the limit is 0.7 tolerances.)
/// - The lower rank stays put; among equals, the shape that was added first.
/// - No vertex moves more than a few tolerances, and one that need not move keeps its coordinates to the last bit.
///   A segment bends by about as much, or a little more within a bundle of lines that all lie that close.
/// - Results are valid and of the asked dimension only. Whatever collapses within the tolerance is left out.
/// - Area and length are conserved within the tolerance.
/// - Any input terminates. A place is inside a polygon when an odd number of its rings surround it, so rings may
///   cross themselves, have spikes, repeat vertices or run the wrong way; a ring given twice is one ring.
/// - Z and M are interpolated at new vertices, and what is left of a circular arc is a circular arc. Arcs
///   are worked on as chords, so one may graze what those cleared by no more than the tolerance.
/// - Results and their order do not depend on the number of threads.
///
/// Callbacks run on the calling thread and may throw to stop the operation. Running out of memory is reported as
/// `msg::OutOfMemory`. Nothing is shared between graphs, so any number of operations may run at once; small ones
/// start no parallel work.
namespace kessaline {

/// An input feature, as results name it.
struct Source {
    int classNumber = 0;  ///< which input it belongs to, from 0; ids need be unique only within a class
    int64_t id = 0;
    Side side = Side::None;  ///< in a line result that tells sides: where this polygon lies

    auto operator<=>(const Source&) const = default;
};

/// A result, which its receiver may move from.
struct TE_Feature {
    Geometry shape;               ///< never empty; aware of Z or M if any input is, with NaN where no input tells
    std::vector<Source> sources;  ///< the lineage, in ascending order
    /// Of an arc: whether no other arc, nor its own other end, meets it at its start, or at its end.
    bool startDangles = false, endDangles = false;
};

using Class_Add_Feature = std::function<void(TE_Feature& result)>;
using Class_Update_Feature = std::function<void(const Source& feature, Geometry& newShape)>;
using Class_Delete_Feature = std::function<void(const Source& feature)>;

struct TE_Context {
    /// In the unit of the coordinates. It is raised, from 0 too, to the least that their size lets doubles tell apart.
    double tolerance = 0;
    /// Called often while an operation works.
    Poll poll;
    /// How an error calls a feature, as in "feature 12 of roads.shp".
    std::function<String(const Source&)> nameOf;
    /// Beyond this, a coordinate places nothing: `LargestPosition` of the data's system.
    double largestCoordinate = c_largestUsableCoordinate;
    /// Whether the operation does all its work on the calling thread, as one of many that run at once.
    bool onOneThread = false;
};

namespace planar {
struct Input;
}

/// The shapes that an operation works on. Operations leave it as it is, so it can serve several.
class TE_Graph {
public:
    explicit TE_Graph(TE_Context context);
    TE_Graph(TE_Graph&&) noexcept;
    ~TE_Graph();

    /// Copies a shape in; an empty one is ignored. Throws, naming the feature, on a multipatch and on a coordinate
    /// that is not a number or is absurdly large for the tolerance.
    void Add(const Geometry& shape, const Source& source, int rank = 1);
    /// The same, but a polygon takes part as the lines of its boundary.
    void AddOutline(const Geometry& shape, const Source& source, int rank = 1);

    /// The shapes as added. The first call frees what adding kept in reserve for more.
    const planar::Input& GetInput() const;
    /// The same, for an operation that has the graph to itself and lets go of what it no longer needs.
    planar::Input& GetInputToUseUp();

private:
    std::unique_ptr<planar::Input> m_input;
    std::unique_ptr<std::once_flag> m_trimmed = std::make_unique<std::once_flag>();
};

/// Which places an overlay keeps. A is class 0 and B is every other class. A boundary counts as inside.
///
/// The first four cut at every boundary, also between features of one class, and a result's lineage is all that
/// covers it. The others keep each feature in one piece, with only itself as its lineage.
enum class OverlayOperation {
    Union,                ///< what anything covers
    Intersect,            ///< what every class covers; of a single class, what two or more features cover
    Identity,             ///< what A covers
    SymmetricDifference,  ///< what A covers or B does, but not both
    Clip,                 ///< each feature of A, inside B
    Erase,                ///< each feature of A, outside B
    Update,               ///< each feature of A outside B, then each feature of B whole
    UpdateWithoutBorders  ///< as `Update`, but an area of B takes in what is left of the areas that its outline cuts
};

struct OverlayOptions {
    OverlayOperation operation = OverlayOperation::Union;
    /// The number of classes, empty ones included, that `Intersect` asks for.
    int classCount = 2;
    /// One result for each lineage, or else one for each part (of points: a point rather than a multipoint).
    bool multipart = true;
    /// Areas only: each gap that the inputs enclose is a result too, without lineage.
    bool fillGaps = false;
    /// Lines only: a polygon is in the lineage once for each side on which it lies, rather than just once.
    bool tellSides = false;
    /// Lines only: a stretch that a line runs along more than once, as a ring does down a spike and back, is in its
    /// results once, so that they measure where the line lies rather than how often it passes.
    bool eachStretchOnce = false;
    /// Lines only, with `eachStretchOnce`: the lineage names a line as many times as it passes the stretch, so that
    /// two rings that both go round a spike narrower than the tolerance share it twice, and a ring that runs down a
    /// spike of no width and back shares it once with a neighbour that passes it once.
    bool countPasses = false;
    /// Lines and points of an `Intersect` of several classes: one result for each combination of one feature of each
    /// class (and side), with every piece that they share, rather than one for each set of features that cover a
    /// piece, so that a pair of features gives one result however many others meet what they share.
    bool eachCombinationOnce = false;
    /// If set, it hears of each line and polygon that has a bearing on the results but no extent within the tolerance.
    /// An overlay of nodes does not call it.
    Class_Delete_Feature onCollapse;
    /// If set, it hears, in place of `onCollapse`, of each polygon whose rings have extent but cancel out, an even
    /// number of them surrounding every place, as a ring that runs round twice does.
    Class_Delete_Feature onCancel;
};

/// Overlays the graph's polygons. Results come in the order in which their features were added.
void TE_Areas_Overlay(const TE_Graph& graph, const OverlayOptions& options, const Class_Add_Feature& add);
/// The same, using the graph up: it holds less at once, as it lets go of the input's shapes once they are not needed.
void TE_Areas_Overlay_Using_Up(TE_Graph&& graph, const OverlayOptions& options, const Class_Add_Feature& add);

/// Overlays the graph's lines with each other and with its polygons.
///
/// A result is a piece of one line, with that line's direction, Z and M. So where several lines of the lowest class
/// coincide, each gives a result of its own, whose lineage leaves the other ones out. Only `Intersect` of a single
/// class gives one result that names them all.
void TE_Lines_Overlay(const TE_Graph& graph, const OverlayOptions& options, const Class_Add_Feature& add);

/// Overlays the graph's points with each other and with its lines and polygons. Coincident points are treated as
/// coincident lines are.
void TE_Points_Overlay(const TE_Graph& graph, const OverlayOptions& options, const Class_Add_Feature& add);

/// The points where the graph's lines cross, touch, or begin or cease to run together, for one of the first four
/// operations. The lineage of a point is every line through it.
void TE_Nodes_Overlay(const TE_Graph& graph, const OverlayOptions& options, const Class_Add_Feature& add);

/// The union of shapes of one dimension as a single polygon, polyline or multipoint, which is empty when nothing is
/// left. Lines are split where three or more ends meet and joined where two do. Heavy overlap, as among buffers, costs
/// no more than it must. In errors, a shape's id is its position.
Geometry TE_Dissolve_Into_Feature(std::span<const Geometry> shapes, const TE_Context& context);

/// Every area that lines and polygon boundaries enclose, one part each. The lineage is the polygons that it lies in
/// and the points that lie in it; give those a high rank number, so that they move no line.
void TE_Labeled_Areas_Create_From_Lines(const TE_Graph& graph, const Class_Add_Feature& add);

/// The arcs of the graph: the longest paths along lines and polygon boundaries that pass no junction and no end of a
/// line. Each is given once, in the direction of the first feature along it; its lineage is all features along it.
void TE_Graph_Integrate_And_Get_Arcs(const TE_Graph& graph, const Class_Add_Feature& add);

/// The arcs with, as lineage, the polygons that lie on their left and on their right. An arc that has polygons on one
/// side only has them on its right.
void TE_Graph_Get_Arcs_With_LeftRights(const TE_Graph& graph, const Class_Add_Feature& add);

/// The same, and the lines that bound no polygon as arcs too, with the polygons that they lie in on both sides and the
/// lines along them, on no side, in their lineage. They end where a line ends, where the lines along them change and
/// where they meet a border, which ends there too.
void TE_Graph_Get_Arcs_And_Lines_With_LeftRights(const TE_Graph& graph, const Class_Add_Feature& add);

/// The arcs of `TE_Graph_Get_Arcs_And_Lines_With_LeftRights` (`withSides`) or of `TE_Graph_Integrate_And_Get_Arcs`,
/// after telling `laid` of each line that the graph moved or cracked: its shape runs along the arcs from node to node,
/// as often and in the order that the line runs along them, so that each of its segments is one of an arc; it is
/// empty where the line collapsed. Lines that the graph left as they are keep their shape, which does the same.
void TE_Graph_Get_Arcs_And_Laid_Lines(const TE_Graph& graph, bool withSides, const Class_Add_Feature& add,
                                      const Class_Update_Feature& laid);

/// Makes the shapes coincide where they come within the tolerance, and gives them a vertex where they cross. Reports,
/// in the order in which they were added, the features that changed and those that collapsed.
void TE_Graph_Integrate(const TE_Graph& graph, const Class_Update_Feature& update, const Class_Delete_Feature& remove);

}  // namespace kessaline
