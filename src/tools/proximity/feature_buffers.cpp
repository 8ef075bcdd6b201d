/*
 * Turns rows into buffer polygons, on a plane or on the ellipsoid. ForEach moves a Job through
 * three steps: read numbers its group and settles its distance, compute densifies, projects and
 * draws the shape, and deliver hands the buffer to the caller or warns. A reason against buffering
 * that is found before drawing travels in the job's refusal, so that it costs a warning and not
 * the run.
 */
#include "tools/proximity/feature_buffers.h"

#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/usable_positions.h"
#include "host/planar/area_faces.h"
#include "server/messages.h"
#include "tools/proximity/messages.h"

namespace kessaline {

FeatureBuffers::FeatureBuffers(Execution& run, const FeatureSource& input, Options options)
    : m_run(run),
      m_options(std::move(options)),
      m_inputReference(input.GetSpatialReference()),
      m_inputText(input.text),
      m_isArea(Dimension(input.ShapeType()) == 2),
      m_distances(run, input),
      m_projector(run.ProjectorBetween(m_inputReference, m_options.reference, {&input.table, 1})) {
    if (m_options.geodesic && !m_inputReference.IsOnTheEarth())
        throw Error(msg::InputNotGeoreferenced(input.text));
    if (m_distances.Fixed() && m_distances.Fixed()->value == 0)
        throw Error(msg::ZeroBufferDistance());
    // Draw uses this only where IsOnEllipsoid held, which needs one of these two conditions.
    if (m_options.geodesic || m_options.reference.IsGeographic())
        m_geodesicBuffer.emplace(m_options.reference);
}

void FeatureBuffers::ForEach(Cursor& rows, std::span<const int> groupFields, const std::function<void(Result&)>& take) {
    std::vector<Variant> key(groupFields.size());
    int64_t group = 0;
    // Everything that carries over from row to row, the key, the group number and
    // m_groupIsOnEllipsoid, changes in this step alone; compute keeps to its own job.
    const auto read = [&](Job& job) {
        if (!rows.Next(job.feature))
            return false;
        const auto valueOf = [&](int field) -> const Variant& { return job.feature[field]; };
        // With no group fields both sides are empty and equal, so all rows share group 0.
        // Otherwise the values A, A, B, A give the groups 1, 1, 2, 3.
        if (!std::ranges::equal(groupFields, key, {}, valueOf)) {
            std::ranges::transform(groupFields, key.begin(), valueOf);
            m_groupIsOnEllipsoid.reset();
            ++group;
        }
        job.group = group;
        RequireUsableVertices(job.feature.shape,
                              [&] { return Format("feature {} of {}", job.feature.oid, m_inputText); });
        job.refusal = SettleDistance(job);
        return true;
    };
    const auto compute = [&](Job& job) {
        if (!job.refusal && m_options.geodesic)
            job.refusal = Densify(job.feature);
        if (job.refusal)
            return Geometry();
        return OnFailure(msg::CannotBuffer(job.feature.oid),
                         [&] { return Draw(job.feature, job.distance, job.onEllipsoid); });
    };
    const auto deliver = [&](Job& job, Geometry& buffer) {
        if (buffer.IsEmpty())
            return m_run.Warn(
                job.refusal.value_or(msg::FeatureNotBuffered(job.feature.oid).With("Nothing is left of it.")));
        job.buffer = std::move(buffer);
        take(job);
    };
    TransformInOrder<Job>(read, compute, deliver);
}

/// Meters mean nothing in a plane of degrees, so such distances are measured on the ellipsoid by either method.
bool FeatureBuffers::IsOnEllipsoid(LinearDistance distance) const {
    // On a geographic reference with the planar method, a fixed distance of unknown unit counts as
    // degrees, but one from a field goes to the ellipsoid.
    const bool isAngle =
        distance.unit == LinearUnit::DecimalDegrees || (distance.unit == LinearUnit::Unknown && m_distances.Fixed());
    return m_options.geodesic || (m_options.reference.IsGeographic() && !isAngle);
}

std::optional<Message> FeatureBuffers::SettleDistance(Job& job) {
    const ObjectId id = job.feature.oid;
    const auto given = m_distances.Of(job.feature);
    if (!given)
        return msg::FeatureHasNoDistance(id);

    const SpatialReference& reference = m_options.reference;
    const double meters = given->value * MetersPerUnit(given->unit), units = reference.ToUnits(*given);
    job.onEllipsoid = IsOnEllipsoid(*given);
    job.distance = job.onEllipsoid ? meters : units;
    // A fixed "5 Kilometers" is recorded as 5000 by the geodesic method; by the planar one it is
    // recorded as 5 on a geographic reference, though drawn with 5000 meters, and as 5000 on a
    // plane in meters.
    job.recordedDistance = m_options.geodesic ? meters : job.onEllipsoid && m_distances.Fixed() ? given->value : units;

    if (job.onEllipsoid != m_groupIsOnEllipsoid.value_or(job.onEllipsoid))
        return msg::FeatureNotBuffered(id).With("Distances in degrees and in linear units cannot be mixed.");
    // The limit is in the reference's units and is turned into meters for the ellipsoid: with a
    // reference in feet and a resolution of 0.001, 0.011 feet become about 0.0034 meters.
    const double smallest = SmallestUsableDistance(reference) * (job.onEllipsoid ? reference.MetersPerUnit() : 1);
    if (!m_distances.Fixed() && !(m_options.geodesic && m_isArea) && std::abs(job.distance) < smallest)
        return msg::FeatureNotBuffered(id).With(Format("Its distance, {}, is too small.", given->Text()));
    // Set after the refusals above, so a feature turned away there does not decide for its group.
    m_groupIsOnEllipsoid = job.onEllipsoid;
    return job.feature.shape.IsEmpty() ? std::optional(msg::FeatureHasNoShape(id)) : std::nullopt;
}

/// Segments must keep their course on the input's map through the projection.
std::optional<Message> FeatureBuffers::Densify(Feature& feature) const {
    try {
        feature.shape = DensifyForGeodesy(feature.shape, m_inputReference);
        return std::nullopt;
    } catch (const Error& error) {
        return msg::FeatureNotBuffered(feature.oid).With(error.what());
    }
}

Geometry FeatureBuffers::Draw(Feature& feature, double distance, bool onEllipsoid) const {
    Geometry& shape = feature.shape;
    // Projects in place, so the feature that the caller receives has its shape in the output's
    // reference, which DissolvedBuffers needs to subtract polygons from buffers.
    m_projector.Project(shape, feature.oid);
    if (!onEllipsoid)
        return TE_Buffer_Shape(shape, distance, m_options.style);
    // A polygon whose rings cross is read as the overlays read it, by the graph, which hears a cancel.
    const std::optional<AreaFaces> faces = TE_Faces_Where_Rings_Cross(shape);
    return faces ? m_geodesicBuffer->Around(*faces, distance, m_options.style)
                 : m_geodesicBuffer->Around(shape, distance, m_options.style);
}

}  // namespace kessaline
