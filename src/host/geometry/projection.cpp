#include "host/geometry/projection.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "host/geometry/coordinate_library.h"
#include "host/geometry/densify.h"
#include "host/geometry/geodesy/detail/coordinate_system.h"
#include "host/geometry/geodesy/detail/map_plane.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/segment.h"
#include "host/geometry/shape_check.h"
#include "platform/error.h"

namespace kessaline {

/// Inverse projection, datum transformations and forward projection, each given to PROJ on its own, so that it never
/// chooses a transformation and shapes can be cut while they are in degrees.
class Projector::Pipeline {
    /// A sliver that ends at a pole may have no area on a map that draws the pole as a line: such a ring is left out,
    /// and a polygon of nothing else becomes empty.
    /// Whether a ring has no area at all, its vertices on one line: a ring that crosses itself, as a bow-tie, may
    /// have lobes whose areas cancel, and is kept as it was.
    static bool IsCollapsed(const Geometry& polygon, size_t ring) {
        if (polygon.RingArea(ring) != 0)
            return false;
        const std::span<const WKSPoint> xy = polygon.PathXY(ring);
        const auto other = std::ranges::find_if(xy, [&](WKSPoint point) { return point != xy.front(); });
        if (other == xy.end())
            return true;
        const WKSPoint a = xy.front(), b = *other;
        return std::ranges::all_of(
            xy, [&](WKSPoint c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) == 0; });
    }

    static void DropCollapsedRings(Geometry& polygon) {
        std::vector<size_t> kept;
        for (size_t ring = 0; ring < polygon.PathCount(); ++ring) {
            if (!IsCollapsed(polygon, ring))
                kept.push_back(ring);
        }
        if (kept.size() == polygon.PathCount())
            return;
        Geometry result = polygon.EmptyLike(GeometryType::Polygon);
        for (const size_t ring : kept)
            result.AddPath(polygon, ring);
        polygon = std::move(result);
    }

public:
    Pipeline(const SpatialReference& from, const SpatialReference& to, const TransformationChain& chain,
             std::optional<double> maxDeviation)
        : m_from(from),
          m_to(to),
          m_source(from),
          m_target(to),
          m_shiftsHeights(chain.shiftsHeights),
          m_keepsLongitudes(from.IsGeographic() && to.IsGeographic() && !from.GetSystem()->isDerived &&
                            !to.GetSystem()->isDerived &&
                            from.GetSystem()->primeMeridian == to.GetSystem()->primeMeridian),
          m_maxDeviation(maxDeviation.value_or(0)),
          m_curveDeviation(c_curveTolerances * from.XYTolerance()) {
        // A null shift between datums that lie together gives every point back as it was: nothing is asked.
        for (const GeoTransformation& step : chain.steps) {
            if (!LeavesPointsAsTheyAre(step.pipeline))
                m_shifts.emplace_back(std::make_unique<GeographicShift>(step.pipeline),
                                      step.isReversed ? PJ_INV : PJ_FWD);
        }
        if (!m_shifts.empty())
            m_routeEnds = RouteEndsBetween(from, to, chain.shiftsHeights);
    }

    std::optional<WKSPoint> Image(WKSPoint point) const {
        if (!ToTargetDatum({&point, 1}, {}))
            return std::nullopt;
        if (m_keepsLongitudes)
            return m_target.FromPlacesUncut({&point, 1}) ? std::optional(point) : std::nullopt;
        return m_target.FromPlace(point);
    }

    /// `Image` of each point, NaN where it has none.
    void Images(std::span<WKSPoint> points) const {
        m_source.ToPlacesEach(points);
        if (!m_shifts.empty())
            ShiftEach(points);
        if (m_keepsLongitudes) {
            (void)m_target.FromPlacesUncut(points);
            for (WKSPoint& point : points) {
                if (!IsFinite(point))
                    point = {c_nan, c_nan};
            }
        } else {
            m_target.FromPlacesEach(points);
        }
    }

