#include "host/geometry/geodesy/detail/map_plane.h"

#include "host/geometry/coordinate_library.h"
#include "host/geometry/rings.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/shape_check.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// Numbers beyond this are coordinates of some other system.
constexpr double c_largestLongitude = 1080;
/// Data of the whole world often overshoot a pole by a few meters.
constexpr double c_overshoot = 0.001;

/// From longitude and latitude in degrees, on the system's datum, to its x and y. Empty when PROJ has no such.
String ProjectionPipeline(const CoordinateSystem& system) {
    const ProjDatabase proj;
    // A search of PROJ's database, which every projector of the system would make again.
    if (system.projectionPipeline)
        return *system.projectionPipeline;
    const ProjObject datum(Proj().crsGetDatumForced(proj, system.geodetic.get()));
    const ProjObject axes(Proj().createEllipsoidal2DCs(proj, PJ_ELLPS2D_LONGITUDE_LATITUDE, nullptr, 0));
    const ProjObject degrees(Proj().createGeographicCrsFromDatum(proj, "Degrees", datum.get(), axes.get()));
    // On one datum the map projection leads there without a third system; the full search is the fallback.
    std::vector<ProjObject> operations = proj.Operations(degrees.get(), system.horizontal.get(), {}, true);
    if (operations.empty())
        operations = proj.Operations(degrees.get(), system.horizontal.get());
    system.projectionPipeline = operations.empty() ? "" : proj.PipelineText(operations.front().get());
    // A derived system keeps its authority's order of axes, which PROJ would lose with its conversion in putting
    // longitude first; the pipeline gives longitude first then.
    if (system.isDerived && !system.projectionPipeline->empty()) {
        const char* direction = "";
        const ProjObject cs(Proj().crsGetCoordinateSystem(proj, system.horizontal.get()));
        Proj().csGetAxisInfo(proj, cs.get(), 0, nullptr, nullptr, &direction, nullptr, nullptr, nullptr, nullptr);
        if (direction && EqualsNoCase(direction, "north"))
            *system.projectionPipeline = StepsOf(*system.projectionPipeline) + " +step +proj=axisswap +order=2,1";
        if (!StringView(*system.projectionPipeline).starts_with("+proj=pipeline"))
            *system.projectionPipeline = "+proj=pipeline " + *system.projectionPipeline;
    }
    return *system.projectionPipeline;
}

/// Where an earlier map had cut a polygon, its halves need not quite meet, and where this map bends the meridians their
/// straight edges can then cross. Each part is taken as what its rings surround, and the parts are united, so that
/// where two of them overlap neither is lost.
void MakeSimple(Geometry& polygon, const SpatialReference& reference) {
    if (CheckShape(polygon, reference))
        polygon = Union(polygon.Parts());
}

}  // namespace

MapPlane::MapPlane(const SpatialReference& reference) : m_reference(reference) {
    if (!reference.IsOnTheEarth())
        throw Error(
            Format("The coordinate system \"{}\" is neither geographic nor projected, so its coordinates cannot be "
                   "placed on the earth.",
                   reference.Name()));
    const CoordinateSystem& system = *reference.GetSystem();
    m_primeMeridian = m_area.center.x = system.primeMeridian;
    // The conversion of a derived system, as a rotation of the pole, takes and gives degrees as a projection would.
    if (reference.IsProjected() || system.isDerived)
        SetUpProjection(system);
    else if (reference.Unit() != LinearUnit::DecimalDegrees)
        m_degreesPerUnit = Proj().todeg(system.unitSize);
}

void MapPlane::SetUpProjection(const CoordinateSystem& system) {
    const String pipeline = ProjectionPipeline(system);
    if (pipeline.empty())
        throw Error(Format("The map projection of the coordinate system \"{}\" is not supported.", system.name));
    m_projection.emplace(pipeline);
    m_area = ValidArea::OfProjection(pipeline, m_primeMeridian, system.ellipsoid.semiMajorAxis);
    m_tornInItsOwnLongitudes = system.isDerived && pipeline.find("+proj=ob_tran") != String::npos;

    const WKSPoint place{m_area.center.x, std::clamp(m_area.center.y, -80.0, 80.0)};
    WKSPoint probe[] = {place, place + WKSPoint{0.1, 0}, place + WKSPoint{0, 0.1}};
    if (FromPlacesUncut(probe)) {
        m_mapCenter = probe[0];
        m_isMirrored = Cross(probe[1] - probe[0], probe[2] - probe[0]) < 0;
    }
}

void MapPlane::Unproject(std::span<WKSPoint> points) const {
    // Through PROJ in batches. Rounding can put a point on the outline of the world just outside it, so one that has
    // no image is tried again a little further in, by no more than rounding moves it: about a centimetre. A point
    // farther out lies beyond the map and has no place.
    constexpr double c_roundingMeters = 0.01;
    const double rounding = c_roundingMeters / m_reference.MetersPerUnit();
    // Kept as plain numbers, which need no clearing: a single point is unprojected as often as a whole shape.
    std::array<std::array<double, 2>, c_batchSize> given;
    for (size_t first = 0; first < points.size(); first += given.size()) {
        const std::span<WKSPoint> batch = points.subspan(first, std::min(given.size(), points.size() - first));
        for (size_t i = 0; i < batch.size(); ++i)
            given[i] = {batch[i].x, batch[i].y};
        m_projection->Inverse(batch);
        for (size_t i = 0; i < batch.size(); ++i) {
            if (IsFinite(batch[i]))
                continue;
            const WKSPoint original{given[i][0], given[i][1]};
            const WKSPoint towardsCenter = m_mapCenter - original;
            const double distance = std::hypot(towardsCenter.x, towardsCenter.y);
            for (double inwards : {1e-12, 1e-10, rounding / 10 / distance, rounding / distance}) {
                if (IsFinite(batch[i]))
                    break;
                if (!(inwards < 1) || distance * inwards > rounding * (1 + 1e-9))
                    continue;
                batch[i] = original + towardsCenter * inwards;
                m_projection->Inverse(batch.subspan(i, 1));
            }
        }
    }
}

