// What the export writes of each feature into a drawing.

#include <cmath>
#include <numbers>

#include "host/data/cad/cad_entity.h"
#include "host/data/cad/cad_feature_class.h"
#include "host/data/cad/dxf.h"
#include "host/data/cad/shown_text.h"
#include "host/data/cad/xdata_text.h"
#include "host/geometry/densify.h"
#include "host/geometry/multipatch.h"

namespace kessaline::cad {

namespace {

// Angles held in radians, such as m_angle and the results of atan2, are multiplied by this where
// an entity takes degrees. AsMText divides by it to get back to radians for its sine and cosine.
constexpr double c_degreesPerRadian = 180 / std::numbers::pi;

/// The bulge of the segment that leaves vertex `at` of a shape: 0 when straight.
double BulgeAt(const Geometry& shape, size_t at) {
    const Curve* curve = shape.CurveAt(at);
    if (!curve)
        return 0;
    // Reads the vertex after `at`, so a caller must not ask for the last vertex of a path;
    // VerticesOf guards that with its range check.
    const Vertex from = shape.VertexAt(at), to = shape.VertexAt(at + 1);
    // Despite its name, `chord` is the square of the chord's length, which saves a root: the final
    // division needs the squared length.
    const double dx = to.x - from.x, dy = to.y - from.y, chord = dx * dx + dy * dy;
    // Start and end coincide, so the curve is a whole circle and no chord exists to divide by.
    // VerticesOf splits such a curve itself and does not use this value.
    if (chord == 0)
        return 1;
    const double mx = (from.x + to.x) / 2, my = (from.y + to.y) / 2;
    // A bulge is twice the height of the arc over its chord, divided by the chord, and positive
    // when the arc runs counter-clockwise. The cross product gives height times chord, hence the
    // squared length below. From (0,0) through (1,-1) to (2,0) it is 2 * 2 / 4 = 1, a
    // counter-clockwise half circle.
    return 2 * ((curve->through.x - mx) * dy - (curve->through.y - my) * dx) / chord;
}

/// The circle through three points, or none when they lie on a line.
std::optional<std::pair<WKSPoint, double>> CircleThrough(WKSPoint a, WKSPoint b, WKSPoint c) {
    // Four times the signed area of the triangle, so it is 0 for points on a line and also when
    // two of the points coincide. A closed curve therefore finds no circle here, and the callers
    // take the middle between its start and its opposite point instead.
    const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    if (std::abs(d) < 1e-300)
        return std::nullopt;
    const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    // The centre is where the perpendicular bisectors meet. For (0,0), (1,1), (2,0), d is -4 and
    // the squared lengths are 0, 2 and 4, which gives the centre (1,0) and the radius 1.
    const WKSPoint center{(a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
                          (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d};
    return std::pair{center, std::hypot(a.x - center.x, a.y - center.y)};
}

/// The vertices of one path as a polyline writes them, with a full circle as two halves.
struct PathVertices {
    std::vector<Vertex> points;
    // Runs parallel to `points`: entry i shapes the segment that leaves point i, so both lists
    // must grow and shrink together.
    std::vector<double> bulges;
    // When set, the repeated last vertex has been dropped and the segment from the last point back
    // to the first is implied.
    bool closed = false;
};

// Turns one path into points and bulges for the polylines, hatches and groups. A path without
// vertices gives empty lists, and callers read the first point unchecked, so they first make sure
// that the path has at least two vertices.
PathVertices VerticesOf(const Geometry& shape, size_t path) {
    PathVertices result;
    const PathRange range = shape.Path(path);
    for (size_t at = range.begin; at < range.end; ++at) {
        const Vertex vertex = shape.VertexAt(at);
        // The last vertex has no segment leaving it within this path. The check keeps BulgeAt from
        // reading a vertex of the next path, and the last point gets bulge 0.
        const double bulge = at + 1 < range.end ? BulgeAt(shape, at) : 0;
        const Vertex next = at + 1 < range.end ? shape.VertexAt(at + 1) : vertex;
        // A polyline cannot hold a circle as one segment, since its bulge is reckoned from a chord
        // and here the chord has no length.
        if (shape.CurveAt(at) && at + 1 < range.end && SamePoint(&vertex, &next)) {
            // A whole circle: out to the opposite point and back, each half of bulge 1.
            const WKSPoint through = shape.CurveAt(at)->through;
            // A circle from (0,0) through (2,0) gives (0,0) and (2,0), both with bulge 1. The
            // closing vertex follows in the next pass and is taken off again below, which leaves a
            // closed polyline of two points.
            result.points.push_back(vertex);
            result.bulges.push_back(1);
            result.points.push_back({through.x, through.y, vertex.z});
            result.bulges.push_back(1);
            continue;
        }
        result.points.push_back(vertex);
        result.bulges.push_back(bulge);
    }
    // Three points are needed before a repeated end counts as a ring; two equal points stay an
    // open path. The dropped bulge is the 0 of the last vertex, so the bulge of the closing
    // segment, held by the point before it, survives.
    if (result.points.size() >= 3 && SamePoint(&result.points.front(), &result.points.back())) {
        result.points.pop_back();
        result.bulges.pop_back();
        result.closed = true;
    }
    return result;
}

/// Any straight or curved segment at all in every part.
bool HasSegments(const Geometry& shape) {
    if (shape.PathCount() == 0)
        return false;
    // One path with fewer than two vertices fails the whole shape. The writers rely on this to
    // read the first vertex of each path without a further check.
    for (size_t path = 0; path < shape.PathCount(); ++path)
        if (shape.Path(path).Size() < 2)
            return false;
    return true;
}

}  // namespace

// Puts the writer's layer, colour, linetype and widths on one entity and, where asked, its
// attributes and extended data. Whatever the entity names is added to the drawing before the
// entity refers to it. Place calls this with `xdata` set; WriteAttributes calls it without, so the
// list is not parsed a second time.
void CadEntityDWG::ApplyProperties(Entity& entity, bool xdata, const Row* row, std::span<const AttributeField> fields) {
    if (!m_drawing)
        return;
    EntityCommon& common = entity.common;
    // An empty name leaves the layer that the entity already has, and likewise for the linetype
    // below.
    if (!m_layerName.empty()) {
        m_drawing->AddLayer(m_layerName);
        common.layer = m_layerName;
    }
    // 0 is BYBLOCK, which a drawing's own entities keep through a round trip; the writer leaves out only 256.
    if (m_color >= 0 && m_color <= 256)
        common.color = m_color;
    if (!m_linetype.empty()) {
        // A drawing never names a linetype that it lacks: an unknown one is made continuous.
        m_drawing->AddLinetype(m_linetype);
        common.linetype = m_linetype;
    }
    common.lineWeight = m_lineWeight;
    common.linetypeScale = m_linetypeScale;
    // Attributes go into a dictionary of their own under the entity's extension dictionary, one
    // Xrecord for each field, keyed by the field's name. Without a row there are no values, and no
    // dictionary is made.
    if (m_writeAttributes && row && !fields.empty()) {
        const Handle dictionary = m_drawing->ExtensionDictionary(common);
        const Handle attributes = m_drawing->AddObject(dictionary, "KAVO_Attributes", Dictionary{}).handle;
        for (const AttributeField& field : fields) {
            // Two long field names can become equal once shortened. The check that follows keeps
            // the record of the first and skips the second.
            const String name = TruncateCadName(field.name);
            if (m_drawing->Entry(attributes, name) || field.source < 0 ||
                field.source >= static_cast<int>(row->values.size()))
                continue;
            const Variant& value = (*row)[field.source];
            // A value equal to the field's default gets no record, so an absent record can stand
            // for the default.
            if (!field.defaultValue.IsNull() && value == field.defaultValue)
                continue;
            // Stays empty for a field type that has no case below; such a field leaves no record.
            std::optional<TaggedValue> item;
            // The group code tells a reader the type of the value: 70 is a 16-bit integer, 90 a
            // 32-bit one, 40 a floating-point number and 1 a text. The integers are narrowed to
            // the width that their code allows, and a value that gives no number is written as 0.
            switch (field.type) {
                case FieldType::SmallInteger:
                    item = TaggedValue{70, int64_t{static_cast<int16_t>(value.ToInteger().value_or(0))}};
                    break;
                case FieldType::Integer:
                case FieldType::Oid:
                    item = TaggedValue{90, int64_t{static_cast<int32_t>(value.ToInteger().value_or(0))}};
                    break;
                case FieldType::Single:
                case FieldType::Double: item = TaggedValue{40, value.ToDouble().value_or(0)}; break;
                case FieldType::Text:
                case FieldType::Date: item = TaggedValue{1, String(Left(value.ToText(), 2049))}; break;
                default: break;
            }
            if (item)
                m_drawing->AddObject(attributes, name, Xrecord{{*item}});
        }
    }
    if (xdata && !m_xdataList.empty()) {
        // The list is taken whole or not at all: if it does not parse, the entity is still
        // written, without extended data, and m_xdataRefused records it.
        if (const auto parsed = ParseXDataList(m_xdataList)) {
            // Extended data must name an application that the drawing has registered, so each one
            // is added before the data is set on the entity.
            for (const XData& application : *parsed)
                m_drawing->AddAppId(application.application);
            common.xdata = *parsed;
        } else {
            m_xdataRefused = true;
        }
    }
}

// Adds the attributes of a row to the entity written last. Place leaves its handles in m_written,
// so Place must have succeeded before. If the feature became several entities, the last of them
// alone gets these attributes.
void CadEntityDWG::WriteAttributes(const Row* row, std::span<const AttributeField> fields) {
    if (!m_drawing || m_written.empty())
        return;
    // The entity is found again by its handle in the block it was placed in. ApplyProperties also
    // sets layer, colour and the other properties anew, from the values that the writer holds now.
    for (Entity& entity : m_drawing->blocks[m_space].entities)
        if (entity.common.handle == m_written.back())
            ApplyProperties(entity, false, row, fields);
}

// The common end of the writers: each WriteFeature builds its entities first and hands them over
// in one list, so a shape that it refuses halfway leaves no entity behind. An empty list counts as
// a failure.
bool CadEntityDWG::Place(std::vector<EntityData> entities, const Row* row, std::span<const AttributeField> fields) {
    // Cleared before the early return, so a call that places nothing does not leave the handles of
    // an earlier feature for WriteAttributes or DWG_Group to pick up.
    m_written.clear();
    if (!m_drawing || entities.empty())
        return false;
    for (EntityData& data : entities) {
        Entity entity{.data = std::move(data)};
        // Thickness and extrusion are set on every entity here, before it is added; the other
        // common properties follow in ApplyProperties.
        entity.common.thickness = m_thickness;
        entity.common.extrusion = m_extrusion;
        Entity& placed = m_drawing->Add(m_drawing->blocks[m_space], std::move(entity));
        // Taken from the entity that Add returns, since the one moved into it has not been given
        // its place in the drawing.
        const Handle handle = placed.common.handle;
        m_written.push_back(handle);
        // The properties may add records and objects, but no entity, so `placed` stays.
        ApplyProperties(placed, true, row, fields);
    }
    return true;
}

// Writes one LINE for each segment: a path of four vertices gives three. Points have no segments
// and are refused, and so is a shape in which some path is shorter than two vertices.
bool DWG_Line::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                            std::span<const AttributeField> fields) {
    if (!HasSegments(shape) || shape.Type() == GeometryType::Point || shape.Type() == GeometryType::Multipoint)
        return false;
    std::vector<EntityData> lines;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        // Stops one before the end of the path, so no line joins the last vertex of one path to
        // the first of the next.
        for (size_t at = range.begin; at + 1 < range.end; ++at) {
            const Vertex from = shape.VertexAt(at), to = shape.VertexAt(at + 1);
            lines.push_back(Line{{from.x, from.y, PointZ(from)}, {to.x, to.y, PointZ(to)}});
        }
    }
    return Place(std::move(lines), row, fields);
}

// Writes a POINT for every vertex of a point or multipoint, and for a line or polygon a single one
// at its first vertex.
bool DWG_Point::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                             std::span<const AttributeField> fields) {
    if (shape.IsEmpty())
        return false;
    std::vector<EntityData> points;
    // Where the feature is: its scale does not move it.
    const size_t count =
        shape.Type() == GeometryType::Point || shape.Type() == GeometryType::Multipoint ? shape.VertexCount() : 1;
    for (size_t at = 0; at < count; ++at) {
        const Vertex vertex = shape.VertexAt(at);
        points.push_back(PointEntity{{vertex.x, vertex.y, PointZ(vertex)}, m_angle * c_degreesPerRadian});
    }
    return Place(std::move(points), row, fields);
}

