/*
 * Parses well-known text into a shape by recursive descent. A reader moves one position through
 * the text: small steps accept a token, a tag or a number, and a list method runs a given step for
 * each item between brackets. The outer tag fixes the shape's type, and its members then add paths
 * and vertices to the same shape. The dimensions come from a tag ahead of the first vertex, or
 * else from that vertex, and later vertices must agree.
 */
#include <charconv>

#include "host/geometry/wkt.h"
#include "platform/error.h"

namespace kessaline {
namespace {

struct WktType {
    StringView name;
    GeometryType type;
    bool isCollection = false;
};

// Tags match by their beginning, and the first match wins. No name here begins with another, so
// their order is free; a longer name that did would have to come before the shorter one.
constexpr WktType c_types[] = {
    {"POINT", GeometryType::Point},
    {"MULTIPOINT", GeometryType::Multipoint, true},
    {"LINESTRING", GeometryType::Polyline},
    {"CIRCULARSTRING", GeometryType::Polyline},
    {"COMPOUNDCURVE", GeometryType::Polyline},
    {"MULTILINESTRING", GeometryType::Polyline, true},
    {"MULTICURVE", GeometryType::Polyline, true},
    {"POLYGON", GeometryType::Polygon},
    {"TRIANGLE", GeometryType::Polygon},
    {"CURVEPOLYGON", GeometryType::Polygon},
    {"MULTIPOLYGON", GeometryType::Polygon, true},
    {"MULTISURFACE", GeometryType::Polygon, true},
    {"POLYHEDRALSURFACE", GeometryType::Multipatch, true},
    {"TIN", GeometryType::Multipatch, true},
    {"NULL", GeometryType::Null},
};

class WktReader {
public:
    explicit WktReader(StringView text) : m_text(text) {}

    Geometry Read() {
        const WktType* type = ReadTag();
        if (!type)
            Fail("a shape type such as POINT or POLYGON");
        // ReadTag has already put the dimensions on the shape, so Reset is handed them to keep
        // them through the change of type.
        m_shape.Reset(type->type, m_shape.HasZ(), m_shape.HasM());
        if (type->isCollection)
            ReadList([&] { ReadMember(Dimension(type->type) == 0 ? nullptr : ReadTag()); });
        else if (type->type != GeometryType::Null)
            ReadMember(type);
        if (!Rest().empty())
            Fail("the end of the text");
        return std::move(m_shape);
    }

private:
    StringView Rest() {
        // White space is passed for good, even when the token sought is then not found. At the end
        // of the text the search gives npos, which is cut to the length so that substr gets a
        // valid start.
        m_at = std::min(m_text.find_first_not_of(" \t\r\n", m_at), m_text.size());
        return m_text.substr(m_at);
    }

    bool Accept(StringView token) {
        const bool found = EqualsNoCase(Rest().substr(0, token.size()), token);
        m_at += found ? token.size() : 0;
        return found;
    }

    [[noreturn]] void Fail(StringView expected) const {
        throw Error(Format("The text \"{}\" is not a shape: expected {} at character {}.", Left(m_text, 60), expected,
                           m_at + 1),
                    E_INVALIDARG);
    }

    /// A type's name and its dimensions, if they come next.
    const WktType* ReadTag() {
        const auto type = std::ranges::find_if(c_types, [&](const WktType& known) { return Accept(known.name); });
        if (type == std::end(c_types))
            return nullptr;
        // Z is tried before M, so ZM sets both. Once the shape has vertices, a member's tag no
        // longer changes its dimensions.
        const bool hasZ = Accept("Z"), hasM = Accept("M");
        if ((hasZ || hasM) && m_shape.IsEmpty())
            m_shape.SetAwareness(hasZ, hasM);
        return type;
    }

    void ReadList(const auto& readItem) {
        if (Accept("EMPTY"))
            return;
        if (!Accept("("))
            Fail("\"(\"");
        do
            readItem();
        while (Accept(","));
        if (!Accept(")"))
            Fail("\",\" or \")\"");
    }

    std::optional<double> ReadNumber() {
        // A leading plus and leading spaces are passed here, since from_chars takes neither.
        Accept("+");
        const StringView rest = Rest();
        double value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (error != std::errc())
            return std::nullopt;
        m_at += end - rest.data();
        return value;
    }

