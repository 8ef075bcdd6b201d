/*
 * Writes random points into an extent, into each of a set of features, or picked from existing
 * points. The first two ways make a plan with PlanFor, which limits the number to the room there
 * is and seeds a source, and then draw from it in Place. All three end in Write, which inserts a
 * row or fills a pending multipoint that is shared by the whole object. FinishMultipoint has to
 * follow each batch, or its last points would be lost or run into the next one.
 */
#include "tools/construction/random_point_placement.h"

#include <random>

#include "host/geometry/densify.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/projection.h"
#include "host/geometry/random_points.h"
#include "tools/construction/messages.h"

namespace kessaline {
namespace {

/// How many points are worth trying for at a distance above 0: each claims 3.866 squared distances of area, and
/// random ones fill no more than 70% of it.
double Capacity(const Geometry& shape, double distance) {
    // A line of length 10 at distance 3 has room for floor(3.33) + 1 = 4 points, at 0, 3, 6 and 9.
    if (shape.Type() == GeometryType::Polyline)
        return std::floor(shape.Length() / distance) + 1;
    // An area of 100 at distance 1 gives 70 / 3.866 = 18.1, so 19 tries; rounding up leaves a tiny
    // shape at least one.
    return std::ceil(0.7 * std::abs(shape.Area()) / (3.866 * distance * distance));
}

/// None for a value that is null or negative.
std::optional<double> AmountOf(const Variant& value) {
    return value.IsNumber() && value.ToDouble() >= 0 ? value.ToDouble() : std::nullopt;
}

struct Candidate {
    // Rank in reading order, by which the chosen points are sorted back after the shuffle.
    int64_t position;
    ObjectId feature;
    WKSPoint point;
};

}  // namespace

struct RandomPointPlacement::Plan {
    // Empty when count is 0, so it must not be used before count is checked.
    std::optional<RandomPointSource> source;
    // What was asked for and what will be tried; wanted stays uncapped so that a shortfall shows.
    int64_t wanted = 0, count = 0;
};

RandomPointPlacement::RandomPointPlacement(Execution& run, FeatureOutput& output, int multipointSize)
    : m_run(run),
      m_output(output),
      m_multipointSize(multipointSize),
      m_seed(run.GetEnvironment().RandomSeed().value_or(std::random_device()())) {}

void RandomPointPlacement::CreatePointsInExtent(const Extent& area, const PointDemand& demand) {
    Geometry shape = Geometry::Rectangle(area.envelope);
    const Projector projector = m_run.ProjectorBetween(area.reference, m_output.GetSpatialReference());
    if (!projector.IsIdentity()) {
        // Four corners alone would keep the edges straight where the projection bends them. An
        // extent of 200 by 50 is given a spacing of 2.
        shape = Densify(shape, {.length = 0.01 * std::max(area.envelope.Width(), area.envelope.Height())});
        projector.Project(shape);
    }
    Plan plan = PlanFor(shape, demand.count, demand.distance, 0);
    Place(plan, std::nullopt);
}

void RandomPointPlacement::CreatePointsInFeatures(const FeatureSource& features, const PointDemand& demand) {
    const SpatialReference &from = features.GetSpatialReference(), &to = m_output.GetSpatialReference();
    // Only distances from a field need this, as they are in the features' unit: 10 feet become
    // 3.048 in an output in meters.
    const double factor = from.IsUnknown() ? 1 : from.MetersPerUnit() / to.MetersPerUnit();
    const auto plan = [&](const Feature& feature) {
        const double count = demand.countField ? AmountOf(feature[*demand.countField]).value_or(0) : demand.count;
        const double distance =
            demand.distanceField ? AmountOf(feature[*demand.distanceField]).value_or(0) * factor : demand.distance;
        // The cap comes before the rounding because llrint has no defined result for a value
        // beyond its range. An invalid shape wants no points.
        const int64_t wanted = IsGeometryValid(feature.shape) ? std::llrint(std::min<double>(count, INT32_MAX)) : 0;
        return PlanFor(feature.shape, wanted, distance, feature.oid);
    };

    bool countWarned = false, distanceWarned = false;
    const auto warnOnce = [&](const Feature& feature, std::optional<int> field, bool& warned,
                              const MessageTemplate<2>& warning) {
        // The exchange stands last, so the flag is raised only by a bad value and later ones stay
        // silent.
        if (field && !AmountOf(feature[*field]) && !std::exchange(warned, true))
            m_run.Warn(warning(features.GetFields()[*field].name, feature.oid));
    };
    m_run.Transform(features.ProjectedTo(to), plan, [&](const Feature& feature, Plan& planned) {
        if (IsGeometryValid(feature.shape))
            warnOnce(feature, demand.countField, countWarned, msg::BadPointCount);
        // A bad distance does not matter where no points are wanted.
        if (planned.wanted > 0)
            warnOnce(feature, demand.distanceField, distanceWarned, msg::BadMinimumDistance);
        Place(planned, feature.oid);
    });
}

void RandomPointPlacement::CreatePointsFromPoints(const FeatureSource& points, const PointDemand& demand) {
    // Without a distance no candidate is turned down, so a reservoir of as many as are wanted is sample enough.
    const int64_t reservoir = demand.distance > 0 ? INT64_MAX : demand.count;
    RandomGenerator random(m_seed);
    std::vector<Candidate> candidates;
    int64_t seen = 0;
    for (const Feature& feature : m_run.Read(points.OnlyShapes(), m_output.GetSpatialReference())) {
        for (WKSPoint point : feature.shape.XY()) {
            const Candidate candidate{seen++, feature.oid, point};
            // Once the reservoir is full, a newcomer draws a slot from the range up to its own
            // position and gets in only if that slot exists. The chance falls as more are seen,
            // which evens out the advantage of coming early.
            if (std::ssize(candidates) < reservoir)
                candidates.push_back(candidate);
            else if (const int64_t slot = random.Integer(0, candidate.position); slot < reservoir)
                candidates[slot] = candidate;
        }
    }
    // The spacing test below favors whoever comes first, so the order must be random.
    random.RandomizeSet(std::span(candidates));

    std::vector<Candidate> chosen;
    SpacedPoints spaced(demand.distance);
    for (const Candidate& candidate : candidates) {
        m_run.Tick();
        if (std::ssize(chosen) < demand.count && spaced.TryAdd(candidate.point))
            chosen.push_back(candidate);
    }
    // Asking for 10 of 6 points is no shortfall if all 6 are taken.
    m_fellShort = std::ssize(chosen) < std::min(demand.count, seen);
    std::ranges::sort(chosen, {}, &Candidate::position);
    for (const Candidate& candidate : chosen)
        Write(candidate.point, candidate.feature);
    FinishMultipoint();
}

/// Each shape has a stream of its own, so its points do not depend on the other shapes or on who prepared it.
RandomPointPlacement::Plan RandomPointPlacement::PlanFor(const Geometry& shape, int64_t count, double distance,
                                                         uint64_t stream) const {
    Plan plan{.wanted = count, .count = count};
    if (distance > 0)
        plan.count = static_cast<int64_t>(std::min<double>(count, Capacity(shape, distance)));
    if (plan.count > 0)
        plan.source.emplace(shape, distance, RandomGenerator(m_seed, stream));
    return plan;
}

void RandomPointPlacement::Place(Plan& plan, std::optional<ObjectId> constraint) {
    int64_t placed = 0;
    // The count is tested before the source is touched, and the source may run dry earlier when no
    // place is left.
    for (std::optional<WKSPoint> point; placed < plan.count && (point = plan.source->Next()); ++placed)
        Write(*point, constraint);
    FinishMultipoint();
    // Adds up over the shapes: one that is short marks the whole run.
    m_fellShort |= placed < plan.wanted;
    plan.source.reset();
}

void RandomPointPlacement::Write(WKSPoint point, std::optional<ObjectId> constraint) {
    if (m_multipointSize > 0) {
        m_multipoint.AddPoint(point);
        if (m_multipoint.VertexCount() == m_multipointSize)
            FinishMultipoint();
        return;
    }
    if (constraint)
        m_output.Set(c_constraintId, *constraint);
    m_output.Insert(Geometry::Point(point));
}

void RandomPointPlacement::FinishMultipoint() {
    // With a size of 10, 20 points fill two multipoints, and the closing call must not add an
    // empty third.
    if (!m_multipoint.IsEmpty())
        m_output.Insert(std::exchange(m_multipoint, Geometry(GeometryType::Multipoint)));
}

}  // namespace kessaline