// Writes circles by three routes: around each vertex of a point shape with m_width as the radius,
// from a path that is one curved segment, or from the extent of any longer path.
bool DWG_Circle::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                              std::span<const AttributeField> fields) {
    std::vector<EntityData> circles;
    if (shape.Type() == GeometryType::Point || shape.Type() == GeometryType::Multipoint) {
        // For points the width is the only source of a radius, so without a positive one there is
        // nothing to draw.
        if (m_width <= 0)
            return false;
        for (size_t at = 0; at < shape.VertexCount(); ++at) {
            const Vertex vertex = shape.VertexAt(at);
            circles.push_back(Circle{{vertex.x, vertex.y, PointZ(vertex)}, m_width});
        }
        return Place(std::move(circles), row, fields);
    }
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        const Curve* curve = range.Size() >= 2 ? shape.CurveAt(range.begin) : nullptr;
        const Vertex start = shape.VertexAt(range.begin);
        if (curve && range.Size() == 2) {
            const Vertex end = shape.VertexAt(range.begin + 1);
            // For a closed curve the through point lies opposite the start, so the centre is
            // halfway between them. Otherwise it is the centre of the circle that the arc lies on.
            // Three points on a line fall back to the start itself, which gives radius 0 and is
            // refused by the check after the loop.
            const WKSPoint center =
                SamePoint(&start, &end)
                    ? (start.XY() + curve->through) * 0.5
                    : CircleThrough(start.XY(), curve->through, end.XY()).value_or(std::pair{start.XY(), 0.0}).first;
            circles.push_back(
                Circle{{center.x, center.y, PointZ(start)}, std::hypot(start.x - center.x, start.y - center.y)});
            continue;
        }
        // Any other ring: the circle of its extent.
        if (range.Size() < 3)
            return false;
        Geometry part = shape.EmptyLike(GeometryType::Polyline);
        part.AddPath(shape, path);
        // The centre is the middle of the extent and the radius half of its longer side: an extent
        // of 10 by 6 gives radius 5. The path is copied into a shape of its own so that other
        // paths do not widen the extent.
        const WKSEnvelope extent = part.Envelope();
        circles.push_back(Circle{{(extent.xMin + extent.xMax) / 2, (extent.yMin + extent.yMax) / 2, PointZ(start)},
                                 std::max(extent.xMax - extent.xMin, extent.yMax - extent.yMin) / 2});
    }
    // One circle without a positive radius refuses the whole feature before anything is placed.
    // The negated comparison also catches a radius that is not a number.
    for (const EntityData& circle : circles)
        if (!(std::get<Circle>(circle).radius > 0))
            return false;
    return Place(std::move(circles), row, fields);
}