bool MapPlane::ToPlace(WKSPoint& point) const {
    point = {point.x * m_degreesPerUnit + m_primeMeridian, point.y * m_degreesPerUnit};
    if (!(std::abs(point.x) <= c_largestLongitude && std::abs(point.y) <= c_largestLongitude))
        return false;
    if (std::abs(point.y) <= 90 + c_overshoot)
        point.y = std::clamp(point.y, -90.0, 90.0);
    return true;
}

bool MapPlane::ToPlaces(std::span<WKSPoint> points) const {
    if (m_projection)
        Unproject(points);
    return std::ranges::all_of(points, [&](WKSPoint& point) { return ToPlace(point); });
}

void MapPlane::ToPlacesEach(std::span<WKSPoint> points) const {
    if (m_projection)
        Unproject(points);
    for (WKSPoint& point : points) {
        if (!ToPlace(point))
            point = {c_nan, c_nan};
    }
}

Longitudes MapPlane::PathLongitudes() const {
    return {
        .wrap = !m_area.hasEdge, .enclosedPole = std::abs(m_area.center.y) == 90 ? m_area.center.y : 0, .edge = Edge()};
}

bool MapPlane::FromPlacesUncut(std::span<WKSPoint> points) const {
    for (WKSPoint& point : points)
        point = {(point.x - m_primeMeridian) / m_degreesPerUnit, point.y / m_degreesPerUnit};
    if (m_projection)
        m_projection->Forward(points);
    return std::ranges::all_of(points, [](WKSPoint point) { return IsFinite(point); });
}

std::optional<WKSPoint> MapPlane::FromPlace(WKSPoint place) const {
    auto point = m_area.Fit(place);
    return point && FromPlacesUncut({&*point, 1}) ? point : std::nullopt;
}

void MapPlane::FromPlacesEach(std::span<WKSPoint> places) const {
    for (WKSPoint& place : places)
        place = m_area.Fit(place).value_or(WKSPoint{c_nan, c_nan});
    // A place without an image stays so.
    (void)FromPlacesUncut(places);
    for (WKSPoint& place : places) {
        if (!IsFinite(place))
            place = {c_nan, c_nan};
    }
}

double MapPlane::FromPlaces(Geometry& shape, Longitudes longitudes, bool measure) const {
    if ((shape.Type() == GeometryType::Polyline || shape.Type() == GeometryType::Polygon) && m_tornInItsOwnLongitudes) {
        // Its own longitudes reach all round, so nothing is cut off: a segment takes the short way round in them, and
        // what crosses the meridian opposite their origin is cut there, as on a map of the world.
        if (!FromPlacesUncut(shape.XY())) {
            shape = shape.EmptyLike(shape.Type());
            return 0;
        }
        const ValidArea world;
        if (world.Fit(shape, {.wrap = true}) && shape.Type() == GeometryType::Polygon) {
            OrganizeRings(shape);
            MakeSimple(shape, m_reference);
        } else if (m_isMirrored) {
            ReverseRings(shape);
        }
        return 0;
    }
    if (shape.Type() == GeometryType::Polyline || shape.Type() == GeometryType::Polygon) {
        CutMeasure cut{.ellipsoid = m_reference.GetEllipsoid()};
        const bool wasCut = m_area.Fit(shape, longitudes, measure ? &cut : nullptr);
        if (!FromPlacesUncut(shape.XY())) {
            shape = shape.EmptyLike(shape.Type());
        } else if (wasCut && shape.Type() == GeometryType::Polygon) {
            OrganizeRings(shape);
            MakeSimple(shape, m_reference);
        } else if (m_isMirrored) {
            ReverseRings(shape);
        }
        return shape.IsEmpty() ? 0 : cut.share;
    }

    bool isWhole = true;
    for (WKSPoint& point : shape.XY()) {
        point = FromPlace(point).value_or(WKSPoint{c_nan, c_nan});
        isWhole = isWhole && IsFinite(point);
    }
    if (isWhole)
        return 0;
    // Points can be left out one by one, but the surface of a multipatch cannot be cut.
    Geometry rest = shape.EmptyLike(shape.Type());
    for (size_t i = 0; i < shape.VertexCount() && shape.Type() == GeometryType::Multipoint; ++i) {
        if (IsFinite(shape.XY()[i]))
            rest.AddVertex(shape.VertexAt(i));
    }
    shape = std::move(rest);
    return 0;
}

void ReverseRings(Geometry& shape) {
    for (size_t ring = 0; ring < shape.PathCount() && shape.Type() == GeometryType::Polygon; ++ring)
        shape.ReversePath(ring);
}

}  // namespace kessaline