    Vertex ReadVertex() {
        const std::optional<double> x = ReadNumber(), y = ReadNumber();
        // Words such as inf and nan are numbers to from_chars, so they are refused here.
        if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
            Fail("two coordinates");
        const std::optional<double> third = ReadNumber(), fourth = ReadNumber();
        // Without a tag for them, the first vertex sets the dimensions: 1 2 3 gives Z, and 1 2 3 4
        // gives Z and M. In LINESTRING (1 2 3, 4 5) the second vertex then fails, as 3 coordinates
        // are expected.
        if (m_shape.IsEmpty() && !m_shape.HasZ() && !m_shape.HasM())
            m_shape.SetAwareness(third.has_value(), fourth.has_value());
        const int expected = 2 + m_shape.HasZ() + m_shape.HasM();
        if (2 + third.has_value() + fourth.has_value() != expected)
            Fail(Format("a point with {} coordinates to end", expected));
        // With M but no Z, the third number is the m.
        return {*x, *y, third.value_or(c_nan), (m_shape.HasZ() ? fourth : third).value_or(c_nan)};
    }

    void ReadMember(const WktType* type) {
        if (type && (type->isCollection || Dimension(type->type) != Dimension(m_shape.Type())))
            Fail("a member of the collection's own kind");
        if (Dimension(m_shape.Type()) == 0)
            ReadPoint();
        else if (Dimension(m_shape.Type()) == 1)
            ReadPath(type, std::nullopt);
        else
            ReadSurface();
    }

    void ReadPoint() {
        if (Accept("EMPTY"))
            return;
        // Brackets are optional, so MULTIPOINT (1 2, 3 4) and MULTIPOINT ((1 2), (3 4)) read
        // alike.
        const bool bracketed = Accept("(");
        m_shape.AddVertex(ReadVertex());
        if (bracketed && !Accept(")"))
            Fail("\")\"");
    }

    void ReadSurface() {
        const size_t exterior = m_shape.PathCount();
        ReadList([&] {
            const size_t ring = m_shape.PathCount();
            const bool isPatch = m_shape.Type() == GeometryType::Multipatch;
            const PatchKind kind = ring == exterior ? PatchKind::OuterRing : PatchKind::InnerRing;
            ReadPath(ReadTag(), isPatch ? std::optional(kind) : std::nullopt);
            m_shape.CloseRing();
            // An empty ring adds no path, so there is no area to measure.
            if (isPatch || ring == m_shape.PathCount())
                return;
            if (ring == exterior ? m_shape.RingArea(ring) < 0 : m_shape.RingArea(ring) > 0)
                m_shape.ReversePath(ring);
        });
    }

    void ReadPath(const WktType* type, std::optional<PatchKind> patch) {
        if (Accept("EMPTY"))
            return;
        if (patch)
            m_shape.BeginPatch(*patch);
        else
            m_shape.BeginPath();
        if (type && type->name == "COMPOUNDCURVE")
            ReadList([&] { ReadPoints(ReadTag()); });
        else
            ReadPoints(type);
    }

    /// Continues the last path.
    void ReadPoints(const WktType* type) {
        const bool isCircular = type && type->name == "CIRCULARSTRING";
        if (isCircular && m_shape.Type() == GeometryType::Multipatch)
            Fail("a face with straight edges");
        bool isFirst = true;
        ReadList([&] {
            const Vertex vertex = ReadVertex();
            if (std::exchange(isFirst, false)) {
                // A piece that starts where the last one ended adds no second vertex there.
                // COMPOUNDCURVE ((0 0, 1 0), CIRCULARSTRING (1 0, 2 1, 3 0)) gives the vertices 0
                // 0, 1 0 and 3 0, with an arc through 2 1.
                const auto path = m_shape.PathXY(m_shape.PathCount() - 1);
                if (path.empty() || path.back() != vertex.XY())
                    m_shape.AddVertex(vertex);
            } else if (!isCircular) {
                m_shape.AddVertex(vertex);
            } else if (Accept(",")) {
                // One item of the list covers both the point passed and the end point, so the
                // comma between them is taken here. A circular string with an even number of
                // points therefore fails.
                m_shape.AddArc(vertex.XY(), ReadVertex());
            } else {
                Fail("the end point of the arc");
            }
        });
    }

    StringView m_text;
    size_t m_at = 0;
    Geometry m_shape;
};

}  // namespace

Geometry FromWkt(StringView text) {
    return WktReader(text).Read();
}

}  // namespace kessaline
