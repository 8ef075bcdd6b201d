#include "engines/generalization/smoothing.h"

#include <unordered_map>

#include "engines/generalization/engine_runners.h"
#include "engines/generalization/messages.h"
#include "engines/generalization/paek.h"
#include "host/geometry/predicates.h"
#include "host/geometry/restore.h"
#include "host/geometry/rings.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/spatial_index.h"
#include "host/geometry/usable_positions.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

void RequireUsable(const Row& row, const FeatureSource& input) {
    RequireUsableVertices(row.shape, [&] { return Format("feature {} of {}", row.oid, input.text); });
}

bool IsClosed(const Geometry& shape) {
    if (shape.PathCount() == 0)
        return false;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const auto points = shape.PathXY(path);
        if (points.size() < 2 || points.front() != points.back())
            return false;
    }
    return true;
}

/// Lines that can be asked which of them touch a point, for the rings whose start must stay.
class LineFinder {
public:
    explicit LineFinder(std::span<const Geometry> shapes) : m_shapes(shapes) {
        std::vector<WKSEnvelope> boxes;
        for (const Geometry& shape : shapes)
            boxes.push_back(shape.Envelope());
        m_index = SpatialIndex(boxes);
    }

    /// Whether a ring keeps its start: when the start touches a line other than copies of the ring itself.
    bool MustKeepEndpoint(bool keepEnds, size_t self, double distance) const {
        const Geometry& shape = m_shapes[self];
        if (keepEnds)
            return true;
        if (!IsClosed(shape))
            return false;
        const WKSPoint start = shape.XY().front();
        const WKSEnvelope box{start.x - distance, start.y - distance, start.x + distance, start.y + distance};
        std::vector<uint32_t> found;
        m_index.Search(box, [&](uint32_t item) {
            if (Intersects(m_shapes[item], box))
                found.push_back(item);
        });
        if (found.size() < 2)
            return false;
        return std::any_of(found.begin(), found.end(), [&](uint32_t item) {
            return item != self && (!IsClosed(m_shapes[item]) || m_shapes[item].Length() != shape.Length());
        });
    }

private:
    std::span<const Geometry> m_shapes;
    SpatialIndex m_index;
};

Geometry SmoothLine(const SmoothSettings& settings, const Geometry& shape, bool keepEnds) {
    if (settings.algorithm == SmoothAlgorithm::Bezier)
        return SmoothGeometryBezier(shape, settings.tolerance);
    return SmoothGeometryPaek(shape, keepEnds, settings.tolerance);
}

/// Lines smoothed once each, with the flag points they had before, and each line's index as its source.
struct SmoothedLines {
    std::vector<WKSPoint> flags;
    std::vector<LinePiece> lines;
};

SmoothedLines SmoothEach(Execution& run, const SmoothSettings& settings, const std::vector<Geometry>& shapes) {
    SmoothedLines result;
    const LineFinder finder(shapes);
    for (const Geometry& shape : shapes)
        result.flags.push_back(FlagPointOf(shape).value_or(shape.XY().front()));
    size_t next = 0;
    TransformInOrder<size_t>(
        [&](size_t& i) {
            run.CheckTrackCancel();
            i = next++;
            return i < shapes.size();
        },
        [&](size_t& i) {
            return SmoothLine(settings, shapes[i], finder.MustKeepEndpoint(settings.keepEnds, i, settings.xyTolerance));
        },
        [&](size_t& i, Geometry& smoothed) {
            result.lines.push_back({std::move(smoothed), static_cast<ObjectId>(i)});
        });
    return result;
}

/// How far along a shape, from its start and over its parts in order, its point nearest to `point` lies.
double DistanceAlong(const Geometry& shape, WKSPoint point) {
    double best = c_infinity, bestAlong = 0, along = 0;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const auto points = shape.PathXY(path);
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            const WKSPoint a = points[i], b = points[i + 1], ab = b - a;
            const double length = Distance(a, b);
            const double share = length > 0 ? std::clamp(Dot(point - a, ab) / (length * length), 0.0, 1.0) : 0.0;
            const double distance = SquaredDistance(a + ab * share, point);
            if (distance < best) {
                best = distance;
                bestAlong = along + share * length;
            }
            along += length;
        }
    }
    return bestAlong;
}

