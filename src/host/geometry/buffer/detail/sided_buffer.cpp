/*
 * Builds the area swept on one side of a path, and the band between a polygon and its buffer. A
 * path first loses its repeated points and is reversed if its right side is wanted, so that the
 * rest handles only the left. An open path is drawn as one clockwise curve for `Untangle`; when
 * that gives no result, and for closed paths, GEOS unites simple overlapping pieces instead.
 */
#include "host/geometry/buffer/detail/sided_buffer.h"

#include <numbers>

#include "host/geometry/buffer/detail/untangle.h"
#include "host/geometry/geos/bridge.h"
#include "host/geometry/set_operators.h"

namespace kessaline::buffer {
namespace {

constexpr double c_quarterTurn = std::numbers::pi / 2;

// Needs a path of at least two points, no two in a row the same, since each segment's direction
// divides by its length.
class LeftSide {
public:
    LeftSide(Path path, double distance, int verticesPerCircle, RoundEnds ends)
        : m_path(std::move(path)),
          m_distance(distance),
          m_style{.side = Side::Left, .verticesPerCircle = verticesPerCircle},
          m_isClosed(m_path.front() == m_path.back()),
          m_ends(m_isClosed ? RoundEnds{} : ends) {}

    Geometry Buffer() const {
        std::optional<Geometry> outlined = m_isClosed ? std::nullopt : FromOutline();
        return outlined ? std::move(*outlined) : FromPieces();
    }

private:
    size_t SegmentCount() const { return m_path.size() - 1; }
    WKSPoint Direction(size_t segment) const { return DirectionOf(m_path[segment], m_path[segment + 1]); }
    double Length(size_t segment) const { return Distance(m_path[segment], m_path[segment + 1]); }

    /// Out along the offset, and back along the line itself.
    std::optional<Geometry> FromOutline() const {
        const WKSPoint behind = Direction(0) * -1, ahead = Direction(SegmentCount() - 1);
        OffsetCurve curve(m_distance, m_style);
        // `AddArc` leaves out both ends of an arc. The point behind the start is therefore added
        // here, and the other end is the first point of `AddLeftOfLine`.
        if (m_ends.start) {
            curve.Add(m_path.front() + behind * m_distance);
            curve.AddArc(m_path.front(), behind, c_quarterTurn);
        }
        curve.AddLeftOfLine(m_path);
        if (m_ends.end) {
            curve.AddArc(m_path.back(), LeftOf(ahead), c_quarterTurn);
            curve.Add(m_path.back() + ahead * m_distance);
        }
        for (auto point = m_path.rbegin(); point != m_path.rend(); ++point)
            curve.Add(*point);
        return Untangle(curve.Closed());
    }

    /// The union of a strip for each segment and a sector for each corner and end, which any path allows.
    Geometry FromPieces() const {
        std::vector<geos::Shape> pieces;
        const auto add = [&](const Geometry& piece) {
            // A straight corner gives a sector without area, which is dropped here.
            if (piece.Area() > 0)
                pieces.push_back(geos::ToGeos(piece));
        };
        for (size_t segment = 0; segment < SegmentCount(); ++segment) {
            add(Strip(segment));
            // Where the path turns left the strips already overlap. Where it doubles back the
            // cross product is 0 and the angle a half turn, so the sector is a half circle.
            if (const auto next = After(segment); next && Cross(Direction(segment), Direction(*next)) <= 0)
                add(Sector(m_path[segment + 1], LeftOf(Direction(segment)), LeftOf(Direction(*next))));
        }
        if (m_ends.start)
            add(Sector(m_path.front(), Direction(0) * -1, LeftOf(Direction(0))));
        if (const WKSPoint ahead = Direction(SegmentCount() - 1); m_ends.end)
            add(Sector(m_path.back(), LeftOf(ahead), ahead));
        const geos::Shape all = geos::Collect(std::move(pieces));
        // The temporary owner of the union lives until `FromGeos` has read it.
        return geos::FromGeos(geos::Own(Geos().unaryUnion(geos::Context(), all.get())).get(), GeometryType::Polygon);
    }