// Writes one ARC for each curved segment. A single straight segment refuses the feature, as does a
// curve whose three points lie on a line while its ends differ.
bool DWG_Arc::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                           std::span<const AttributeField> fields) {
    std::vector<EntityData> arcs;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        for (size_t at = range.begin; at + 1 < range.end; ++at) {
            const Curve* curve = shape.CurveAt(at);
            if (!curve)
                return false;
            const Vertex from = shape.VertexAt(at), to = shape.VertexAt(at + 1);
            const auto circle = CircleThrough(from.XY(), curve->through, to.XY());
            if (!circle && !SamePoint(&from, &to))
                return false;
            // No circle here means a closed curve, since the check above has returned for the
            // others; its centre is halfway between the start and the opposite point.
            const WKSPoint center = circle ? circle->first : (from.XY() + curve->through) * 0.5;
            const double radius = std::hypot(from.x - center.x, from.y - center.y);
            double start = std::atan2(from.y - center.y, from.x - center.x) * c_degreesPerRadian;
            double end = std::atan2(to.y - center.y, to.x - center.x) * c_degreesPerRadian;
            // Arcs of drawings run counter-clockwise: a clockwise one is written from its end.
            const double turn =
                (curve->through.x - from.x) * (to.y - from.y) - (curve->through.y - from.y) * (to.x - from.x);
            // A quarter circle from (0,1) to (1,0) bulging outwards runs clockwise: its angles are
            // 90 and 0, `turn` is negative, and the swap writes it as 0 to 90. Unswapped, it would
            // be drawn as the other three quarters.
            if (turn < 0 && !SamePoint(&from, &to))
                std::swap(start, end);
            // Both angles are equal for a closed curve, so the end is set a full turn on;
            // otherwise the arc would have no sweep.
            if (SamePoint(&from, &to))
                end = start + 360;
            arcs.push_back(Arc{{center.x, center.y, PointZ(from)}, radius, start, end});
        }
    }
    return Place(std::move(arcs), row, fields);
}

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 Times(const Matrix3& a, const Matrix3& b) {
    Matrix3 product{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                product[i][j] += a[i][k] * b[k][j];
    return product;
}

double Determinant(const Matrix3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The inverse by cofactors: element (i, j) comes from the minor without row j and column i, which
// includes the transposition. None when the determinant is practically 0 or not a number.
std::optional<Matrix3> Inverse(const Matrix3& m) {
    const double det = Determinant(m);
    if (!(std::abs(det) > 1e-300))
        return std::nullopt;
    Matrix3 inverse{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the next two rows and columns in cyclic order builds the alternating sign
            // into the minor, so no factor of -1 is needed.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inverse[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    return inverse;
}

/// The real roots of x³ + b x² + c x + d, each polished by Newton's method.
std::vector<double> CubicRoots(double b, double c, double d) {
    // Shifting x by b / 3 removes the square term and leaves y³ + p y + q; `shift` is added back
    // to each root.
    const double p = c - b * b / 3, q = 2 * b * b * b / 27 - b * c / 3 + d, shift = -b / 3;
    std::vector<double> roots;
    // Positive means one real root, found with cube roots. Otherwise all three are real, with
    // repeated ones counted, and come from the cosine form.
    const double discriminant = q * q / 4 + p * p * p / 27;
    if (discriminant > 0) {
        const double root = std::sqrt(discriminant);
        roots.push_back(std::cbrt(-q / 2 + root) + std::cbrt(-q / 2 - root) + shift);
    } else {
        const double radius = std::sqrt(std::max(-p / 3, 0.0));
        // The clamp keeps rounding from pushing the argument outside what acos accepts, and a
        // radius of 0 means a triple root at `shift`. For x³ - 6x² + 11x - 6, p is -1, q is 0 and
        // the angle is a quarter turn, which gives the roots 3, 2 and 1.
        const double angle = radius > 0 ? std::acos(std::clamp(-q / (2 * radius * radius * radius), -1.0, 1.0)) : 0;
        for (int k = 0; k < 3; ++k)
            roots.push_back(2 * radius * std::cos((angle - 2 * std::numbers::pi * k) / 3) + shift);
    }
    for (double& x : roots) {
        for (int step = 0; step < 4; ++step) {
            // The derivative of the cubic. It is 0 at a repeated root, where a Newton step would
            // divide by 0, so the root is then left as it stands.
            const double slope = (3 * x + 2 * b) * x + c;
            if (slope == 0)
                break;
            x -= (((x + b) * x + c) * x + d) / slope;
        }
    }
    return roots;
}

/// The direction that `m` - `value` I takes to nothing: the longest cross product of two of its rows.
std::array<double, 3> NullDirection(Matrix3 m, double value) {
    for (int i = 0; i < 3; ++i)
        m[i][i] -= value;
    std::array<double, 3> best{};
    // Starts below 0 so that the first product is taken even when it has no length. A result of
    // all zeros is passed over by EllipseThrough, whose test for an ellipse it fails.
    double longest = -1;
    for (int i = 0; i < 3; ++i) {
        const auto& a = m[i];
        const auto& b = m[(i + 1) % 3];
        const std::array<double, 3> cross{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                          a[0] * b[1] - a[1] * b[0]};
        if (const double length = std::hypot(cross[0], cross[1], cross[2]); length > longest) {
            longest = length;
            best = cross;
        }
    }
    return best;
}

/// The ellipse on which every vertex of `path` lies, from its first vertex to its last, counter-clockwise as drawings
/// run; none where they lie on none, or are too few to tell. The conic is fitted by least squares with the constraint
/// that makes it an ellipse, then every vertex is held to it.
std::optional<Ellipse> EllipseThrough(std::span<const Vertex> path) {
    // Five points fix a conic, and six in pairs about a point fix one about it: fewer than eight tell too little.
    constexpr size_t c_fewest = 8;
    // A closed path repeats its first vertex at the end. That copy is left out of the fit, where
    // it would count twice and shift the mean, but not out of the later check of the path.
    const bool closed = path.size() > 1 && SamePoint(&path.front(), &path.back());
    const std::span<const Vertex> distinct = closed ? path.first(path.size() - 1) : path;
    if (distinct.size() < c_fewest)
        return std::nullopt;
    double mx = 0, my = 0;
    for (const Vertex& vertex : distinct) {
        mx += vertex.x;
        my += vertex.y;
    }
    mx /= static_cast<double>(distinct.size());
    my /= static_cast<double>(distinct.size());
    // The largest offset from the mean. Dividing by it puts u and v between -1 and 1, so their
    // fourth powers in the sums stay comparable with the constant term even for large map
    // coordinates. It is 0 when all vertices coincide.
    double scale = 0;
    for (const Vertex& vertex : distinct)
        scale = std::max({scale, std::abs(vertex.x - mx), std::abs(vertex.y - my)});
    if (!(scale > 0))
        return std::nullopt;

    // Sums of products for the conic a u² + b uv + c v² + d u + e v + f: s1 among the three
    // quadratic terms, s3 among the linear ones, s2 between the two groups.
    Matrix3 s1{}, s2{}, s3{};
    for (const Vertex& vertex : distinct) {
        const double u = (vertex.x - mx) / scale, v = (vertex.y - my) / scale;
        const std::array<double, 3> quadratic{u * u, u * v, v * v}, linear{u, v, 1};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                s1[i][j] += quadratic[i] * quadratic[j];
                s2[i][j] += quadratic[i] * linear[j];
                s3[i][j] += linear[i] * linear[j];
            }
    }
    // Has no inverse when the vertices lie on one line, which is no ellipse.
    const std::optional<Matrix3> s3Inverse = Inverse(s3);
    if (!s3Inverse)
        return std::nullopt;
    Matrix3 s2Transposed{};
    // The transpose is stored negated, so `t` below gives the best d, e and f straight from a, b
    // and c. That leaves a problem of three unknowns in place of six.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s2Transposed[i][j] = -s2[j][i];
    const Matrix3 t = Times(*s3Inverse, s2Transposed);
    // The reduced matrix s1 + s2 t: the squared error of the fit as a function of a, b and c
    // alone.
    Matrix3 m = Times(s2, t);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] += s1[i][j];
    // The constraint 4ac - b² = 1, inverted and applied.
    const Matrix3 constrained{{{m[2][0] / 2, m[2][1] / 2, m[2][2] / 2},
                               {-m[1][0], -m[1][1], -m[1][2]},
                               {m[0][0] / 2, m[0][1] / 2, m[0][2] / 2}}};
    // The trace, the sum of the principal minors and the determinant are the coefficients of the
    // characteristic polynomial, whose roots are the eigenvalues: x³ - trace x² + minors x - det.
    const double trace = constrained[0][0] + constrained[1][1] + constrained[2][2];
    double minors = 0;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        minors += constrained[i][i] * constrained[j][j] - constrained[i][j] * constrained[j][i];
    }
    const double det = Determinant(constrained);
    std::optional<std::array<double, 6>> conic;
    for (const double value : CubicRoots(-trace, minors, -det)) {
        const std::array<double, 3> q = NullDirection(constrained, value);
        // A conic is an ellipse when 4ac - b² is positive. Eigenvectors that describe a parabola
        // or a hyperbola are passed over, and the first one that passes is taken.
        if (4 * q[0] * q[2] - q[1] * q[1] <= 0)
            continue;
        conic = {q[0],
                 q[1],
                 q[2],
                 t[0][0] * q[0] + t[0][1] * q[1] + t[0][2] * q[2],
                 t[1][0] * q[0] + t[1][1] * q[1] + t[1][2] * q[2],
                 t[2][0] * q[0] + t[2][1] * q[1] + t[2][2] * q[2]};
        break;
    }
    if (!conic)
        return std::nullopt;
    auto [a, b, c, d, e, f] = *conic;
    const double denominator = 4 * a * c - b * b;
    // The centre is where both derivatives of the conic vanish, still in the scaled coordinates.
    const double u0 = (b * e - 2 * c * d) / denominator, v0 = (b * d - 2 * a * e) / denominator;
    double atCenter = f + (d * u0 + e * v0) / 2;
    // An eigenvector has no fixed sign, so the conic may come out negated. It is turned so that
    // its value at the centre is negative, which makes both eigenvalues of an ellipse positive.
    // The terms d, e and f are not read again and stay as they are.
    if (atCenter > 0) {
        a = -a, b = -b, c = -c, atCenter = -atCenter;
    }
    // The axes: the eigenvectors of the quadratic form, the major one that of the smaller value.
    const double mean = (a + c) / 2, spread = std::hypot((a - c) / 2, b / 2);
    const double small = mean - spread, large = mean + spread;
    if (!(small > 0) || !(atCenter < 0))
        return std::nullopt;
    // A half axis is the root of the negated centre value over the eigenvalue, scaled back to
    // drawing units. For u² / 4 + v² - 1 the eigenvalues are 0.25 and 1, and the half axes 2 and
    // 1.
    const double major = std::sqrt(-atCenter / small) * scale, minor = std::sqrt(-atCenter / large) * scale;
    // Half of the atan2 is the direction of the larger eigenvalue, which is the minor axis; the
    // added quarter turn gives the major one.
    const double angle = 0.5 * std::atan2(b, a - c) + std::numbers::pi / 2;
    const WKSPoint axis{std::cos(angle), std::sin(angle)}, across{-axis.y, axis.x};
    const WKSPoint center{mx + u0 * scale, my + v0 * scale};

    // The parameter of an ellipse is not the angle seen from its centre: each offset is divided by
    // its own half axis first, so that major * cos and minor * sin of the result lead back to the
    // vertex.
    const auto parameterOf = [&](const Vertex& vertex) {
        const double x = vertex.x - center.x, y = vertex.y - center.y;
        return std::atan2((x * across.x + y * across.y) / minor, (x * axis.x + y * axis.y) / major);
    };
    // Relative to the size of the ellipse, so the same shape passes or fails alike at any scale.
    const double tolerance = 1e-7 * major;
    double turned = 0, previous = parameterOf(distinct.front());
    // The fit alone returns some ellipse for many sets of points, so each vertex is compared with
    // the point of the ellipse at its own parameter. The same pass adds up the signed steps, whose
    // sum tells the direction of the path.
    for (const Vertex& vertex : path) {
        const double x = vertex.x - center.x, y = vertex.y - center.y;
        const double along = x * axis.x + y * axis.y, off = x * across.x + y * across.y;
        const double t = std::atan2(off / minor, along / major);
        if (std::hypot(along - major * std::cos(t), off - minor * std::sin(t)) > tolerance)
            return std::nullopt;
        // The remainder takes the shorter way across the jump at half a turn: from 3.1 to -3.1 the
        // difference is -6.2, but the step counted is about 0.08.
        turned += std::remainder(t - previous, 2 * std::numbers::pi);
        previous = t;
    }
    // The centre gets height 0 because the fit sees x and y alone; DWG_Ellipse sets the height
    // afterwards. A closed path returns with the parameters that an Ellipse starts with.
    Ellipse ellipse{{center.x, center.y, 0}, {axis.x * major, axis.y * major, 0}, minor / major};
    if (closed)
        return ellipse;
    const double first = parameterOf(path.front()), last = parameterOf(path.back());
    // A clockwise path is written from its last vertex, so that the arc between the parameters
    // still runs counter-clockwise.
    ellipse.startParameter = turned >= 0 ? first : last;
    ellipse.endParameter = turned >= 0 ? last : first;
    // Brings the start to 0 or more, then the end above it. A start of -0.5 and an end of 1 become
    // about 5.78 and 7.28, the same arc through the zero direction.
    if (ellipse.startParameter < 0)
        ellipse.startParameter += 2 * std::numbers::pi;
    while (ellipse.endParameter <= ellipse.startParameter)
        ellipse.endParameter += 2 * std::numbers::pi;
    return ellipse;
}

}  // namespace