/// Orders the pieces by where their flag points lie along the input, and joins those that meet end to start.
Geometry JoinSmoothedPieces(const Geometry& input, std::vector<std::pair<Geometry, WKSPoint>> pieces) {
    std::vector<std::pair<double, size_t>> order;
    for (size_t i = 0; i < pieces.size(); ++i)
        order.emplace_back(DistanceAlong(input, pieces[i].second), i);
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Geometry joined(GeometryType::Polyline);
    std::optional<WKSPoint> end;
    for (const auto& [distance, index] : order) {
        const Geometry& piece = pieces[index].first;
        if (piece.PathCount() == 0)
            continue;
        const auto points = piece.PathXY(0);
        const bool continues = end && points.front() == *end;
        if (!continues)
            joined.BeginPath();
        for (size_t i = continues ? 1 : 0; i < points.size(); ++i)
            joined.AddPoint(points[i]);
        end = points.back();
    }
    return joined;
}

void Write(Execution& run, SmoothTarget& target, const Row& row, Geometry shape, std::optional<bool> flagged) {
    // The curves are made in the plane: each vertex takes its height and measure from its share of the input.
    CarryZAndMAlong(shape, row.shape);
    target.toOutput.Project(shape, row.oid);
    target.output.CopyAttributes(row);
    if (flagged) {
        target.output.Set(target.idPosition, row.oid);
        target.output.Set(target.flagPosition, *flagged ? 1 : 0);
    }
    target.output.Insert(std::move(shape));
    (void)run;
}

void SmoothLinesNoCheck(Execution& run, const SmoothSettings& settings, std::vector<Row>& rows, SmoothTarget& target) {
    std::vector<Geometry> shapes;
    for (const Row& row : rows)
        shapes.push_back(row.shape);
    const LineFinder finder(shapes);
    size_t next = 0;
    TransformInOrder<size_t>(
        [&](size_t& i) {
            run.CheckTrackCancel();
            i = next++;
            return i < rows.size();
        },
        [&](size_t& i) -> std::optional<Geometry> {
            if (rows[i].shape.IsEmpty())
                return std::nullopt;
            return SmoothLine(settings, rows[i].shape,
                              finder.MustKeepEndpoint(settings.keepEnds, i, settings.xyTolerance));
        },
        [&](size_t& i, std::optional<Geometry>& smoothed) {
            if (smoothed)
                Write(run, target, rows[i], std::move(*smoothed), std::nullopt);
            else
                run.Warn(msg::FeatureHasNoShape(rows[i].oid));
        });
}

void SmoothLinesFlagged(Execution& run, const SmoothSettings& settings, const FeatureSource& input,
                        std::vector<Row>& rows, SmoothTarget& target) {
    std::vector<LinePiece> pieces = BuildTemporaryLines(run, input);
    std::vector<Geometry> shapes;
    for (const LinePiece& piece : pieces)
        shapes.push_back(piece.shape);
    auto [flags, smoothed] = SmoothEach(run, settings, shapes);
    std::set<ObjectId> flagged;
    if (const auto counts = CountLineCrossings(run, smoothed, input.GetSpatialReference())) {
        for (const auto& [piece, count] : *counts) {
            if (count > 1 && piece >= 0 && piece < static_cast<ObjectId>(pieces.size()))
                flagged.insert(pieces[piece].source);
        }
    }
    if (!flagged.empty())
        run.Inform(msg::LinesFlagged(static_cast<int64_t>(flagged.size())));
    else
        run.Inform(msg::NothingFlagged());
    std::map<ObjectId, const Row*> byOid;
    for (const Row& row : rows)
        byOid.emplace(row.oid, &row);
    for (size_t first = 0; first < pieces.size();) {
        run.CheckTrackCancel();
        size_t last = first;
        std::vector<std::pair<Geometry, WKSPoint>> group;
        while (last < pieces.size() && pieces[last].source == pieces[first].source) {
            group.emplace_back(std::move(smoothed[last].shape), flags[last]);
            ++last;
        }
        const auto row = byOid.find(pieces[first].source);
        if (row != byOid.end()) {
            Geometry joined = group.size() == 1 ? std::move(group[0].first)
                                                : JoinSmoothedPieces(row->second->shape, std::move(group));
            Write(run, target, *row->second, std::move(joined), flagged.contains(row->first));
        }
        first = last;
    }
}

/// The boundary lines of each polygon, by the rules that leave out a line with the polygon on both sides together
/// with its neighbour closest to it in length. Kept by hash: a million polygons' lists are found without walking a
/// tree of them.
std::unordered_map<ObjectId, std::vector<size_t>> LineLists(const std::vector<BoundaryLine>& lines) {
    std::unordered_map<ObjectId, std::vector<size_t>> lists;
    ObjectId previousLeft = -1, previousRight = -1;
    bool repeat = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const ObjectId left = lines[i].left, right = lines[i].right;
        if (left != right) {
            if (left >= 0 && (repeat || left != previousLeft))
                lists[left].push_back(i);
            if (right >= 0 && (repeat || right != previousRight))
                lists[right].push_back(i);
            repeat = true;
        } else if (left >= 0) {
            const double length = lines[i].shape.Length();
            const double before = i == 0 ? 1e39 : std::abs(length - lines[i - 1].shape.Length());
            const double after = i + 1 == lines.size() ? 1e39 : std::abs(length - lines[i + 1].shape.Length());
            if (after > before) {
                auto& list = lists[left];
                if ((previousLeft == left || previousRight == left) && !list.empty())
                    list.pop_back();
            } else {
                repeat = false;
            }
        }
        previousLeft = left;
        previousRight = right;
    }
    return lists;
}

