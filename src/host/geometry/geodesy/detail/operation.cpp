#include "host/geometry/geodesy/detail/operation.h"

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

String StepsOf(StringView operation) {
    constexpr StringView c_pipeline = "+proj=pipeline ";
    return operation.starts_with(c_pipeline) ? String(operation.substr(c_pipeline.size()))
                                             : Format("+step {}", operation);
}

}  // namespace kessaline