// Tries each path as an ellipse first; failing that, an open path becomes a polyline and a ring
// the ellipse of its extent. One feature may thus place entities of two kinds.
bool DWG_Ellipse::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                               std::span<const AttributeField> fields) {
    std::vector<EntityData> ellipses;
    // Curves are turned into runs of straight segments, since the fit works from vertices and
    // needs at least eight of them.
    const Geometry straight = Linearize(shape);
    for (size_t path = 0; path < straight.PathCount(); ++path) {
        const PathRange range = straight.Path(path);
        std::vector<Vertex> vertices;
        for (size_t at = range.begin; at < range.end; ++at)
            vertices.push_back(straight.VertexAt(at));
        if (std::optional<Ellipse> ellipse = EllipseThrough(vertices)) {
            ellipse->center.z = PointZ(vertices.front());
            ellipses.push_back(*ellipse);
            continue;
        }
        if (vertices.size() < 2)
            return false;
        const bool closed = vertices.size() >= 3 && SamePoint(&vertices.front(), &vertices.back());
        if (!closed) {
            // An arc that lies on no ellipse is written as the line that it is.
            LwPolyline line{.elevation = PointZ(vertices.front())};
            for (const Vertex& vertex : vertices)
                line.vertices.push_back({.x = vertex.x, .y = vertex.y});
            ellipses.push_back(std::move(line));
            continue;
        }
        // Any other ring: the ellipse that fills its extent.
        Geometry part = shape.EmptyLike(GeometryType::Polyline);
        part.AddPath(straight, path);
        const WKSEnvelope extent = part.Envelope();
        const double width = extent.xMax - extent.xMin, height = extent.yMax - extent.yMin;
        if (!(width > 0 && height > 0))
            return false;
        // The second number of an ellipse is the ratio of the minor axis to the major, at most 1,
        // so the longer side has to give the axis. An extent 4 wide and 10 high gives the axis (0,
        // 5) and the ratio 0.4.
        const bool wide = width >= height;
        ellipses.push_back(
            Ellipse{{(extent.xMin + extent.xMax) / 2, (extent.yMin + extent.yMax) / 2, PointZ(vertices.front())},
                    wide ? Point3{width / 2, 0, 0} : Point3{0, height / 2, 0},
                    wide ? height / width : width / height});
    }
    return Place(std::move(ellipses), row, fields);
}