/// Rebuilds a polygon from its smoothed boundary lines, each turned so that the polygon lies on its right, in the
/// order in which their flag points lie along the polygon's own boundary.
Geometry AssemblePolygon(ObjectId polygon, const Geometry& input, std::span<const size_t> list,
                         const std::vector<BoundaryLine>& lines, const std::vector<Geometry>& smoothed,
                         const std::vector<WKSPoint>& flags) {
    std::vector<std::pair<double, size_t>> order;
    for (const size_t line : list)
        order.emplace_back(list.size() == 1 ? 0.0 : DistanceAlong(input, flags[line]), line);
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Geometry result(GeometryType::Polygon);
    std::vector<WKSPoint> ring;
    for (const auto& [key, line] : order) {
        const Geometry& shape = smoothed[line];
        if (!(shape.Length() > 0))
            continue;
        std::vector<WKSPoint> points(shape.XY().begin(), shape.XY().end());
        if (lines[line].left == polygon)
            std::reverse(points.begin(), points.end());
        ring.insert(ring.end(), points.begin() + (ring.empty() || ring.back() != points.front() ? 0 : 1), points.end());
        if (ring.size() > 3 && ring.front() == ring.back()) {
            result.BeginPath();
            for (const WKSPoint point : ring)
                result.AddPoint(point);
            ring.clear();
        }
    }
    return result;
}

/// A polygon smoothed by itself, whatever its neighbours, and mended where smoothing made its rings cross.
Geometry SmoothPolygonAlone(const SmoothSettings& settings, const Geometry& shape, const SpatialReference& reference) {
    Geometry polygon = settings.algorithm == SmoothAlgorithm::Bezier
                           ? SmoothGeometryBezier(shape, settings.tolerance)
                           : SmoothPolygonPaek(shape, settings.keepEnds, settings.tolerance);
    OrganizeRings(polygon);
    if (CheckShape(polygon, reference))
        RepairShape(polygon, reference);
    return polygon;
}

void SmoothPolygonsFlagged(Execution& run, const SmoothSettings& settings, const FeatureSource& input,
                           SmoothTarget& target) {
    std::vector<BoundaryLine> lines = BuildBoundaryLines(run, input);
    if (lines.empty())
        throw Error(msg::NoBoundaryLines(input.text));
    const auto lists = LineLists(lines);
    // Each line's shape is held once at a time: the boundary's until it is smoothed, then the smoothed one; the
    // polygons need only the lines' sides after that.
    std::vector<Geometry> shapes, smoothed;
    shapes.reserve(lines.size());
    for (BoundaryLine& line : lines)
        shapes.push_back(std::move(line.shape));
    auto [flags, forCounting] = SmoothEach(run, settings, shapes);
    std::vector<Geometry>().swap(shapes);
    // How many pieces each line falls into where it crosses, by its place in `lines`.
    std::vector<int> pieces(lines.size(), 1);
    if (const auto counts = CountLineCrossings(run, forCounting, input.GetSpatialReference())) {
        for (const auto& [line, count] : *counts) {
            if (line >= 0 && line < std::ssize(pieces))
                pieces[line] = std::max(1, count);
        }
    }
    smoothed.reserve(forCounting.size());
    for (LinePiece& line : forCounting)
        smoothed.push_back(std::move(line.shape));
    std::vector<LinePiece>().swap(forCounting);
    const SpatialReference& reference = input.GetSpatialReference();
    struct Rebuilt {
        Geometry polygon;
        bool flagged = false;
        bool mended = false;
        /// Whether its boundary lines did not close its rings, so that it was smoothed on its own.
        bool alone = false;
    };
    // A polygon that overlaps another is bounded by lines that also bound the other, which need not close its own
    // rings: it is smoothed on its own, as without the check, and flagged, since nothing then keeps it off the other.
    const auto smoothAlone = [&](const Row& row) {
        return Rebuilt{SmoothPolygonAlone(settings, row.shape, reference), true, false, true};
    };
    int64_t flaggedCount = 0;
    run.Transform(
        input,
        [&](const Row& row) -> std::optional<Rebuilt> {
            const auto list = lists.find(row.oid);
            if (row.shape.IsEmpty() || !(std::abs(row.shape.Area()) > 0))
                return std::nullopt;
            if (list == lists.end() || list->second.empty())
                return smoothAlone(row);
            int sum = 0;
            for (const size_t line : list->second)
                sum += pieces[line];
            // The boundary lines are those of the area that the overlay engine reads, which is what the mended
            // shape encloses: they are put in order along the mended rings, each of which they close.
            std::optional<Geometry> mended;
            if (CheckShape(row.shape, reference) == GeometryProblem::SelfIntersections) {
                mended = row.shape;
                RepairShape(*mended, reference);
            }
            Geometry polygon =
                AssemblePolygon(row.oid, mended ? *mended : row.shape, list->second, lines, smoothed, flags);
            if (!(polygon.Area() > 0) && polygon.PathCount() == 0)
                return smoothAlone(row);
            OrganizeRings(polygon);
            if (CheckShape(polygon, reference))
                RepairShape(polygon, reference);
            return Rebuilt{std::move(polygon), sum > static_cast<int>(list->second.size()), mended.has_value()};
        },
        [&](const Row& row, std::optional<Rebuilt>& rebuilt) {
            if (!rebuilt)
                return;
            if (rebuilt->mended)
                run.Warn(msg::InputShapeMendedBeforeSmoothing(row.oid));
            if (rebuilt->alone)
                run.Warn(msg::SmoothedOnItsOwn(row.oid));
            if (!(rebuilt->polygon.Area() > 0))
                return run.Warn(msg::CollapsedWhenSmoothed(row.oid));
            flaggedCount += rebuilt->flagged;
            Write(run, target, row, std::move(rebuilt->polygon), rebuilt->flagged);
        });
    if (flaggedCount > 0)
        run.Inform(msg::PolygonsFlagged(flaggedCount));
    else
        run.Inform(msg::NothingFlagged());
}