    /// Where `measure` is false, the share of the shape that was cut off is not measured, and is given as 0.
    ProjectionChange Project(Geometry& shape, bool measure = true) const {
        // The image of an arc is not an arc.
        if (shape.HasCurves())
            shape = Linearize(shape, m_curveDeviation);
        // Kept to tell a fold of the projection from a fault that the shape had before.
        std::optional<Geometry> given;
        if (shape.Type() == GeometryType::Polygon)
            given = shape;
        if (m_maxDeviation > 0 && (shape.Type() == GeometryType::Polyline || shape.Type() == GeometryType::Polygon))
            shape = WithBends(shape);
        if (m_source.IsMirrored())
            ReverseRings(shape);

        ProjectionChange change;
        bool hasImage =
            ToTargetDatum(shape.XY(), m_shiftsHeights ? shape.Z() : std::span<double>(), &change.shiftedAnotherWay);
        if (hasImage && m_keepsLongitudes)
            hasImage = m_target.FromPlacesUncut(shape.XY());
        else if (hasImage)
            change.cutShare = m_target.FromPlaces(shape, m_source.PathLongitudes(), measure);
        if (!hasImage) {
            shape = shape.EmptyLike(shape.Type());
        } else if (shape.Type() == GeometryType::Polygon) {
            DropCollapsedRings(shape);
            if (!shape.IsEmpty() && !RingsAreSimple(shape) && !CheckShape(*given, m_from)) {
                RepairShape(shape, m_to);
                change.repaired = true;
            }
        }
        return change;
    }

private:
    static constexpr double c_curveTolerances = 10;
    /// Halving stops here, as it must at the edge of the map, where the image jumps.
    static constexpr int c_deepestHalving = 24;

    struct Sample {
        Vertex vertex;
        std::optional<WKSPoint> image;
    };

    /// `anotherWay`, where given, is set where some point was shifted by another way than the chosen ones.
    bool ToTargetDatum(std::span<WKSPoint> points, std::span<double> heights, bool* anotherWay = nullptr) const {
        if (!m_source.ToPlaces(points))
            return false;
        if (m_shifts.empty())
            return true;
        // Kept as plain numbers, which need no clearing: a single point is shifted as often as a whole shape.
        std::array<std::array<double, 2>, c_batchSize> places;
        std::array<double, c_batchSize> givenHeights;
        for (size_t first = 0; first < points.size(); first += places.size()) {
            const size_t count = std::min(places.size(), points.size() - first);
            const std::span<WKSPoint> batch = points.subspan(first, count);
            const std::span<double> batchHeights = heights.empty() ? heights : heights.subspan(first, count);
            for (size_t i = 0; i < count; ++i)
                places[i] = {batch[i].x, batch[i].y};
            std::ranges::copy(batchHeights, givenHeights.begin());
            for (const auto& [shift, direction] : m_shifts)
                shift->Run(direction, batch, batchHeights);
            for (size_t i = 0; i < count; ++i) {
                const WKSPoint place{places[i][0], places[i][1]};
                if (!IsFinite(batch[i])) {
                    if (!ShiftAnotherWay(place, batch[i], heights.empty() ? nullptr : &givenHeights[i],
                                         heights.empty() ? nullptr : &batchHeights[i]))
                        return false;
                    if (anotherWay)
                        *anotherWay = true;
                }
                // A shift keeps the longitudes in the turn of the world where they were.
                batch[i].x += 360 * std::round((place.x - batch[i].x) / 360);
            }
        }
        return true;
    }

    /// `ToTargetDatum` of places, each by itself: one that none of the ways reaches, or that is no place, becomes NaN.
    void ShiftEach(std::span<WKSPoint> points) const {
        std::array<WKSPoint, c_batchSize> places;
        for (size_t first = 0; first < points.size(); first += places.size()) {
            const size_t count = std::min(places.size(), points.size() - first);
            const std::span<WKSPoint> batch = points.subspan(first, count);
            std::ranges::copy(batch, places.begin());
            for (const auto& [shift, direction] : m_shifts)
                shift->Run(direction, batch);
            for (size_t i = 0; i < count; ++i) {
                if (!IsFinite(places[i]) ||
                    (!IsFinite(batch[i]) && !ShiftAnotherWay(places[i], batch[i], nullptr, nullptr))) {
                    batch[i] = {c_nan, c_nan};
                    continue;
                }
                batch[i].x += 360 * std::round((places[i].x - batch[i].x) / 360);
            }
        }
    }