bool DWG_Spline::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                              std::span<const AttributeField> fields) {
    // Through every vertex: of degree 1, with the vertices as its control and fit points.
    const Geometry straight = Linearize(shape);
    std::vector<EntityData> splines;
    for (size_t path = 0; path < straight.PathCount(); ++path) {
        const PathRange range = straight.Path(path);
        if (range.Size() < 2)
            return false;
        Spline spline{.flags = 8, .degree = 1};
        for (size_t at = range.begin; at < range.end; ++at) {
            const Vertex vertex = straight.VertexAt(at);
            spline.controlPoints.push_back({vertex.x, vertex.y, PointZ(vertex)});
        }
        // A spline needs as many knots as control points plus its degree plus 1. The first and the
        // last are doubled so that the curve begins and ends on its end points: three points give
        // 0, 0, 1, 2, 2.
        spline.knots.push_back(0);
        for (size_t at = 0; at < spline.controlPoints.size(); ++at)
            spline.knots.push_back(static_cast<double>(at));
        spline.knots.push_back(static_cast<double>(spline.controlPoints.size() - 1));
        splines.push_back(std::move(spline));
    }
    return Place(std::move(splines), row, fields);
}

namespace {

/// One polyline per path, made by `make` of the path's vertices; none for a negative width.
template <class Make>
std::optional<std::vector<EntityData>> PolylinesOf(const Geometry& shape, double width, Make&& make) {
    if (!HasSegments(shape) || width < 0 || std::isnan(width))
        return std::nullopt;
    std::vector<EntityData> polylines;
    for (size_t path = 0; path < shape.PathCount(); ++path)
        polylines.push_back(make(VerticesOf(shape, path)));
    return polylines;
}

}  // namespace

bool DWG_Polyline::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                                std::span<const AttributeField> fields) {
    // The elevation comes from the first vertex and holds for the whole polyline, whose vertices
    // carry x and y alone.
    auto polylines = PolylinesOf(shape, m_width, [this](const PathVertices& vertices) {
        LwPolyline polyline{
            .closed = vertices.closed, .elevation = PointZ(vertices.points.front()), .constantWidth = m_width};
        polyline.vertices.reserve(vertices.points.size());
        for (size_t at = 0; at < vertices.points.size(); ++at)
            polyline.vertices.push_back(
                {.x = vertices.points[at].x, .y = vertices.points[at].y, .bulge = vertices.bulges[at]});
        return polyline;
    });
    // Place is reached only if there are polylines to move out; a refused shape ends here as
    // false.
    return polylines && Place(std::move(*polylines), row, fields);
}

bool DWG_2dPolyline::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                                  std::span<const AttributeField> fields) {
    auto polylines = PolylinesOf(shape, m_width, [this](const PathVertices& vertices) {
        Polyline2d polyline;
        // Flag 1 marks the polyline as closed, which replaces the repeated last vertex that
        // VerticesOf has dropped.
        polyline.flags = vertices.closed ? 1 : 0;
        polyline.elevation = PointZ(vertices.points.front());
        polyline.startWidth = polyline.endWidth = m_width;
        // Each vertex takes the elevation of the polyline as its height, not its own, and repeats
        // the width at both ends of its segment.
        for (size_t at = 0; at < vertices.points.size(); ++at)
            polyline.vertices.push_back({.position = {vertices.points[at].x, vertices.points[at].y, polyline.elevation},
                                         .startWidth = m_width,
                                         .endWidth = m_width,
                                         .bulge = vertices.bulges[at]});
        return polyline;
    });
    return polylines && Place(std::move(*polylines), row, fields);
}

