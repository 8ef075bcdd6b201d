#include "host/geometry/geodesy/detail/operation.h"

#include <array>
#include <cmath>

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
    // The finite points of each batch go to PROJ in one call, as arrays on the stack. A point that is not finite is
    // left as it is, and a height that is NaN is taken as 0 and kept.
    PJ* const pipeline = ForThisThread();
    std::array<double, c_batchSize> x, y, z, t;
    std::array<size_t, c_batchSize> index;
    constexpr size_t c_stride = sizeof(double);
    for (size_t first = 0; first < points.size(); first += c_batchSize) {
        const size_t end = std::min(points.size(), first + c_batchSize);
        size_t count = 0;
        for (size_t i = first; i < end; ++i) {
            if (!IsFinite(points[i]))
                continue;
            index[count] = i;
            x[count] = points[i].x;
            y[count] = points[i].y;
            z[count] = heights.empty() || std::isnan(heights[i]) ? 0 : heights[i];
            t[count] = HUGE_VAL;
            ++count;
        }
        if (count == 0)
            continue;
        proj_trans_generic(pipeline, direction, x.data(), c_stride, count, y.data(), c_stride, count, z.data(),
                           c_stride, count, t.data(), c_stride, count);
        bool hasFailed = false;
        for (size_t k = 0; k < count; ++k) {
            const size_t i = index[k];
            points[i] = {x[k], y[k]};
            if (!heights.empty() && !std::isnan(heights[i]))
                heights[i] = z[k];
            hasFailed = hasFailed || !IsFinite(points[i]);
        }
        if (hasFailed)
            proj_errno_reset(pipeline);
    }
}

String StepsOf(StringView operation) {
    constexpr StringView c_pipeline = "+proj=pipeline ";
    return operation.starts_with(c_pipeline) ? String(operation.substr(c_pipeline.size()))
                                             : Format("+step {}", operation);
}

}  // namespace kessaline
