#include "host/geometry/projection.h"

#include "host/geometry/geodesy/detail/operation.h"
#include "platform/error.h"

namespace kessaline {

class Projector::Pipeline {
public:
    Pipeline(const CoordinateSystem& from, const CoordinateSystem& to) : m_source(from), m_target(to) {}

    bool Run(std::span<WKSPoint> points) const {
        m_source.ToDegrees(points);
        m_target.FromDegrees(points);
        return std::ranges::all_of(points, IsFinite);
    }

private:
    GeographicConversion m_source, m_target;
};

Projector::Projector(const SpatialReference& from, const SpatialReference& to, const ProjectionOptions& options) {
    if (!options.transformations.empty())
        throw Error("Datum transformations are not supported.", E_NOTIMPL);
    if (!from.IsUnknown() && !to.IsUnknown() && !from.SameCoordinateSystem(to))
        m_pipeline = std::make_shared<Pipeline>(*from.GetSystem(), *to.GetSystem());
}

void Projector::Project(Geometry& shape) const {
    if (!m_pipeline)
        return;
    bool hasImage = m_pipeline->Run(shape.XY());
    for (Curve& curve : shape.Curves())
        hasImage = hasImage && m_pipeline->Run({&curve.through, 1});
    if (!hasImage)
        shape = shape.EmptyLike(shape.Type());
}

std::optional<WKSPoint> Projector::Project(WKSPoint point) const {
    return !m_pipeline || m_pipeline->Run({&point, 1}) ? std::optional(point) : std::nullopt;
}

WKSEnvelope Projector::Project(const WKSEnvelope& envelope) const {
    if (!m_pipeline || envelope.IsEmpty())
        return envelope;
    constexpr int c_steps = 32;
    WKSEnvelope image;
    for (int i = 0; i <= c_steps; ++i) {
        for (int j = 0; j <= c_steps; ++j) {
            if (const auto point = Project(WKSPoint{envelope.xMin + envelope.Width() * i / c_steps,
                                                    envelope.yMin + envelope.Height() * j / c_steps}))
                image.Include(*point);
        }
    }
    return image;
}

}  // namespace kessaline