bool DWG_Hatch::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                             std::span<const AttributeField> fields) {
    if (shape.Type() != GeometryType::Polygon || !HasSegments(shape))
        return false;
    // Filled as a polygon is: a hatch for each part, its outer ring and its holes each a boundary of their own. GDAL
    // takes a hatch's first boundary as the outside and every other as a hole, so no hatch holds two parts, but for
    // a feature read from a hatch of several, which goes back as the one hatch that it was, its outer boundaries
    // marked external.
    // The pattern that the RefName of a feature read from a hatch names is kept, at the pattern's own scale and angle.
    const String pattern(Trim(m_refName));
    const bool patterned =
        m_oneHatch && !pattern.empty() && !EqualsNoCase(pattern, "SOLID") && IsAllowedCadName(pattern);
    // Set when a feature read from a hatch names neither SOLID nor a usable pattern, an empty name
    // included, and so goes out as a solid fill. It is assigned anew for every polygon that gets
    // this far.
    m_filledForWantOfPattern = m_oneHatch && !patterned && !EqualsNoCase(pattern, "SOLID");
    std::vector<EntityData> parts;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const bool outer = shape.IsExteriorRing(path);
        // An outer ring opens a new hatch and the holes after it join that one. Outer, hole, outer
        // gives two hatches with two loops and one, or with m_oneHatch a single hatch of three.
        // The test for an empty list gives even a leading hole a hatch to join.
        if ((outer && !m_oneHatch) || parts.empty()) {
            Hatch& hatch =
                std::get<Hatch>(parts.emplace_back(Hatch{.elevation = PointZ(shape.VertexAt(shape.Path(path).begin))}));
            if (patterned) {
                hatch.pattern = pattern;
                hatch.solid = false;
            }
        }
        // Loops take the same points and bulges as polylines, so arcs in a boundary remain arcs
        // and a whole circle becomes two halves.
        const PathVertices vertices = VerticesOf(shape, path);
        HatchLoop loop{.flags = outer ? HatchLoop::c_external | HatchLoop::c_polyline
                                      : HatchLoop::c_polyline | HatchLoop::c_outermost};
        for (size_t at = 0; at < vertices.points.size(); ++at)
            loop.vertices.push_back(
                {.x = vertices.points[at].x, .y = vertices.points[at].y, .bulge = vertices.bulges[at]});
        // The current hatch is looked up again at the back of the list, since a reference kept
        // from an earlier ring could dangle once the list grows.
        std::get<Hatch>(parts.back()).loops.push_back(std::move(loop));
    }
    return Place(std::move(parts), row, fields);
}

bool DWG_3dPolyline::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                                  std::span<const AttributeField> fields) {
    if (!HasSegments(shape))
        return false;
    // The vertices of this polyline are given a position and no bulge, so curves become short
    // straight segments beforehand.
    const Geometry straight = Linearize(shape);
    std::vector<EntityData> polylines;
    for (size_t path = 0; path < straight.PathCount(); ++path) {
        const PathRange range = straight.Path(path);
        Polyline3d polyline;
        for (size_t at = range.begin; at < range.end; ++at) {
            const Vertex vertex = straight.VertexAt(at);
            polyline.vertices.push_back({.position = {vertex.x, vertex.y, PointZ(vertex)}});
        }
        // The positions compared include the height, so a path that ends above its start, as one
        // turn of a helix does, stays open. Flag 1 closes the others in place of the repeated
        // vertex.
        if (polyline.vertices.size() >= 3 &&
            CadPointsEqual(polyline.vertices.front().position, polyline.vertices.back().position)) {
            polyline.vertices.pop_back();
            polyline.flags = 1;
        }
        polylines.push_back(std::move(polyline));
    }
    return Place(std::move(polylines), row, fields);
}

namespace {

/// The triangles of a ring in space that encloses an area, by the corners that they cut off it in turn, seen along
/// the axis that it faces most; none when it encloses none.
std::vector<std::array<size_t, 3>> Ears(std::span<const Point3> ring) {
    // The normal by Newell's sums over all edges; its length is twice the area. It needs no choice
    // of three corners, so a ring that is not quite flat or that has corners in line still gives
    // one.
    Point3 normal;
    for (size_t at = 0; at < ring.size(); ++at) {
        const Point3 &a = ring[at], &b = ring[(at + 1) % ring.size()];
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
    }
    const double ax = std::abs(normal.x), ay = std::abs(normal.y), az = std::abs(normal.z);
    // Drops the axis that the ring faces most, which keeps the flattened ring as large as it can
    // be. The remaining two are taken in cyclic order, so the sign of `facing` tells the winding
    // in that plane; the ties here and in `facing` must be settled alike.
    const auto plan = [&](const Point3& point) {
        return az >= ax && az >= ay ? WKSPoint{point.x, point.y}
               : ax >= ay           ? WKSPoint{point.y, point.z}
                                    : WKSPoint{point.z, point.x};
    };
    const double facing = az >= ax && az >= ay ? normal.z : ax >= ay ? normal.x : normal.y;
    std::vector<std::array<size_t, 3>> ears;
    if (facing == 0)
        return ears;
    // Multiplies every cross product, so a corner that bends outwards is positive whichever way
    // the ring winds.
    const double turn = facing > 0 ? 1 : -1;
    const auto cross = [&](size_t a, size_t b, size_t c) {
        const WKSPoint p = plan(ring[a]), q = plan(ring[b]), r = plan(ring[c]);
        return turn * ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
    };
    std::vector<size_t> left(ring.size());
    for (size_t at = 0; at < left.size(); ++at)
        left[at] = at;
    // Each round cuts off one corner, so a ring of five corners gives three triangles.
    while (left.size() > 3) {
        bool cut = false;
        for (size_t at = 0; at < left.size() && !cut; ++at) {
            const size_t a = left[(at + left.size() - 1) % left.size()], b = left[at], c = left[(at + 1) % left.size()];
            // A corner that bends inwards or lies flat on a line cuts off no triangle inside the
            // ring.
            if (cross(a, b, c) <= 0)
                continue;
            // A corner may be cut only if no other remaining corner lies inside its triangle or on
            // its border; otherwise the cut would run across the ring.
            cut = std::ranges::none_of(left, [&](size_t other) {
                return other != a && other != b && other != c && cross(a, b, other) >= 0 && cross(b, c, other) >= 0 &&
                       cross(c, a, other) >= 0;
            });
            if (cut) {
                ears.push_back({a, b, c});
                left.erase(left.begin() + static_cast<ptrdiff_t>(at));
            }
        }
        // No corner can be cut, as may happen when a ring crosses itself. The triangles found so
        // far are given up too, so the caller never gets part of a face.
        if (!cut)
            return {};
    }
    ears.push_back({left[0], left[1], left[2]});
    return ears;
}

}  // namespace

