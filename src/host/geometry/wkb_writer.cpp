/*
 * Appends a shape to a byte buffer as well-known binary of a given container type. Write checks
 * that the container suits the shape and picks a method by its type. That method puts a header and
 * count for a multi type, then the members with headers of their own, down to raw doubles. A
 * refusal comes before the first byte is put, so the buffer is then unchanged. Polygons rely on
 * the order of paths, where an exterior ring is followed by its holes.
 */
#include <bit>

#include "host/geometry/multipatch.h"
#include "host/geometry/wkb.h"
#include "platform/error.h"

namespace kessaline {
namespace {

static_assert(std::endian::native == std::endian::little, "numbers are copied as they lie in memory");

class WkbWriter {
public:
    WkbWriter(const Geometry& shape, std::vector<uint8_t>& bytes) : m_shape(shape), m_bytes(bytes) {}

    void Write(WkbType container) {
        using enum WkbType;
        // Kinds are compared by dimension alone, so a container that passes may still be refused
        // by the switch, as Triangle is. A null shape is refused there too.
        if (Dimension(ShapeTypeOf(container)) != Dimension(m_shape.Type()) ||
            (m_shape.HasCurves() && !HoldsCurves(container)))
            Refuse(container);
        if (m_shape.Type() == GeometryType::Multipatch)
            return WriteFaces(container);
        switch (container) {
            case Point:
            case MultiPoint: return WritePoints(container);
            case CircularString: return WriteArcs(container);
            case LineString:
            case CompoundCurve:
            case MultiLineString:
            case MultiCurve: return WritePaths(container);
            case Polygon:
            case CurvePolygon:
            case MultiPolygon:
            case MultiSurface: return WriteParts(container);
            default: Refuse(container);
        }
    }

private:
    [[noreturn]] void Refuse(WkbType container) const {
        throw Error(Format("A {} of {} parts{} cannot be stored as a {}.", GeometryTypeName(m_shape.Type()),
                           m_shape.PartCount(), m_shape.HasCurves() ? " with curves" : "", WkbTypeName(container)),
                    E_INVALIDARG);
    }

    template <class T>
    void Put(const T* values, size_t count = 1) {
        const auto* raw = reinterpret_cast<const uint8_t*>(values);
        m_bytes.insert(m_bytes.end(), raw, raw + count * sizeof(T));
    }

    void PutCount(size_t count) {
        const auto word = static_cast<uint32_t>(count);
        Put(&word);
    }

    void PutHeader(WkbType type) {
        // The byte 1 announces little-endian numbers. The code of a line string with Z and M is 2
        // + 1000 + 2000 = 3002.
        m_bytes.push_back(1);
        PutCount(static_cast<uint32_t>(type) + 1000 * m_shape.HasZ() + 2000 * m_shape.HasM());
    }

    void PutVertex(const Vertex& vertex) {
        // The third place holds z, or m when there is no Z, and the count cuts off the rest: with
        // M alone, x, y and m are written.
        const double values[] = {vertex.x, vertex.y, m_shape.HasZ() ? vertex.z : vertex.m, vertex.m};
        Put(values, 2 + m_shape.HasZ() + m_shape.HasM());
    }

    void PutVertices(PathRange range) {
        PutCount(range.Size());
        if (!m_shape.HasZ() && !m_shape.HasM())
            return Put(m_shape.XY().data() + range.begin, range.Size());
        for (size_t i = range.begin; i < range.end; ++i)
            PutVertex(m_shape.VertexAt(i));
    }

    // Needs at least one vertex, and an arc from each vertex but the last. Three vertices with two
    // arcs give 2 * 3 - 1 = 5 points, since the arcs share the middle vertex.
    void PutArcs(PathRange range) {
        PutCount(2 * range.Size() - 1);
        PutVertex(m_shape.VertexAt(range.begin));
        for (size_t i = range.begin; i + 1 < range.end; ++i) {
            // The point that an arc passes has no z or m of its own, so it gets those halfway
            // between the arc's ends.
            const Vertex half = Interpolate(m_shape.VertexAt(i), m_shape.VertexAt(i + 1), 0.5);
            const WKSPoint through = m_shape.CurveAt(i)->through;
            PutVertex({through.x, through.y, half.z, half.m});
            PutVertex(m_shape.VertexAt(i + 1));
        }
    }

    /// Of a multi type its header and count; a single type is its only member, and is written even when empty.
    bool BeginMembers(WkbType container, bool isMulti, size_t count) {
        if (!isMulti && count > 1)
            Refuse(container);
        // A single type with one member puts nothing here, or its header would stand twice.
        if (isMulti || count == 0) {
            PutHeader(container);
            container == WkbType::Point ? PutVertex({c_nan, c_nan}) : PutCount(count);
        }
        return count > 0;
    }

    void WritePoints(WkbType container) {
        BeginMembers(container, container == WkbType::MultiPoint, m_shape.VertexCount());
        for (size_t i = 0; i < m_shape.VertexCount(); ++i) {
            PutHeader(WkbType::Point);
            PutVertex(m_shape.VertexAt(i));
        }
    }