    /// A point that the chosen transformations do not reach, as one beyond the edge of their grid, is shifted as PROJ
    /// would shift it: by the best of the others between the two datums that reaches it.
    bool ShiftAnotherWay(WKSPoint place, WKSPoint& image, const double* givenHeight, double* height) const {
        const DatumRoute* route = Route();
        if (!route)
            return false;
        image = place;
        double shifted = givenHeight ? *givenHeight : c_nan;
        route->Run({&image, 1}, givenHeight ? std::span(&shifted, 1) : std::span<double>());
        if (!IsFinite(image))
            return false;
        if (height)
            *height = shifted;
        return true;
    }

    /// Made when a point first needs it, as PROJ's search for all the ways between two datums takes a while.
    const DatumRoute* Route() const {
        std::call_once(m_routeMade, [&] {
            try {
                if (m_routeEnds)
                    m_route.emplace(m_routeEnds->from, m_routeEnds->to, m_routeEnds->intoFrom, m_routeEnds->intoTo);
            } catch (const Error&) {
                // Then the chosen transformations alone serve.
            }
        });
        return m_route ? &*m_route : nullptr;
    }

    Sample Between(const Sample& a, const Sample& b) const {
        const Vertex middle{(a.vertex.x + b.vertex.x) / 2, (a.vertex.y + b.vertex.y) / 2, (a.vertex.z + b.vertex.z) / 2,
                            (a.vertex.m + b.vertex.m) / 2};
        return {middle, Image(middle.XY())};
    }

    bool Strays(const Sample& sample, const Sample& a, const Sample& b) const {
        if (!sample.image || !a.image || !b.image)
            return sample.image || a.image || b.image;
        return SquaredDistanceToSegment(*a.image, *b.image, *sample.image) > m_maxDeviation * m_maxDeviation;
    }

    /// Adds the vertices that are needed between `a` and `b`. The middle alone would miss an image shaped like an S.
    void AddBends(const Sample& a, const Sample& middle, const Sample& b, int depth, Geometry& result) const {
        const Sample first = Between(a, middle), last = Between(middle, b);
        if (depth == c_deepestHalving || !(Strays(middle, a, b) || Strays(first, a, b) || Strays(last, a, b)))
            return;
        AddBends(a, first, middle, depth + 1, result);
        result.AddVertex(middle.vertex);
        AddBends(middle, last, b, depth + 1, result);
    }

    /// The shape with as many more vertices as its image needs to stay within the deviation.
    Geometry WithBends(const Geometry& shape) const {
        Geometry result = shape.EmptyLike(shape.Type());
        for (size_t path = 0; path < shape.PathCount(); ++path) {
            result.BeginPath();
            Sample previous;
            for (size_t i = shape.Path(path).begin; i < shape.Path(path).end; ++i) {
                const Sample next{shape.VertexAt(i), Image(shape.XY()[i])};
                if (i > shape.Path(path).begin)
                    AddBends(previous, Between(previous, next), next, 0, result);
                result.AddVertex(next.vertex);
                previous = next;
            }
        }
        return result;
    }

    SpatialReference m_from, m_to;
    MapPlane m_source, m_target;
    std::vector<std::pair<std::unique_ptr<GeographicShift>, PJ_DIRECTION>> m_shifts;
    std::optional<DatumRouteEnds> m_routeEnds;
    mutable std::once_flag m_routeMade;
    mutable std::optional<DatumRoute> m_route;
    bool m_shiftsHeights;
    /// A change of datum alone leaves data that run from 0 to 360 degrees, or just past 180, in one piece.
    bool m_keepsLongitudes;
    double m_maxDeviation, m_curveDeviation;
};