// Writes each face of a multipatch as one or more faces of at most four corners. A face with more
// than one ring refuses the whole feature, while one that encloses no area can be left out without
// stopping the rest.
bool DWG_Face::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                            std::span<const AttributeField> fields) {
    if (shape.Type() != GeometryType::Multipatch)
        return false;
    std::vector<EntityData> faces;
    for (const Geometry& face : Faces(shape)) {
        if (face.PathCount() != 1)
            return false;
        std::vector<Point3> ring;
        for (size_t at = 0; at < face.VertexCount(); ++at) {
            // The corners keep their own heights, which are what the face is made of.
            const Vertex vertex = face.VertexAt(at);
            const Point3 corner{vertex.x, vertex.y, std::isnan(vertex.z) ? PointZ(vertex) : vertex.z};
            // Corners repeated in a row, and the closing one below, are dropped so that the count
            // tells triangles, quadrilaterals and longer rings apart.
            if (ring.empty() || !CadPointsEqual(corner, ring.back()))
                ring.push_back(corner);
        }
        if (ring.size() > 1 && CadPointsEqual(ring.front(), ring.back()))
            ring.pop_back();
        if (ring.size() < 3)
            continue;
        if (ring.size() <= 4) {
            Face written;
            // The entity has four corners, and a triangle repeats its third: the indices are 0, 1,
            // 2, 2.
            for (size_t at = 0; at < 4; ++at)
                written.corners[at] = ring[std::min(at, ring.size() - 1)];
            faces.push_back(written);
            continue;
        }
        // More than four corners do not fit one entity, so the ring is cut into triangles, each
        // again with its last corner doubled. If it cannot be cut, this face is skipped.
        const std::vector<std::array<size_t, 3>> ears = Ears(ring);
        if (ears.empty())
            continue;
        for (const auto& [a, b, c] : ears)
            faces.push_back(Face{{.corners = {ring[a], ring[b], ring[c], ring[c]}}});
    }
    return Place(std::move(faces), row, fields);
}

bool DWG_MLine::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                             std::span<const AttributeField> fields) {
    if (!HasSegments(shape) || !m_drawing)
        return false;
    // Styles lie in a dictionary below the named objects. If that or its "Standard" entry is
    // absent, the handle stays 0 and the lines are written without a style.
    const Object* styles = m_drawing->Entry(m_drawing->namedObjects, "ACAD_MLINESTYLE");
    const Object* standard = styles ? m_drawing->Entry(styles->handle, "Standard") : nullptr;
    const Geometry straight = Linearize(shape);
    std::vector<EntityData> mlines;
    for (size_t path = 0; path < straight.PathCount(); ++path) {
        const PathRange range = straight.Path(path);
        MLine mline{.styleHandle = standard ? standard->handle : 0, .scale = m_scale.x};
        for (size_t at = range.begin; at < range.end; ++at) {
            // The direction at a vertex runs from the one before to the one after, and at an end
            // along its one segment. At the middle of (0,0), (3,0), (3,4) it is (0.6, 0.8), and
            // the miter, a quarter turn to the left, is (-0.8, 0.6).
            const Vertex vertex = straight.VertexAt(at), next = straight.VertexAt(at + 1 < range.end ? at + 1 : at);
            const Vertex previous = straight.VertexAt(at > range.begin ? at - 1 : at);
            double dx = next.x - previous.x, dy = next.y - previous.y;
            const double length = std::hypot(dx, dy);
            // Neighbours that coincide give no direction; the zero vector is kept rather than
            // divided by 0.
            if (length > 0)
                dx /= length, dy /= length;
            mline.vertices.push_back({.position = {vertex.x, vertex.y, PointZ(vertex)},
                                      .direction = {dx, dy, 0},
                                      .miter = {-dy, dx, 0},
                                      .parameters = {{0.5}, {-0.5}},
                                      .fills = {{}, {}}});
        }
        mline.start = mline.vertices.front().position;
        mlines.push_back(std::move(mline));
    }
    return Place(std::move(mlines), row, fields);
}

bool DWG_Insert::WriteFeature(const Geometry& shape, const CadFeatureValues&, const Row* row,
                              std::span<const AttributeField> fields) {
    if (shape.IsEmpty() || m_refName.empty() || !m_drawing || !IsAllowedCadName(m_refName))
        return false;
    // Checked before the inserts are built, so the block they name exists when they are placed;
    // later features with the same name find it and add no second one.
    if (!m_drawing->FindBlock(m_refName)) {
        // A block that the drawing lacks is drawn as a circle of radius 10.
        Block& block = m_drawing->AddBlock(m_refName);
        m_drawing->Add(block, {.data = Circle{{0, 0, 0}, 10}});
    }
    std::vector<EntityData> inserts;
    // A multipoint gets an insert at each vertex, any other shape a single one at its first.
    const size_t count = shape.Type() == GeometryType::Multipoint ? shape.VertexCount() : 1;
    for (size_t at = 0; at < count; ++at) {
        const Vertex vertex = shape.VertexAt(at);
        inserts.push_back(Insert{.block = m_refName,
                                 .position = {vertex.x, vertex.y, PointZ(vertex)},
                                 .scale = m_scale,
                                 .rotation = m_angle * c_degreesPerRadian});
    }
    return Place(std::move(inserts), row, fields);
}

namespace {

/// The whole text: the memo where the value is its start, which is all that a value of 254 characters keeps.
std::optional<String> TextOf(const CadFeatureValues& values) {
    // With the value "ABC" and the memo "ABCDEF" the memo is returned; with "ABX" it is "ABX",
    // since a memo that does not continue the value is not its full text. An empty value yields to
    // any memo that has text.
    if (!values[CadFeatureValues::TxtValue].IsNull()) {
        String text = values[CadFeatureValues::TxtValue].ToText();
        if (String memo = values[CadFeatureValues::TxtMemo].ToText();
            memo.size() > text.size() && memo.starts_with(text))
            return memo;
        if (!text.empty())
            return text;
    }
    // None only when both are null. A value that is present but empty gives an empty text, which
    // DWG_Text still writes.
    if (values[CadFeatureValues::TxtMemo].IsNull())
        return values[CadFeatureValues::TxtValue].IsNull() ? std::nullopt : std::optional<String>(String());
    return values[CadFeatureValues::TxtMemo].ToText();
}

double Number(const CadFeatureValues& values, CadFeatureValues::Slot slot, double otherwise) {
    return values[slot].ToDouble().value_or(otherwise);
}

/// The style a text names, or one made for its font: "<font>", "<font>_Bold", "<font>_Italic". Only a style made
/// here takes the reference width.
String TextStyleFor(Drawing& drawing, const CadFeatureValues& values) {
    const String named = values[CadFeatureValues::TxtStyle].ToText();
    // Returns the name as the drawing holds it, which may be spelled differently from the one
    // asked for.
    if (!named.empty() && drawing.FindTextStyle(named))
        return drawing.FindTextStyle(named)->name;
    String font = values[CadFeatureValues::TxtFont].ToText();
    // Without a font, a usable name gets a new style under that name; an empty or forbidden one
    // falls back to "Standard".
    if (font.empty())
        return named.empty() || !IsAllowedCadName(named) ? "Standard" : String(drawing.AddTextStyle(named).name);
    String name = font;
    if (values[CadFeatureValues::Bold].ToInteger().value_or(0))
        name += "_Bold";
    if (values[CadFeatureValues::Italic].ToInteger().value_or(0))
        name += "_Italic";
    if (!IsAllowedCadName(name))
        return "Standard";
    // A style that the drawing already has is reused untouched: its font and width may serve other
    // texts.
    if (TextStyle* known = drawing.FindTextStyle(name))
        return known->name;
    TextStyle& style = drawing.AddTextStyle(name);
    style.font = font;
    if (const auto width = values[CadFeatureValues::TxtRefWd].ToDouble(); width && *width > 0)
        style.widthFactor = *width;
    return style.name;
}

/// The most characters that a TEXT is given.
constexpr size_t c_longestText = 250;

/// A text of several lines, or a long one, which a TEXT cannot hold, as an MTEXT attached at the point of the same
/// alignment.
MText AsMText(const Text& text) {
    // Left, centre, right; baseline and bottom, middle, top. Aligned, middle and fit are centred.
    const int column = text.horizontal == 2 ? 3 : text.horizontal == 0 ? 1 : 2;
    // The rows count from the top, 0 to 2, and the columns from 1, so the attachment runs from 1
    // at top left to 9 at bottom right. A right-aligned text at the top gives 0 * 3 + 3 = 3, one
    // on the left of its baseline 2 * 3 + 1 = 7.
    const int row = text.vertical == 3 ? 0 : text.vertical == 2 || text.horizontal == 4 ? 1 : 2;
    const double rotation = text.rotation / c_degreesPerRadian;
    return MText{.position = text.position,
                 .direction = {std::cos(rotation), std::sin(rotation), 0},
                 .height = text.height,
                 .attachment = row * 3 + column,
                 .value = MTextContentsOf(text.value),
                 .style = text.style};
}

}  // namespace