    void WritePaths(WkbType container) {
        const bool isMulti = container == WkbType::MultiLineString || container == WkbType::MultiCurve;
        BeginMembers(container, isMulti, m_shape.PathCount());
        for (size_t path = 0; path < m_shape.PathCount(); ++path)
            WriteCurve(m_shape.Path(path), container == WkbType::CompoundCurve);
    }

    /// One path of arcs alone, as a column of circular strings holds it.
    void WriteArcs(WkbType container) {
        if (!BeginMembers(container, false, m_shape.PathCount()))
            return;
        const PathRange path = m_shape.Path(0);
        // A circular string has no place for a straight segment, so one anywhere in the path
        // refuses the container. The check has to come before the header is put.
        for (size_t i = path.begin; i + 1 < path.end; ++i) {
            if (!m_shape.CurveAt(i))
                Refuse(container);
        }
        PutHeader(WkbType::CircularString);
        PutArcs(path);
    }

    /// A path in its simplest type, or else as a compound of runs of lines and runs of arcs.
    void WriteCurve(PathRange path, bool alwaysCompound) {
        // Runs are ranges of vertices, and neighbours share the vertex where they meet. In a path
        // of 4 vertices with a line and then two arcs, the runs are 0 up to 2 and 1 up to 4, ends
        // excluded. A shape without curves, or a path of one vertex, has no runs, and the path is
        // written whole as a line string.
        std::vector<PathRange> runs;
        for (size_t i = path.begin; m_shape.HasCurves() && i + 1 < path.end; ++i) {
            // The negations compare whether each segment has a curve, not which curve it is.
            if (i == path.begin || !m_shape.CurveAt(i) != !m_shape.CurveAt(i - 1))
                runs.push_back({i, i});
            runs.back().end = i + 2;
        }
        if (alwaysCompound || runs.size() > 1) {
            PutHeader(WkbType::CompoundCurve);
            PutCount(std::max<size_t>(runs.size(), 1));
        }
        for (PathRange run : runs.empty() ? std::span(&path, 1) : std::span(runs)) {
            const bool curved = run.Size() > 1 && m_shape.CurveAt(run.begin);
            PutHeader(curved ? WkbType::CircularString : WkbType::LineString);
            curved ? PutArcs(run) : PutVertices(run);
        }
    }

    // The rings of a curve polygon carry headers, while those of a plain polygon have only their
    // count of vertices.
    void WriteRings(WkbType type, size_t first, size_t end) {
        PutHeader(type);
        PutCount(end - first);
        for (size_t ring = first; ring < end; ++ring)
            type == WkbType::CurvePolygon ? WriteCurve(m_shape.Path(ring), false) : PutVertices(m_shape.Path(ring));
    }

    void WriteParts(WkbType container) {
        const WkbType member = HoldsCurves(container) ? WkbType::CurvePolygon : WkbType::Polygon;
        std::vector<size_t> laterParts;
        // Ring 0 opens the first part whichever way it runs, so the search starts at 1.
        for (size_t ring = 1; ring < m_shape.PathCount(); ++ring) {
            if (m_shape.IsExteriorRing(ring))
                laterParts.push_back(ring);
        }
        if (!BeginMembers(container, container != member, laterParts.size() + (m_shape.PathCount() > 0)))
            return;
        // With 4 rings and exteriors at 0 and 3, the loop writes rings 0 to 2 and the call after
        // it ring 3. The exchange hands over the old start and keeps the next.
        size_t first = 0;
        for (size_t next : laterParts)
            WriteRings(member, std::exchange(first, next), next);
        WriteRings(member, first, m_shape.PathCount());
    }

    void WriteFaces(WkbType container) {
        if (container != WkbType::MultiPolygon && container != WkbType::PolyhedralSurface)
            Refuse(container);
        std::vector<Geometry> faces = Faces(m_shape);
        BeginMembers(container, true, faces.size());
        for (Geometry& face : faces) {
            // A face takes the dimensions of the whole, so that its header agrees with the
            // container's. It needs its own writer, because the methods read the shape from the
            // member.
            face.SetAwareness(m_shape.HasZ(), m_shape.HasM());
            WkbWriter(face, m_bytes).WriteRings(WkbType::Polygon, 0, face.PathCount());
        }
    }

    const Geometry& m_shape;
    std::vector<uint8_t>& m_bytes;
};

}  // namespace

WkbType WkbTypeOf(GeometryType type, bool withCurves) {
    switch (type) {
        case GeometryType::Point: return WkbType::Point;
        case GeometryType::Multipoint: return WkbType::MultiPoint;
        case GeometryType::Polyline: return withCurves ? WkbType::MultiCurve : WkbType::MultiLineString;
        case GeometryType::Polygon: return withCurves ? WkbType::MultiSurface : WkbType::MultiPolygon;
        case GeometryType::Multipatch: return WkbType::PolyhedralSurface;
        case GeometryType::Null: break;
    }
    return WkbType::Any;
}

void AppendWkb(const Geometry& shape, std::vector<uint8_t>& bytes, WkbType container) {
    WkbWriter(shape, bytes).Write(container == WkbType::Any ? WkbTypeOf(shape.Type(), shape.HasCurves()) : container);
}

}  // namespace kessaline