Projector::Projector(const SpatialReference& from, const SpatialReference& to, const ProjectionOptions& options) {
    if (from.IsUnknown() || to.IsUnknown() || from.SameCoordinateSystem(to))
        return;
    // Another body is no datum shift away. An ellipsoid of a size of no body that PROJ knows is one of any.
    const auto named = [](const String& body) { return !body.empty() && body != "Non-Earth body"; };
    if (const String& a = from.GetSystem()->body, &b = to.GetSystem()->body; named(a) && named(b) && a != b)
        throw Error(Format("The coordinate system {} places points on {}, and {} on {}: no transformation leads from "
                           "one body to another. Give a coordinate system of {}.",
                           from.Name(), a, to.Name(), b, a),
                    E_INVALIDARG);
    const TransformationChain chain = ResolveTransformationChain(options.transformations, from, to, options.vertical);
    // A pipeline gives each thread that runs it a PROJ context of its own, whose first look-ups in PROJ's database
    // cost more than projecting a footprint: the projectors of the rasters or tables of one pair of systems and one
    // chain of steps, made one after another on all threads, share the pipeline of the first. The pipelines are kept
    // for the process, as they would outlive PROJ's own state at its exit; a few dozen at most.
    constexpr size_t c_keptPipelines = 64;
    static auto* const mutex = new std::mutex;
    static auto* const made = new std::map<String, std::shared_ptr<const Pipeline>>;
    String key = Format("{}\n{}\n{}\n{}", from.Text(), to.Text(), chain.shiftsHeights,
                        options.maxDeviation ? NumberText(*options.maxDeviation) : String());
    for (const GeoTransformation& step : chain.steps)
        key += Format("\n{}{}", step.isReversed ? "-" : "+", step.pipeline);
    {
        const std::lock_guard lock(*mutex);
        if (const auto found = made->find(key); found != made->end()) {
            m_pipeline = found->second;
            return;
        }
    }
    m_pipeline = std::make_shared<Pipeline>(from, to, chain, options.maxDeviation);
    const std::lock_guard lock(*mutex);
    if (made->size() >= c_keptPipelines)
        made->clear();
    made->emplace(std::move(key), m_pipeline);
}

Projector Projector::Watched(std::shared_ptr<ProjectionWatch> watch) const {
    Projector watched = *this;
    watched.m_watch = std::move(watch);
    return watched;
}

ProjectionChange Projector::Project(Geometry& shape, int64_t id) const {
    if (!m_pipeline || shape.IsEmpty())
        return {};
    ProjectionChange change = m_pipeline->Project(shape);
    change.lostImage = shape.IsEmpty();
    if (m_watch && (change.cutShare > 0 || change.repaired || change.lostImage || change.shiftedAnotherWay))
        m_watch->Saw(id, change);
    return change;
}

std::optional<WKSPoint> Projector::Project(WKSPoint point) const {
    return m_pipeline ? m_pipeline->Image(point) : point;
}

void Projector::ProjectEach(std::span<WKSPoint> points) const {
    if (m_pipeline)
        m_pipeline->Images(points);
    else
        std::ranges::replace_if(
            points, [](WKSPoint point) { return !IsFinite(point); }, WKSPoint{c_nan, c_nan});
}

WKSEnvelope Projector::Project(const WKSEnvelope& envelope) const {
    if (!m_pipeline || envelope.IsEmpty())
        return envelope;
    // The outline finds the poles and the edges of the map; the grid serves where the outline leaves the earth.
    constexpr int c_outlineSteps = 256, c_gridSteps = 16;
    const double size = std::max(envelope.Width(), envelope.Height());
    if (!std::isfinite(size))
        return {};
    Geometry outline = Densify(Geometry::Rectangle(envelope), {.length = size / c_outlineSteps});
    // Only where its image lies matters, not how much of it was cut off.
    m_pipeline->Project(outline, false);
    WKSEnvelope image = outline.Envelope();
    for (int i = 0; i <= c_gridSteps; ++i) {
        for (int j = 0; j <= c_gridSteps; ++j) {
            const WKSPoint offset{envelope.Width() * i / c_gridSteps, envelope.Height() * j / c_gridSteps};
            if (const auto point = Project(WKSPoint{envelope.xMin, envelope.yMin} + offset))
                image.Include(*point);
        }
    }
    return image;
}

String FindProjResource(StringView name) {
    const char* paths = Proj().info().searchpath;
    for (StringView rest = paths ? paths : ""; !rest.empty();) {
        const size_t end = rest.find(':');
        const StringView folder = rest.substr(0, end);
        rest = end == StringView::npos ? StringView() : rest.substr(end + 1);
        std::error_code error;
        const std::filesystem::path path = std::filesystem::path(std::string(folder)) / std::string(name);
        if (!folder.empty() && std::filesystem::is_regular_file(path, error))
            return path.string();
    }
    return {};
}

}  // namespace kessaline