    std::optional<size_t> Before(size_t segment) const {
        // Adding the count less one avoids going below zero: with 4 segments, the one before 0 is
        // 3.
        return segment > 0 || m_isClosed ? std::optional((segment + SegmentCount() - 1) % SegmentCount())
                                         : std::nullopt;
    }
    std::optional<size_t> After(size_t segment) const {
        return segment + 1 < SegmentCount() || m_isClosed ? std::optional((segment + 1) % SegmentCount())
                                                          : std::nullopt;
    }

    /// Inside a sharp corner a rectangle would reach over the neighbouring segment, to the wrong side of the line.
    /// Returns how far from the corner that neighbour, which has this length, cuts the offset; else 0.
    double Setback(size_t arriving, size_t leaving, double neighborLength) const {
        const double sine = Cross(Direction(arriving), Direction(leaving));
        const double cosine = Dot(Direction(arriving), Direction(leaving));
        // With distance 1 and a left turn of 135 degrees, the neighbour meets the offset 1 from
        // the corner, provided it is at least 1.414 long.
        return cosine < 0 && neighborLength * sine >= m_distance ? -m_distance * cosine / sine : 0;
    }

    Geometry Strip(size_t segment) const {
        const auto before = Before(segment), after = After(segment);
        const double atStart = before ? Setback(*before, segment, Length(*before)) : 0;
        const double atEnd = after ? Setback(segment, *after, Length(*after)) : 0;
        const WKSPoint start = m_path[segment], end = m_path[segment + 1];
        const WKSPoint along = Direction(segment), offset = LeftOf(along) * m_distance;
        // Cuts that meet leave a triangle.
        if (const double share = Length(segment) / (atStart + atEnd); share <= 1) {
            const WKSPoint apex = atEnd == 0 ? end + offset * share : start + (offset + along * atStart) * share;
            return Geometry::Polygon(std::array{start, apex, end});
        }
        return Geometry::Polygon(
            std::array{start, start + offset + along * atStart, end + offset - along * atEnd, end});
    }

    // Runs clockwise from one unit direction to the other, so `to` must not lie to the left of
    // `from`.
    Geometry Sector(WKSPoint center, WKSPoint from, WKSPoint to) const {
        OffsetCurve sector(m_distance, m_style);
        sector.Add(center);
        sector.Add(center + from * m_distance);
        sector.AddArc(center, from, std::abs(std::atan2(Cross(from, to), Dot(from, to))));
        sector.Add(center + to * m_distance);
        return Geometry::Polygon(sector.Points());
    }

    // Fields are initialised in this order: `m_isClosed` reads `m_path`, and `m_ends` reads
    // `m_isClosed`.
    Path m_path;
    double m_distance;
    BufferStyle m_style;
    bool m_isClosed;
    RoundEnds m_ends;
};

}  // namespace

Geometry BufferOneSide(std::span<const WKSPoint> points, double distance, const BufferStyle& style, RoundEnds ends) {
    Path path = DistinctPoints(points);
    if (path.size() < 2)
        return Geometry(GeometryType::Polygon);
    // Reversing the path puts its right side on the left, and its start becomes its end, so the
    // round ends swap too.
    if (style.side == Side::Right) {
        std::ranges::reverse(path);
        std::swap(ends.start, ends.end);
    }
    return LeftSide(std::move(path), distance, style.verticesPerCircle, ends).Buffer();
}

Geometry BandBetween(const Geometry& polygon, const Geometry& buffer, double distance) {
    // GEOS overlays expect valid input, hence the conversion of both before the smaller is taken
    // from the larger.
    const geos::Shape given = geos::ToValidGeos(polygon), buffered = geos::ToValidGeos(buffer);
    const geos::Shape band = geos::Own(distance > 0 ? Geos().difference(geos::Context(), buffered.get(), given.get())
                                                    : Geos().difference(geos::Context(), given.get(), buffered.get()));
    return geos::FromGeos(band.get(), GeometryType::Polygon);
}

Geometry UnionOfBuffers(std::vector<Geometry> buffers) {
    if (buffers.size() > 1)
        return Union(buffers);
    return buffers.empty() ? Geometry(GeometryType::Polygon) : std::move(buffers.front());
}

}  // namespace kessaline::buffer
