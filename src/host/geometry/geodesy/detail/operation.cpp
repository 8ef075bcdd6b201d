#include "host/geometry/geodesy/detail/operation.h"

#include <proj_experimental.h>

#include "platform/error.h"

namespace kessaline {

Operation::Operation(String pipeline) : m_pipeline(std::move(pipeline)) {
    ForThisThread();
}

PJ* Operation::ForThisThread() const {
    Instance& instance = m_instances.local();
    if (!instance.pipeline) {
        instance.context = MakeProjContext();
        instance.pipeline.reset(proj_create(instance.context.get(), m_pipeline.c_str()));
        if (!instance.pipeline)
            throw Error(
                Format("The coordinate operation \"{}\" cannot be carried out: {}.", m_pipeline,
                       proj_context_errno_string(instance.context.get(), proj_context_errno(instance.context.get()))));
    }
    return instance.pipeline.get();
}

void Operation::Run(PJ_DIRECTION direction, std::span<WKSPoint> points, std::span<double> heights) const {
    PJ* const pipeline = ForThisThread();
    for (size_t i = 0; i < points.size(); ++i) {
        if (!IsFinite(points[i]))
            continue;
        const bool hasHeight = !heights.empty() && !std::isnan(heights[i]);
        const PJ_COORD image =
            proj_trans(pipeline, direction, {{points[i].x, points[i].y, hasHeight ? heights[i] : 0, HUGE_VAL}});
        points[i] = {image.xyz.x, image.xyz.y};
        if (hasHeight)
            heights[i] = image.xyz.z;
        if (!IsFinite(points[i]))
            proj_errno_reset(pipeline);
    }
}

ProjObject InDegrees(const ProjDatabase& proj, const PJ* geodetic) {
    const ProjObject datum(proj_crs_get_datum_forced(proj, geodetic));
    const ProjObject axes(proj_create_ellipsoidal_2D_cs(proj, PJ_ELLPS2D_LONGITUDE_LATITUDE, nullptr, 0));
    return ProjObject(proj_create_geographic_crs_from_datum(proj, "Degrees", datum.get(), axes.get()));
}

GeographicConversion::GeographicConversion(const CoordinateSystem& system) : m_primeMeridian(system.primeMeridian) {
    if (system.kind == CoordinateSystem::Kind::Local)
        throw Error(Format("The coordinate system {} is neither geographic nor projected, so it cannot be converted.",
                           system.name));
    if (system.kind == CoordinateSystem::Kind::Geographic) {
        // Texts round the size of a degree in many ways; none of them means another unit.
        const double size = proj_todeg(system.unitSize);
        m_degreesPerUnit = std::abs(size - 1) < 1e-9 ? 1 : size;
        return;
    }
    const ProjDatabase proj;
    const auto operations = proj.Operations(InDegrees(proj, system.geodetic.get()).get(), system.horizontal.get());
    const String pipeline = operations.empty() ? "" : proj.PipelineText(operations.front().get());
    if (pipeline.empty())
        throw Error(Format("The map projection of {} is not supported.", system.name));
    m_projection.emplace(pipeline);
}

void GeographicConversion::ToDegrees(std::span<WKSPoint> points) const {
    if (m_projection)
        m_projection->Run(PJ_INV, points);
    for (WKSPoint& point : points)
        point = {point.x * m_degreesPerUnit + m_primeMeridian, point.y * m_degreesPerUnit};
}

void GeographicConversion::FromDegrees(std::span<WKSPoint> points) const {
    for (WKSPoint& point : points)
        point = {(point.x - m_primeMeridian) / m_degreesPerUnit, point.y / m_degreesPerUnit};
    if (m_projection)
        m_projection->Run(PJ_FWD, points);
}

}  // namespace kessaline