bool DWG_Text::WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                            std::span<const AttributeField> fields) {
    const std::optional<String> value = TextOf(values);
    if (!value || shape.IsEmpty() || !m_drawing)
        return false;
    const Vertex anchor = shape.VertexAt(0);
    Text text;
    text.position = {anchor.x, anchor.y, PointZ(anchor)};
    // An override moves the text in x and y alone; the height still comes from the shape.
    if (values.positionOverride)
        text.position = {values.x, values.y, text.position.z};
    text.value = *value;
    text.height = Number(values, CadFeatureValues::TxtHt, 1);
    // The field holds radians, as m_angle does, and the entity takes degrees. A null field falls
    // back to m_angle.
    text.rotation = values[CadFeatureValues::TxtRotate].IsNull()
                        ? m_angle * c_degreesPerRadian
                        : Number(values, CadFeatureValues::TxtRotate, 0) * c_degreesPerRadian;
    text.widthFactor = Number(values, CadFeatureValues::TxtWidth, 1);
    // Degrees in the field, degrees in the drawing.
    text.oblique = Number(values, CadFeatureValues::TxtOblique, 0);
    // By the names that the import writes: "RightToLeft", "Center", "Top", ...
    text.generation = TextGeneration(values[CadFeatureValues::TxtGenType]);
    text.horizontal = TextHorizontalMode(values[CadFeatureValues::TxtJust]).value_or(0);
    text.vertical = TextVerticalMode(values[CadFeatureValues::VertAlign]).value_or(0);
    // Copied after the override has been applied, so both points of the text agree.
    text.alignment = text.position;
    text.style = TextStyleFor(*m_drawing, values);
    // Refuses a height of 0 or less and one that is not a number; a missing height has already
    // become 1.
    if (!(text.height > 0))
        return false;
    // A TEXT holds one line of at most 256 characters, which some readers cut it to: a text of several lines, or a
    // longer one, goes as an MTEXT, which holds any text in pieces of 250.
    if (text.value.find_first_of("\r\n") != String::npos || CharacterCount(text.value) > c_longestText)
        return Place({AsMText(text)}, row, fields);
    return Place({std::move(text)}, row, fields);
}

bool DWG_MText::WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                             std::span<const AttributeField> fields) {
    if ((values[CadFeatureValues::TxtValue].IsNull() && values[CadFeatureValues::TxtMemo].IsNull()) ||
        shape.IsEmpty() || !m_drawing)
        return false;
    const Vertex anchor = shape.VertexAt(0);
    // The numbers fall back to defaults where a field gives none. The attachment is held to the
    // nine positions that exist, and a negative box height becomes 0.
    MText text{.position = {anchor.x, anchor.y, PointZ(anchor)},
               .height = Number(values, CadFeatureValues::TxtHt, 1),
               .referenceWidth = Number(values, CadFeatureValues::TxtBoxWd, 0),
               .boxHeight = std::max(Number(values, CadFeatureValues::TxtBoxHt, 0), 0.0),
               .lineSpacing = Number(values, CadFeatureValues::SpaceFact, 1),
               .attachment = std::clamp(static_cast<int>(Number(values, CadFeatureValues::TxtAttach, 1)), 1, 9),
               .drawingDirection = static_cast<int>(Number(values, CadFeatureValues::TxtDir, 1)),
               .lineSpacingStyle = static_cast<int>(Number(values, CadFeatureValues::LnSpace, 1)),
               .value = WithMTextBreaks(TextOf(values).value_or(String())),
               .style = TextStyleFor(*m_drawing, values)};
    const double rotation =
        values[CadFeatureValues::TxtRotate].IsNull() ? m_angle : Number(values, CadFeatureValues::TxtRotate, 0);
    // The rotation is given as a direction vector, so the radians go straight into cosine and sine
    // without the conversion that DWG_Text needs.
    text.direction = {std::cos(rotation), std::sin(rotation), 0};
    if (!(text.height > 0))
        return false;
    return Place({std::move(text)}, row, fields);
}

bool DWG_Group::WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                             std::span<const AttributeField> fields) {
    if (shape.IsEmpty() || !m_drawing)
        return false;
    // Each part as the entity of its kind, all in one group.
    std::vector<EntityData> members;
    // The parts may be of different kinds, so HasSegments cannot judge the shape as a whole; the
    // length of each path is checked below instead.
    for (const Geometry& part : shape.Parts()) {
        if (part.Type() == GeometryType::Point || part.Type() == GeometryType::Multipoint) {
            for (size_t at = 0; at < part.VertexCount(); ++at) {
                const Vertex vertex = part.VertexAt(at);
                members.push_back(PointEntity{{vertex.x, vertex.y, PointZ(vertex)}});
            }
            continue;
        }
        for (size_t path = 0; path < part.PathCount(); ++path) {
            if (part.Path(path).Size() < 2)
                return false;
            const PathVertices vertices = VerticesOf(part, path);
            LwPolyline polyline{.closed = vertices.closed, .elevation = PointZ(vertices.points.front())};
            polyline.vertices.reserve(vertices.points.size());
            for (size_t at = 0; at < vertices.points.size(); ++at)
                polyline.vertices.push_back(
                    {.x = vertices.points[at].x, .y = vertices.points[at].y, .bulge = vertices.bulges[at]});
            members.push_back(std::move(polyline));
        }
    }
    (void)values;
    // Must come before the group is made, because it fills m_written with the handles that the
    // group refers to.
    if (!Place(std::move(members), row, fields))
        return false;
    const Object* groups = m_drawing->Entry(m_drawing->namedObjects, "ACAD_GROUP");
    const size_t count = groups ? std::get<Dictionary>(groups->data).entries.size() : 0;
    // The name counts on from the groups already there: with two in the dictionary the next is
    // "*A3", and without a dictionary it is "*A1".
    m_drawing->AddGroup(Format("*A{}", count + 1), {.selectable = true, .entities = m_written});
    return true;
}

}  // namespace kessaline::cad
