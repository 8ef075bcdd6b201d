/*
 * Turns a geometry into Well-Known Text. The writer fixes the Z and M tag and the rounding once
 * for the whole shape, then builds the text from the inside out: vertices, paths, parts, and last
 * the outer type name. Parts with curves arrive with a type name already in front, straight ones
 * as bare bracketed lists, and the choice of the outer name rests on that.
 */
#include "host/geometry/multipatch.h"
#include "host/geometry/segment.h"
#include "host/geometry/wkt.h"

namespace kessaline {
namespace {

class WktWriter {
public:
    WktWriter(const Geometry& shape, std::optional<int> decimals) : m_decimals(decimals) {
        // The tag ends in a space of its own, so that `Tagged` gives "POINT Z (1 2 3)" with Z and
        // "POINT (1 2)" without.
        if (shape.HasZ() || shape.HasM())
            m_dimensions = Format("{}{} ", shape.HasZ() ? "Z" : "", shape.HasM() ? "M" : "");
    }

    String Write(const Geometry& shape) const {
        const bool curved = shape.HasCurves();
        const std::vector<Geometry> parts = shape.Type() == GeometryType::Multipatch ? Faces(shape) : shape.Parts();
        StringArray members;
        for (const Geometry& part : parts)
            members.push_back(PartText(part));
        // Two parts or more take the collection's name. One part takes the single name, unless it
        // is curved, as its text then has a name already.
        const auto singleOr = [&](StringView single, StringView collection) {
            if (parts.size() > 1)
                return Tagged(collection, List(members));
            return curved ? members.front() : Tagged(single, parts.empty() ? "EMPTY" : members.front());
        };
        switch (shape.Type()) {
            case GeometryType::Null: return "NULL";
            case GeometryType::Point: return singleOr("POINT", "MULTIPOINT");
            // A multipoint of one point stays a MULTIPOINT, so the parts are not counted.
            case GeometryType::Multipoint: return Tagged("MULTIPOINT", List(members));
            case GeometryType::Polyline: return singleOr("LINESTRING", curved ? "MULTICURVE" : "MULTILINESTRING");
            case GeometryType::Polygon: return singleOr("POLYGON", curved ? "MULTISURFACE" : "MULTIPOLYGON");
            default: return Tagged("POLYHEDRALSURFACE", List(members));
        }
    }

private:
    static String List(const StringArray& items) { return items.empty() ? "EMPTY" : "(" + Join(items, ", ") + ")"; }

    String Tagged(StringView type, StringView body) const { return Format("{} {}{}", type, m_dimensions, body); }

    String Number(double value) const {
        if (std::isnan(value))
            return "NaN";
        // With 2 decimals 1.236 becomes 123.6, then 124, then 1.24. From 1e15 on, a scaled double
        // has hardly a digit left after the point, so the value is kept as it is.
        if (const double scale = m_decimals ? std::pow(10.0, *m_decimals) : 0; scale && std::abs(value * scale) < 1e15)
            value = std::round(value * scale) / scale;
        // Rounding can turn -0.001 into negative zero, which equals 0 and is written as plain 0.
        return NumberText(value == 0 ? 0 : value);
    }

    String VertexText(const Geometry& shape, const Vertex& vertex) const {
        return Number(vertex.x) + " " + Number(vertex.y) + (shape.HasZ() ? " " + Number(vertex.z) : "") +
               (shape.HasM() ? " " + Number(vertex.m) : "");
    }

    /// Only a part with curves carries its type's name.
    String PartText(const Geometry& part) const {
        if (part.Type() == GeometryType::Point)
            return List({VertexText(part, part.VertexAt(0))});
        StringArray paths;
        for (size_t path = 0; path < part.PathCount(); ++path)
            paths.push_back(PathText(part, part.Path(path)));
        if (part.Type() == GeometryType::Polyline)
            return paths.front();
        return part.HasCurves() ? Tagged("CURVEPOLYGON", List(paths)) : List(paths);
    }

    String PathText(const Geometry& shape, PathRange range) const {
        if (range.Size() < 2)
            return range.Size() == 0 ? "EMPTY" : List({VertexText(shape, shape.VertexAt(range.begin))});
        StringArray runs;
        // Only the inner loop moves `i` on. A run starts at the vertex where the last one ended:
        // four vertices with a curve in the middle give (v0, v1), CIRCULARSTRING (v1, through,
        // v2), (v2, v3).
        for (size_t i = range.begin; i + 1 < range.end;) {
            const bool isCircular = shape.CurveAt(i);
            StringArray points{VertexText(shape, shape.VertexAt(i))};
            for (; i + 1 < range.end && (shape.CurveAt(i) != nullptr) == isCircular; ++i) {
                if (isCircular)
                    points.push_back(VertexText(shape, ThroughVertex(shape, *shape.CurveAt(i))));
                points.push_back(VertexText(shape, shape.VertexAt(i + 1)));
            }
            runs.push_back(isCircular ? Tagged("CIRCULARSTRING", List(points)) : List(points));
        }
        return runs.size() == 1 ? runs.front() : Tagged("COMPOUNDCURVE", List(runs));
    }

    // The curve gives the exact x and y; z and m come from the nearest place on the segment.
    static Vertex ThroughVertex(const Geometry& shape, const Curve& curve) {
        const Segment segment = Segment::Of(shape, curve.start);
        const Vertex vertex = segment.At(segment.NearestShare(curve.through));
        return {curve.through.x, curve.through.y, vertex.z, vertex.m};
    }

    std::optional<int> m_decimals;
    String m_dimensions;
};

}  // namespace

String ToWkt(const Geometry& shape, std::optional<int> decimals) {
    return WktWriter(shape, decimals).Write(shape);
}

}  // namespace kessaline