void SmoothPolygonsNoCheck(Execution& run, const SmoothSettings& settings, const FeatureSource& input,
                           SmoothTarget& target) {
    const SpatialReference& reference = input.GetSpatialReference();
    run.Transform(
        input,
        [&](Row& row) -> std::optional<Geometry> {
            RequireUsable(row, input);
            if (row.shape.IsEmpty() || row.shape.Type() != GeometryType::Polygon || !(row.shape.Area() > 0))
                return std::nullopt;
            return SmoothPolygonAlone(settings, row.shape, reference);
        },
        [&](Row& row, std::optional<Geometry>& polygon) {
            if (!polygon)
                return;
            if (!(polygon->Area() > 0))
                run.Warn(msg::CollapsedWhenSmoothed(row.oid));
            else
                Write(run, target, row, std::move(*polygon), std::nullopt);
        });
}

}  // namespace

/// Where every line keeps its ends, no line asks about another, so each is smoothed as it is read and written in turn.
void SmoothLinesAsRead(Execution& run, const SmoothSettings& settings, const FeatureSource& input,
                       SmoothTarget& target) {
    run.TransformReadingAhead(
        input,
        [&](const Row& row) -> std::optional<Geometry> {
            RequireUsable(row, input);
            if (row.shape.IsEmpty())
                return std::nullopt;
            return SmoothLine(settings, row.shape, true);
        },
        [&](const Row& row, std::optional<Geometry>& smoothed) {
            run.CheckTrackCancel();
            if (smoothed)
                Write(run, target, row, std::move(*smoothed), std::nullopt);
            else
                run.Warn(msg::FeatureHasNoShape(row.oid));
        });
}

void SmoothLines(Execution& run, const SmoothSettings& settings, const FeatureSource& input, SmoothTarget target) {
    if (!settings.flagErrors && settings.keepEnds)
        return SmoothLinesAsRead(run, settings, input, target);
    std::vector<Row> rows;
    for (Row& row : run.Read(input)) {
        RequireUsable(row, input);
        rows.push_back(std::move(row));
    }
    if (settings.flagErrors)
        SmoothLinesFlagged(run, settings, input, rows, target);
    else
        SmoothLinesNoCheck(run, settings, rows, target);
}

void SmoothPolygons(Execution& run, const SmoothSettings& settings, const FeatureSource& input, SmoothTarget target) {
    // Without polygons in the extent the output stays empty, as it would smoothing them one by one; it is only
    // polygons without boundary lines that are an error.
    if (input.IsEmpty())
        return;
    if (settings.flagErrors)
        SmoothPolygonsFlagged(run, settings, input, target);
    else
        SmoothPolygonsNoCheck(run, settings, input, target);
}

}  // namespace kessaline
