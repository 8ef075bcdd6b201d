#pragma once

#include <memory>

#include "host/geometry/geometry.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

struct ProjectionOptions {
    /// The datum transformations to apply, by name. Without any, the datum is not shifted.
    StringArray transformations;
    /// Adds vertices until the result lies within this distance, in the target's unit, of the true image.
    std::optional<double> maxDeviation;
    /// Transforms heights too.
    bool vertical = false;
};

/// What projecting a shape did to it besides moving its vertices.
struct ProjectionChange {
    /// The share of a polygon's area, or of a line's length, on the ellipsoid that lay beyond the target's reach and
    /// was cut off: 0 where none was, and where the shape was only split at the map's edge.
    double cutShare = 0;
    /// Whether a shape that was simple came out folded, as where the image of a straight segment crosses another, and
    /// was repaired.
    bool repaired = false;
    /// Whether a shape that was not empty has no image at all in the target.
    bool lostImage = false;
    /// Whether some vertex lay beyond the reach of the transformations named, as beyond the edge of their grid, and
    /// was shifted by the best other way between the two datums that reaches it, which may move it by nothing.
    bool shiftedAnotherWay = false;
};

/// Told what projecting each shape did besides moving its vertices, on whichever thread projects it.
class ProjectionWatch {
public:
    virtual ~ProjectionWatch() = default;
    /// `id` is the Object ID of the feature whose shape it is, or -1 where the caller names none.
    virtual void Saw(int64_t id, const ProjectionChange& change) = 0;
};

/// Carries shapes from one spatial reference to another. Z and M are kept. Shapes are clipped to where the target
/// is valid and cut at its edge meridian, so a result may be empty but never holds an infinity. Several threads may
/// use one projector at once.
class Projector {
public:
    /// Does nothing when either system is unknown or both are the same.
    Projector(const SpatialReference& from, const SpatialReference& to, const ProjectionOptions& options = {});

    bool IsIdentity() const { return !m_pipeline; }

    /// The same, telling `watch` what each projection of a shape did. The watch is shared by the copies.
    Projector Watched(std::shared_ptr<ProjectionWatch> watch) const;

    /// A polygon that was simple comes out simple, repaired as Repair Geometry does where the projection folds it.
    /// `id` names the feature to the watch.
    ProjectionChange Project(Geometry& shape, int64_t id = -1) const;
    /// None where the point has no image.
    std::optional<WKSPoint> Project(WKSPoint point) const;
    /// The image of each point as `Project(WKSPoint)` gives it, in place, and NaN where it has none: many points at
    /// once take a small part of the time that as many calls for one take.
    void ProjectEach(std::span<WKSPoint> points) const;
    /// An envelope around the image of the whole rectangle; empty when it has none.
    WKSEnvelope Project(const WKSEnvelope& envelope) const;

private:
    class Pipeline;
    std::shared_ptr<const Pipeline> m_pipeline;
    std::shared_ptr<ProjectionWatch> m_watch;
};

/// The path of a file of PROJ's resources, such as a geoid grid, found by name along its search path; empty where
/// none is installed.
String FindProjResource(StringView name);

}  // namespace kessaline
