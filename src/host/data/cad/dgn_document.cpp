/*
 * Presents the elements of a V7 design file as a CAD document: entities, layers, an extent and
 * database linkages. `Open` reads the whole design into one shared, constant `DgnDesign`, and each
 * entity is an index into it together with a share of its ownership. The entity walk goes over the
 * flat element list, where a complex element is followed by its components, and `End` tells where
 * the next entity starts. `WrapDgnElement` picks the class for an element's type, and `ReadEntity`
 * then fills the common attributes. Shapes are made on request: `Outline` gathers points from the
 * element or its components, and `LineOf`, `AreaOf` and `PointAt` turn them into geometries or
 * refuse.
 */
#include "host/data/cad/dgn_document.h"

#include <cmath>
#include <numbers>
#include <set>

#include "host/data/gdal_formats.h"
#include "host/geometry/rings.h"

namespace kessaline::cad {
namespace {

constexpr double c_radiansPerDegree = std::numbers::pi / 180;

/// The points of an arc or ellipse, counter-clockwise from its start, 5 degrees apart at most, turned by the
/// element's quaternion in 3D and by its rotation in 2D.
void AppendArc(const DgnElement& element, bool threeD, std::vector<Vertex>& points) {
    // A stored sweep of 0 stands for the whole ellipse. The step count follows from the sweep: 360
    // degrees give 72 steps and 73 points, 90 give 18 steps, and 30 give the minimum of 8 steps of
    // 3.75 degrees.
    const double sweep = element.sweepAngle == 0 ? 360 : element.sweepAngle;
    const int count = std::max(8, static_cast<int>(std::ceil(std::abs(sweep) / 5)));
    std::optional<std::array<double, 9>> matrix;
    if (threeD && element.quaternion) {
        const auto& q = *element.quaternion;
        // The stored integers become doubles before they are squared, as their squares would not
        // fit an int. A quaternion that gives no matrix leaves the arc unturned, since the plain
        // rotation is set to 0 whenever a 3D element has a quaternion.
        matrix = DgnRotationOfQuaternion({static_cast<double>(q[0]), static_cast<double>(q[1]),
                                          static_cast<double>(q[2]), static_cast<double>(q[3])});
    }
    const double rotation = threeD && element.quaternion ? 0 : element.rotation * c_radiansPerDegree;
    const size_t first = points.size();
    for (int i = 0; i <= count; ++i) {
        // A whole ellipse ends exactly where it starts.
        if (i == count && std::abs(sweep) >= 360) {
            // Computing the last point from its angle could miss the first by a rounding error,
            // and the ring would not close exactly. `first` is where this arc began in `points`,
            // which may already hold earlier components of a chain.
            points.push_back(points[first]);
            break;
        }
        // The angle is the parameter of the ellipse, not the direction seen from its centre: with
        // axes 4 and 2, 45 degrees gives (2.83, 1.41), which lies at about 26.6 degrees.
        const double angle = (element.startAngle + sweep * i / count) * c_radiansPerDegree;
        const double x = element.primaryAxis * std::cos(angle), y = element.secondaryAxis * std::sin(angle);
        Vertex point{.x = x * std::cos(rotation) - y * std::sin(rotation),
                     .y = x * std::sin(rotation) + y * std::cos(rotation),
                     .z = 0};
        if (matrix) {
            const auto& m = *matrix;
            // The arc lies in its own plane with z = 0, so the third column of the matrix plays no
            // part.
            point = {.x = m[0] * x + m[1] * y, .y = m[3] * x + m[4] * y, .z = m[6] * x + m[7] * y};
        }
        points.push_back({.x = element.origin.x + point.x,
                          .y = element.origin.y + point.y,
                          .z = threeD ? element.origin.z + point.z : 0});
    }
}

// Appends the vertices, leaving out one that has the x and y of the last point in the list. That
// point may come from the component before, so a joint where one line of a chain starts exactly
// where the previous one ended appears once.
void AppendVertices(const DgnElement& element, bool threeD, std::vector<Vertex>& points) {
    for (const Point3& vertex : element.vertices) {
        const Vertex point{.x = vertex.x, .y = vertex.y, .z = threeD ? vertex.z : 0};
        if (points.empty() || points.back().x != point.x || points.back().y != point.y)
            points.push_back(point);
    }
}

/// Samples the open uniform curve of the given order through the poles from end to end, as many points as its
/// length asks.
void AppendSpline(std::span<const Point3> poles, int order, bool threeD, std::vector<Vertex>& points) {
    // Too few poles for the order, or an order below 2, define no curve, so the poles themselves
    // become the line.
    if (order < 2 || poles.size() < static_cast<size_t>(order)) {
        for (const Point3& pole : poles)
            points.push_back({.x = pole.x, .y = pole.y, .z = threeD ? pole.z : 0});
        return;
    }
    Spline spline{.degree = order - 1};
    spline.controlPoints.assign(poles.begin(), poles.end());
    const size_t n = poles.size(), spans = n - order + 1;
    // The first `order` knots are 0 and the last `order` are `spans`, which makes the curve start
    // at the first pole and end at the last; those between rise by 1. Order 4 with 6 poles has 3
    // spans and the knots 0 0 0 0 1 2 3 3 3 3.
    for (size_t at = 0; at < n + order; ++at)
        spline.knots.push_back(at < static_cast<size_t>(order) ? 0.0
                               : at >= n                       ? static_cast<double>(spans)
                                                               : static_cast<double>(at - order + 1));
    const auto at = [&](int step, int steps) {
        return SplinePointAt(spline, static_cast<double>(spans) * step / steps);
    };
    // The length is that of 256 chords, in the plane alone for a 2D design. It serves only to
    // choose the number of samples.
    double length = 0;
    for (int step = 1; step <= 256; ++step) {
        const Point3 from = at(step - 1, 256), to = at(step, 256);
        length += std::hypot(to.x - from.x, to.y - from.y, threeD ? to.z - from.z : 0);
    }
    const int count = std::max(2, DgnSplineSampleCount(length));
    for (int step = 0; step < count; ++step) {
        // `count` points make `count - 1` steps, so both ends of the curve are among them. This is
        // why `count` must be at least 2: with 1 the division would be by zero. The samples are
        // even in the curve's parameter, not in distance along it.
        const Point3 point = at(step, count - 1);
        points.push_back({.x = point.x, .y = point.y, .z = threeD ? point.z : 0});
    }
}

// Two points cannot enclose anything, so a line that runs back onto its start needs at least three
// to count as closed.
bool Closes(std::span<const Vertex> points) {
    return points.size() >= 3 && SamePoint(&points.front(), &points.back());
}

/// The database of an interface's linkage identifier, by the type value it stands for.
std::optional<std::pair<int, StringView>> DatabaseOf(int identifier) {
    static constexpr std::pair<int, std::pair<int, StringView>> c_databases[] = {
        {0x0020, {0, "BSI"}},    {0x0F81, {1, "FRAMME"}}, {0x3948, {2, "Informix"}}, {0x3A77, {3, "Ingres"}},
        {0x5E62, {4, "ODBC"}},   {0x5800, {5, "OLE DB"}}, {0x6091, {6, "Oracle"}},   {0x71FB, {7, "RIS"}},
        {0x4F58, {8, "Sybase"}}, {0x1971, {9, "xBase"}}};
    for (const auto& [id, database] : c_databases)
        if (id == identifier)
            return database;
    return std::nullopt;
}

}  // namespace

// Normalises the quaternion (w, x, y, z) and gives its matrix row by row, or nothing when its
// length is zero or not finite. The matrix is the transpose of the usual one for the same
// quaternion: (1, 0, 0, 1) takes the point (1, 0, 0) to (0, -1, 0). Code that applies it must keep
// to that direction.
std::optional<std::array<double, 9>> DgnRotationOfQuaternion(const std::array<double, 4>& quaternion) {
    const double length = std::sqrt(quaternion[0] * quaternion[0] + quaternion[1] * quaternion[1] +
                                    quaternion[2] * quaternion[2] + quaternion[3] * quaternion[3]);
    // Written as a negation so that a length that is not a number is refused too.
    if (!(length > 0) || !std::isfinite(length))
        return std::nullopt;
    const double w = quaternion[0] / length, x = quaternion[1] / length, y = quaternion[2] / length,
                 z = quaternion[3] / length;
    return std::array<double, 9>{
        w * w + x * x - y * y - z * z, 2 * (w * z + x * y),           2 * (x * z - w * y),
        2 * (x * y - w * z),           w * w - x * x + y * y - z * z, 2 * (w * x + y * z),
        2 * (w * y + x * z),           2 * (y * z - w * x),           w * w - x * x - y * y + z * z};
}

// The number of points for a spline of this length: 2.5 gives 12, as the fraction is cut off. The
// cap of a million is applied before the conversion, so that a huge length cannot overflow the
// int.
int DgnSplineSampleCount(double length) {
    // Five per unit of length; a short curve, or one of no length, still has its five.
    if (!(length >= 1))
        return 5;
    return static_cast<int>(std::min(5 * length, 1e6));
}

// Gives false for a path that does not exist, while a file that is no V7 design makes `CheckDgnV7`
// throw. Both that check and the reading come before any member changes, so a failure there leaves
// the document as it was.
bool CadDocDGN::Open(const std::filesystem::path& path, bool) {
    if (!std::filesystem::exists(path))
        return false;
    CheckDgnV7(path, "input");
    m_design = std::make_shared<const DgnDesign>(Gdal().ReadDgn(path));
    // The set gives each level in use once and in ascending order, which becomes the order of the
    // layers.
    std::set<int> levels;
    for (const DgnElement& element : m_design->elements)
        levels.insert(element.level);
    m_levels.assign(levels.begin(), levels.end());
    m_path = path;
    m_open = true;
    m_next = m_nextLevel = 0;
    return true;
}

// Gives up the document's share of the design only: entities handed out before hold their own and
// can still read their elements. Entity, layer and extent calls give false from here on, since
// they test `m_design`.
void CadDocDGN::Close() {
    m_design.reset();
    m_open = false;
}

// Design files are not written through this class, so the entity is emptied and the call refused.
bool CadDocDGN::CreateEntity(int, std::unique_ptr<CadEntity>& entity) {
    entity.reset();
    return false;
}

// Hands out a blank layer that does not join the document's levels; the result says only whether
// the document is open.
bool CadDocDGN::NewLayer(std::unique_ptr<CadLyr>& layer) {
    layer = std::make_unique<CadLyr>();
    return m_open;
}

// Restarts the walk and the count of entities, which `NextEntity` raises for each one it hands
// out. After a complete walk `m_entityCount` is the number of top-level entities, not of elements.
bool CadDocDGN::FirstEntity(std::unique_ptr<CadEntity>& entity) {
    m_next = 0;
    m_entityCount = 0;
    return NextEntity(entity);
}

// Gives the next entity that is not a component of another. At the end, or with no design open, it
// gives false and leaves `entity` untouched.
bool CadDocDGN::NextEntity(std::unique_ptr<CadEntity>& entity) {
    if (!m_design)
        return false;
    while (m_next < m_design->elements.size() && m_design->elements[m_next].complex)
        ++m_next;
    if (m_next >= m_design->elements.size())
        return false;
    std::unique_ptr<CadEntityDGN> element = WrapDgnElement(m_design, m_next);
    element->SetDocument(this);
    element->ReadEntity();
    // Moving to `End` rather than to the next element steps over everything the entity holds. A
    // cell at 10 that holds 3 elements makes the walk go on at 14.
    m_next = element->End();
    ++m_entityCount;
    entity = std::move(element);
    return true;
}

bool CadDocDGN::FirstLayer(std::unique_ptr<CadLyr>& layer) {
    m_nextLevel = 0;
    return NextLayer(layer);
}

// A level has no name here, so its number serves as the layer's name, "5" for level 5, the same
// text that `ReadEntity` gives as an entity's layer name.
bool CadDocDGN::NextLayer(std::unique_ptr<CadLyr>& layer) {
    if (!m_design || m_nextLevel >= m_levels.size())
        return false;
    layer = std::make_unique<CadLyr>();
    const int level = m_levels[m_nextLevel++];
    layer->SetName(Format("{}", level));
    layer->SetNumber(level);
    layer->SetStates({.plotted = true});
    return true;
}

// Spans all elements, components included, and gives false for a design without any.
bool CadDocDGN::GetExtent(WKSEnvelopeZ& extent) {
    if (!m_design)
        return false;
    extent = WKSEnvelopeZ();
    bool any = false;
    const auto add = [&](const Point3& point) {
        // The first point sets all the limits by itself; otherwise the zeros of a fresh envelope
        // would count as a point of the drawing.
        extent.xMin = any ? std::min(extent.xMin, point.x) : point.x;
        extent.yMin = any ? std::min(extent.yMin, point.y) : point.y;
        extent.zMin = any ? std::min(extent.zMin, point.z) : point.z;
        extent.xMax = any ? std::max(extent.xMax, point.x) : point.x;
        extent.yMax = any ? std::max(extent.yMax, point.y) : point.y;
        extent.zMax = any ? std::max(extent.zMax, point.z) : point.z;
        any = true;
    };
    for (const DgnElement& element : m_design->elements) {
        for (const Point3& vertex : element.vertices)
            add(vertex);
        if (element.vertices.empty()) {
            // A square of the longer axis holds the ellipse however it is turned in the plane:
            // axes 4 and 2 about (10, 10) give 6 to 14 both ways. Where both axes are 0, as by
            // default, it shrinks to the origin.
            const double reach = std::max(element.primaryAxis, element.secondaryAxis);
            add({element.origin.x - reach, element.origin.y - reach, element.origin.z});
            add({element.origin.x + reach, element.origin.y + reach, element.origin.z});
        }
    }
    return any;
}

bool CadDocDGN::GetExtentShape(Geometry& shape) {
    WKSEnvelopeZ extent;
    if (!GetExtent(extent))
        return false;
    shape = Geometry::Rectangle({extent.xMin, extent.yMin, extent.xMax, extent.yMax});
    return true;
}

// An index without a colour leaves `rgb` as the caller had it.
bool CadDocDGN::SetColorFromIndex(uint32_t& rgb, int index) const {
    const std::optional<uint32_t> color = ColorOfIndex(index);
    if (color)
        rgb = *color;
    return color.has_value();
}

std::unique_ptr<CadEntityDGN> WrapDgnElement(std::shared_ptr<const DgnDesign> design, size_t index) {
    // The type must be read first, because `make` moves `design` into the entity. Only one case
    // runs, so it is moved once.
    const int type = design->elements[index].type;
    const auto make = [&]<class Kind>() -> std::unique_ptr<CadEntityDGN> {
        return std::make_unique<Kind>(std::move(design), index);
    };
    switch (type) {
        case c_dgnCellHeader: return make.operator()<DGN_CellHeader>();
        case c_dgnLine: return make.operator()<DGN_Line>();
        case c_dgnLineString: return make.operator()<DGN_LineString>();
        case c_dgnShape: return make.operator()<DGN_Polygon>();
        case c_dgnTextNode: return make.operator()<DGN_TextNode>();
        case c_dgnCurve: return make.operator()<DGN_Curve>();
        case c_dgnComplexChain:
        case c_dgnComplexShape: return make.operator()<DGN_Complex>();
        case c_dgnEllipse: return make.operator()<DGN_Ellipse>();
        case c_dgnArc: return make.operator()<DGN_Arc>();
        case c_dgnText: return make.operator()<DGN_Text>();
        case c_dgnSplineCurve: return make.operator()<DGN_Spline>();
        case 33: return make.operator()<DGN_Dimension>();
        case c_dgnSharedCellInstance: return make.operator()<DGN_SharedCellInstance>();
        case 36: return make.operator()<DGN_MLine>();
        case c_dgnTag: return make.operator()<DGN_Tag>();
        // Types without a class of their own still become entities with the common attributes. The
        // poles of a spline land here when wrapped alone; `DGN_Spline` reads them from its own
        // element.
        default: return make.operator()<CadEntityDGN>();
    }
}

// CadEntityDGN.

CadEntityDGN::CadEntityDGN(std::shared_ptr<const DgnDesign> design, size_t index)
    : m_design(std::move(design)), m_index(index) {
    // Entity types are the element types shifted by 255, so a line, 3, becomes 258.
    m_type = 255 + Element().type;
}

bool CadEntityDGN::ReadEntity() {
    const DgnElement& element = Element();
    m_levelNumber = element.level;
    m_layerName = Format("{}", element.level);
    m_color = static_cast<int16_t>(element.color);
    m_lineWeight = static_cast<int16_t>(element.weight);
    m_linetype = Format("{}", element.style);
    m_graphicGroup = static_cast<int16_t>(element.graphicGroup);
    if (element.fill)
        m_fillColor = static_cast<int16_t>(*element.fill);
    // Elements keep degrees and entities radians. Cells set their angle in their own `ReadEntity`.
    if (element.type == c_dgnText)
        m_angle = element.rotation * c_radiansPerDegree;
    return true;
}

// The index just after the entity and all it holds. A count read from the file comes first, cut
// off at the end of the list. Without one, a component ends at the next element even if it is a
// header itself, since the flags alone cannot tell its components from those of the element around
// it.
size_t CadEntityDGN::End() const {
    if (const size_t holds = Element().holds; holds > 0)
        return std::min(m_index + 1 + holds, m_design->elements.size());
    // A component of another that holds none of its own; else the components that follow.
    if (Element().complex)
        return m_index + 1;
    size_t end = m_index + 1;
    while (end < m_design->elements.size() && m_design->elements[end].complex)
        ++end;
    return end;
}

bool CadEntityDGN::GetFirstLinkage(LinkageRecord& record) {
    m_nextLinkage = 0;
    return GetNextLinkage(record);
}

// Gives the next link to a known kind of database and skips the others. The record is overwritten
// before its kind is known, so its contents count only when the result is true.
bool CadEntityDGN::GetNextLinkage(LinkageRecord& record) {
    const std::vector<DgnLink>& links = Element().links;
    while (m_nextLinkage < links.size()) {
        const DgnLink& link = links[m_nextLinkage++];
        record = {.linkType = link.type, .entity = link.entity, .link = link.mslink};
        if (link.type == 0) {
            record.kind = "DMRS";
        } else if (const auto database = DatabaseOf(link.type)) {
            record.kind = String(database->second);
            record.second = database->first;
        } else {
            continue;
        }
        // The database's number sits above the low 16 bits of the printed mslink: 4 (ODBC) with
        // mslink 10 prints 262154. The widening to 64 bits comes before the multiplication.
        record.description = Format("{} attribute: id = {}, mslink = {}, ltype = {}", record.kind, record.entity,
                                    static_cast<int64_t>(record.second) * 65536 + record.link, record.linkType);
        return true;
    }
    return false;
}

// Lists what a complex element holds, depth first, each entry with the position in the list of the
// cell or text node around it, or -1 directly under this entity. If a cell holds a line, a cell of
// two lines and another line, the parents are -1, -1, 1, 1, -1. Elements that are no headers give
// an empty list.
std::vector<CadEntity::Component> CadEntityDGN::GetComponents() const {
    const auto isHeader = [&](size_t at) {
        const int type = m_design->elements[at].type;
        return type == c_dgnCellHeader || type == c_dgnTextNode || type == c_dgnComplexChain ||
               type == c_dgnComplexShape;
    };
    std::vector<Component> components;
    if (!isHeader(m_index))
        return components;
    // The cells and text nodes open at each element: where they end, and their place in the list.
    std::vector<std::pair<size_t, int>> open;
    const size_t end = End();
    for (size_t at = m_index + 1; at < end;) {
        // Nested cells can end at the same element, so several may have to be closed at once.
        while (!open.empty() && at >= open.back().first)
            open.pop_back();
        std::unique_ptr<CadEntityDGN> component = WrapDgnElement(m_design, at);
        component->SetDocument(m_document);
        component->ReadEntity();
        const size_t next = std::max(component->End(), at + 1);
        const int type = m_design->elements[at].type;
        components.push_back({std::move(component), open.empty() ? -1 : open.back().second});
        // Cells and text nodes are entered, so that their contents are listed after them. A chain
        // or complex shape stays one entry and its parts are stepped over, since its geometry
        // already joins them.
        if ((type == c_dgnCellHeader || type == c_dgnTextNode) && next > at + 1) {
            open.emplace_back(next, static_cast<int>(components.size()) - 1);
            ++at;
        } else {
            at = next;
        }
    }
    return components;
}

// The points of the element, or of all components of a chain or complex shape joined in file
// order. Arcs and ellipses are sampled; curves give their stored vertices, joined by straight
// lines.
std::vector<Vertex> CadEntityDGN::Outline(const Point3* origin) const {
    std::vector<Vertex> points;
    const auto append = [&](size_t at) {
        const DgnElement& element = m_design->elements[at];
        if (element.type == c_dgnArc || element.type == c_dgnEllipse)
            AppendArc(element, ThreeD(), points);
        else
            AppendVertices(element, ThreeD(), points);
    };
    const int type = Element().type;
    if (type == c_dgnComplexChain || type == c_dgnComplexShape)
        for (size_t at = m_index + 1; at < End(); ++at)
            append(at);
    else
        append(m_index);
    // `origin` is a shift, added once the points are complete. In a 2D design the points have z =
    // 0, so their height is then that of `origin`.
    if (origin)
        for (Vertex& point : points) {
            point.x += origin->x;
            point.y += origin->y;
            point.z += origin->z;
        }
    return points;
}

bool CadEntityDGN::LineOf(std::span<const Vertex> points, Geometry& target) const {
    if (points.size() < 2)
        return false;
    target = Geometry(GeometryType::Polyline, true);
    target.BeginPath();
    for (const Vertex& point : points)
        target.AddVertex(point);
    return true;
}

// The points need not repeat the first at the end, since the ring is closed here. Whether an open
// outline may count as an area is for the caller to decide beforehand. On false, `target` is
// unchanged.
bool CadEntityDGN::AreaOf(std::span<const Vertex> points, Geometry& target) const {
    if (points.size() < 3)
        return false;
    target = Geometry(GeometryType::Polygon, true);
    target.BeginPath();
    for (const Vertex& point : points)
        target.AddVertex(point);
    CloseCadRing(target, 0);
    return true;
}

bool CadEntityDGN::PointAt(const Point3& at, Geometry& target, const Point3* origin) const {
    const Point3 shift = origin ? *origin : Point3{};
    target = Geometry(GeometryType::Point, true);
    target.AddVertex({.x = at.x + shift.x, .y = at.y + shift.y, .z = (ThreeD() ? at.z : 0) + shift.z});
    return true;
}

// The kinds.

bool DGN_Line::GetLineGeometry(Geometry& target, const Point3* origin) {
    return LineOf(Outline(origin), target);
}

// A line whose two ends coincide stands for a point. When their x and y are exactly equal,
// `Outline` keeps one vertex and `LineOf` refuses it, so such an element does not appear as a line
// as well.
bool DGN_Line::GetPointGeometry(Geometry& target, const Point3* origin) {
    const std::vector<Point3>& ends = Element().vertices;
    if (ends.size() != 2 || !CadPointsEqual(ends[0], ends[1]))
        return false;
    return PointAt(ends[0], target, origin);
}

bool DGN_LineString::GetLineGeometry(Geometry& target, const Point3* origin) {
    return LineOf(Outline(origin), target);
}

// A line string is an area only when it returns to its start; it is still given as a line too.
bool DGN_LineString::GetAreaGeometry(Geometry& target, const Point3* origin) {
    const std::vector<Vertex> points = Outline(origin);
    return Closes(points) && AreaOf(points, target);
}

bool DGN_Polygon::GetLineGeometry(Geometry& target, const Point3* origin) {
    return LineOf(Outline(origin), target);
}

// Unlike a line string, a shape is an area by its type, so its closure is not tested.
bool DGN_Polygon::GetAreaGeometry(Geometry& target, const Point3* origin) {
    return AreaOf(Outline(origin), target);
}

bool DGN_Curve::GetLineGeometry(Geometry& target, const Point3* origin) {
    return LineOf(Outline(origin), target);
}

bool DGN_Curve::GetAreaGeometry(Geometry& target, const Point3* origin) {
    const std::vector<Vertex> points = Outline(origin);
    return Closes(points) && AreaOf(points, target);
}

bool DGN_Complex::GetLineGeometry(Geometry& target, const Point3* origin) {
    return LineOf(Outline(origin), target);
}

// The type decides, not the points: a chain whose ends meet remains a line.
bool DGN_Complex::GetAreaGeometry(Geometry& target, const Point3* origin) {
    return Element().type == c_dgnComplexShape && AreaOf(Outline(origin), target);
}

bool DGN_Ellipse::ReadEntity() {
    CadEntityDGN::ReadEntity();
    // The base class handles no quaternion, so the orientation of a 3D ellipse is set here from
    // the stored integers.
    if (const auto& q = Element().quaternion; q && ThreeD())
        SetRotation(q->at(0), q->at(1), q->at(2), q->at(3));
    return true;
}

bool DGN_Ellipse::GetLineGeometry(Geometry& target, const Point3* origin) {
    return LineOf(Outline(origin), target);
}

bool DGN_Ellipse::GetAreaGeometry(Geometry& target, const Point3* origin) {
    return AreaOf(Outline(origin), target);
}

bool DGN_Arc::GetLineGeometry(Geometry& target, const Point3* origin) {
    return LineOf(Outline(origin), target);
}

bool DGN_Text::GetPointGeometry(Geometry& target, const Point3* origin) {
    return PointAt(Element().origin, target, origin);
}

bool DGN_Text::GetTextValues(CadFeatureValues& values) const {
    const DgnElement& element = Element();
    // The value field takes the shortened text; the memo field beside it keeps the whole.
    values[CadFeatureValues::TxtValue] = String(Left(element.text, 254));
    values[CadFeatureValues::TxtMemo] = element.text;
    values[CadFeatureValues::TxtRotate] = element.rotation;
    // A negative height is that of the whole text; the width is that of the whole text when the height is known.
    const double characters = static_cast<double>(std::max<size_t>(CharacterCount(element.text), 1));
    // For "ABCD", a height of -8 becomes 2, and a length multiplier of 3 gives a width of 12. With
    // a height of 0 the width stays 3. An empty text counts as one character, which keeps the
    // division valid.
    double height = element.heightMultiplier;
    if (height < 0)
        height = -height / characters;
    const double width = height > 0 ? characters * element.lengthMultiplier : element.lengthMultiplier;
    values[CadFeatureValues::TxtHt] = height;
    values[CadFeatureValues::TxtWidth] = width;
    values[CadFeatureValues::TxtBoxHt] = height;
    values[CadFeatureValues::TxtBoxWd] = width;
    if (const StringView name = DgnJustificationName(element.justification); !name.empty())
        values[CadFeatureValues::TxtJust] = String(name);
    // A design file of V7 has no vertical texts, and knows its fonts by number.
    values[CadFeatureValues::VertAlign] = String("Horizontal");
    values[CadFeatureValues::VerticalCode] = 0;
    values[CadFeatureValues::TxtFont] = Format("{}", element.font);
    // Nothing in the element gives these values, so they are emptied explicitly and no earlier
    // content of `values` remains in them.
    for (const auto slot : {CadFeatureValues::TxtRefWd, CadFeatureValues::TxtAttach, CadFeatureValues::TxtDir,
                            CadFeatureValues::LnSpace, CadFeatureValues::SpaceFact})
        values[slot] = Variant();
    return true;
}

// The first text inside the node, at any depth, speaks for the whole node: both its values and its
// position come from it. A node without one gives neither.
std::optional<size_t> DGN_TextNode::FirstText() const {
    for (size_t at = m_index + 1; at < End(); ++at)
        if (m_design->elements[at].type == c_dgnText)
            return at;
    return std::nullopt;
}

bool DGN_TextNode::GetTextValues(CadFeatureValues& values) const {
    const std::optional<size_t> text = FirstText();
    // The temporary text needs no `ReadEntity`, because `GetTextValues` works from the element
    // alone.
    return text && DGN_Text(m_design, *text).GetTextValues(values);
}

bool DGN_TextNode::GetPointGeometry(Geometry& target, const Point3* origin) {
    const std::optional<size_t> text = FirstText();
    return text && PointAt(m_design->elements[*text].origin, target, origin);
}

bool DGN_CellHeader::ReadEntity() {
    CadEntityDGN::ReadEntity();
    const DgnElement& cell = Element();
    SetRefName(cell.cellName);
    SetScaleX(cell.xScale);
    SetScaleY(cell.yScale);
    m_angle = cell.rotation * c_radiansPerDegree;
    if (ThreeD())
        m_elevation = cell.origin.z;
    return true;
}

// A cell is a point at its origin unless its components form an area with holes. The area is built
// in full just to find that out, so the two geometries exclude each other.
bool DGN_CellHeader::GetPointGeometry(Geometry& target, const Point3* origin) {
    Geometry area;
    return !GetAreaGeometry(area, origin) && PointAt(Element().origin, target, origin);
}

// Takes a cell as one polygon with holes only if all its direct components are shapes or complex
// shapes that give an area, with at least one solid and one hole among them. Anything else, an
// empty cell included, gives false and leaves `target` alone.
bool DGN_CellHeader::GetAreaGeometry(Geometry& target, const Point3* origin) {
    Geometry polygon(GeometryType::Polygon, true);
    bool solid = false, hole = false;
    for (size_t at = m_index + 1; at < End();) {
        const DgnElement& element = m_design->elements[at];
        const std::unique_ptr<CadEntityDGN> component = WrapDgnElement(m_design, at);
        at = std::max(component->End(), at + 1);
        Geometry ring;
        // `origin` goes to the component, which shifts its own ring; shifting the polygon again
        // would move it twice.
        if ((element.type != c_dgnShape && element.type != c_dgnComplexShape) ||
            !component->GetGeometry(GeometryKind::Area, ring, origin))
            return false;
        (element.hole ? hole : solid) = true;
        polygon.AddPath(ring, 0);
    }
    if (!solid || !hole)
        return false;
    // The hole flags served only for the test above and are not passed on: `OrganizeRings` gets
    // the bare rings in file order.
    OrganizeRings(polygon);
    target = std::move(polygon);
    return true;
}

// Cannot use `Outline`, because the order is in this element while the poles are the vertices of a
// component after it. Only the first element of poles is used; without one there are no points and
// `LineOf` refuses.
bool DGN_Spline::GetLineGeometry(Geometry& target, const Point3* origin) {
    std::vector<Vertex> points;
    for (size_t at = m_index + 1; at < End(); ++at)
        if (m_design->elements[at].type == c_dgnSplinePoles) {
            AppendSpline(m_design->elements[at].vertices, Element().order, ThreeD(), points);
            break;
        }
    if (origin)
        for (Vertex& point : points) {
            point.x += origin->x;
            point.y += origin->y;
            point.z += origin->z;
        }
    return LineOf(points, target);
}

// The closed flag decides, not whether the sampled ends meet, as `AreaOf` closes the ring. The
// points come from the finished line, which already includes the shift by `origin`.
bool DGN_Spline::GetAreaGeometry(Geometry& target, const Point3* origin) {
    Geometry line;
    if (!Element().closed || !GetLineGeometry(line, origin))
        return false;
    std::vector<Vertex> points;
    for (size_t at = 0; at < line.VertexCount(); ++at)
        points.push_back(line.VertexAt(at));
    return AreaOf(points, target);
}

}  // namespace kessaline::cad
