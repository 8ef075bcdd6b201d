/*
 * Runs coordinate operations over batches of points, through PROJ or through the program's own
 * kernels where there is one for the text. `Operation` is the base: it keeps a PROJ object per
 * thread, made on first use, and the other classes hold one or two of it and add a kernel or a
 * further step. Points are changed in place, and one that fails is marked by coordinates that are
 * not finite, so that the rest of its batch goes on. Indexes that a kernel hands back are
 * gathered, run through PROJ and written to their old places. The functions on pipeline text work
 * on strings alone.
 */
#include "host/geometry/geodesy/detail/operation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "platform/error.h"

namespace kessaline {

Operation::Operation(String pipeline) : m_pipeline(std::move(pipeline)) {
    // Building the object for the constructing thread at once makes a text that PROJ rejects fail
    // here, and sets `m_made`, by which later failures on other threads are told apart.
    ForThisThread();
}

PJ* Operation::ForThisThread() const {
    ThreadProjObject& pipeline = m_instances.local();
    // The thread's slot is filled on success alone: after a throw it is still empty, and the next
    // call on this thread tries again.
    if (!pipeline) {
        PJ_CONTEXT* const context = pipeline.Context();
        pipeline.Reset(Proj().create(context, m_pipeline.c_str()));
        if (!pipeline) {
            // Comes before the other errors, since it judges by the message PROJ last logged on
            // this thread; a want of memory would otherwise be reported as a bad pipeline.
            ThrowWhereProjLackedMemory();
            // A pipeline made on another thread fails on this one only for want of the memory for it.
            if (m_made)
                throw std::bad_alloc();
            throw Error(Format("The coordinate operation \"{}\" cannot be carried out: {}.", m_pipeline,
                               Proj().contextErrnoString(context, Proj().contextErrno(context))));
        }
        m_made = true;
    }
    return pipeline.get();
}

bool Operation::HasInverse() const {
    return Proj().pjInfo(ForThisThread()).has_inverse != 0;
}

// Splits the points into runs of finite neighbours. With 600 finite points the runs are 256, 256
// and 88; a NaN at index 3 ends the first run at three points, and the next begins at index 4.
void Operation::Run(PJ_DIRECTION direction, std::span<WKSPoint> points, std::span<double> heights) const {
    PJ* const pipeline = ForThisThread();
    bool failed = false;
    // Points that already have no image are left as they are; the others go to PROJ a run at a time, as arrays.
    for (size_t first = 0; first < points.size();) {
        if (!IsFinite(points[first])) {
            ++first;
            continue;
        }
        size_t end = first + 1;
        // The limit of `c_batchSize` is a precondition of `RunFinite`, whose array of heights has
        // just that many places.
        while (end < points.size() && end - first < c_batchSize && IsFinite(points[end]))
            ++end;
        // An empty span is passed on as it is, because a part of it beginning past its end would
        // be out of range.
        const std::span<double> runHeights = heights.empty() ? heights : heights.subspan(first, end - first);
        if (!RunFinite(pipeline, direction, points.subspan(first, end - first), runHeights))
            failed = true;
        first = end;
    }
    // PROJ keeps an error number on the object, which this thread will use again, so it is cleared
    // once the runs are done. A failed run does not keep the later ones from being tried.
    if (failed)
        Proj().errnoReset(pipeline);
}

bool Operation::RunFinite(PJ* pipeline, PJ_DIRECTION direction, std::span<WKSPoint> points, std::span<double> heights) {
    // PROJ's mark for a point that has no time.
    constexpr double c_noTime = HUGE_VAL;
    // A point by itself, as those of a grid come, is spared what setting up the arrays costs.
    if (points.size() == 1) {
        // A NaN height is given to PROJ as 0, so that it cannot spoil x and y, and is not
        // overwritten afterwards.
        const bool hasHeight = !heights.empty() && !std::isnan(heights[0]);
        const PJ_COORD image =
            Proj().trans(pipeline, direction, {{points[0].x, points[0].y, hasHeight ? heights[0] : 0, c_noTime}});
        points[0] = {image.xyz.x, image.xyz.y};
        if (hasHeight)
            heights[0] = image.xyz.z;
        return IsFinite(points[0]);
    }
    constexpr size_t c_stride = sizeof(WKSPoint);
    double time = c_noTime;
    // Left uninitialised: the first `heights.size()` places are filled and read back, and none
    // when there are no heights.
    std::array<double, c_batchSize> z;
    if (!heights.empty())
        std::ranges::transform(heights, z.begin(), [](double height) { return std::isnan(height) ? 0 : height; });
    // x and y lie interleaved in the points, hence the stride of a whole point for both. The time
    // is a single value that serves the whole run, and a local variable because PROJ takes it by a
    // pointer it may write through.
    Proj().transGeneric(pipeline, direction, &points.front().x, c_stride, points.size(), &points.front().y, c_stride,
                        points.size(), heights.empty() ? nullptr : z.data(), sizeof(double), heights.size(), &time, 0,
                        1);
    for (size_t i = 0; i < heights.size(); ++i) {
        if (!std::isnan(heights[i]))
            heights[i] = z[i];
    }
    return std::ranges::all_of(points, [](WKSPoint point) { return IsFinite(point); });
}

// The PROJ operation is made even where a kernel exists: it checks the text and serves the points
// that the kernel hands back.
GeographicShift::GeographicShift(String pipeline) : m_operation(pipeline), m_kernel(ShiftKernel::For(pipeline)) {}

void GeographicShift::Run(PJ_DIRECTION direction, std::span<WKSPoint> points, std::span<double> heights) const {
    if (!m_kernel)
        return m_operation.Run(direction, points, heights);
    std::vector<size_t> others;
    if (direction == PJ_FWD)
        m_kernel->Forward(points, heights, others);
    else
        m_kernel->Inverse(points, heights, others);
    // What follows reads the listed points again as input, so the kernel has to leave them, and
    // their heights, unconverted. With `others` {2, 7}, points 2 and 7 travel as `rest[0]` and
    // `rest[1]`.
    if (others.empty())
        return;
    std::vector<WKSPoint> rest(others.size());
    std::vector<double> restHeights(heights.empty() ? 0 : others.size());
    for (size_t i = 0; i < others.size(); ++i) {
        rest[i] = points[others[i]];
        if (!heights.empty())
            restHeights[i] = heights[others[i]];
    }
    m_operation.Run(direction, rest, restHeights);
    for (size_t i = 0; i < others.size(); ++i) {
        points[others[i]] = rest[i];
        if (!heights.empty())
            heights[others[i]] = restHeights[i];
    }
}

DatumRoute::DatumRoute(String from, String to, String into, String outOf)
    : m_from(std::move(from)), m_to(std::move(to)), m_into(std::move(into)), m_outOf(std::move(outOf)) {
    ForThisThread();
}

PJ* DatumRoute::ForThisThread() const {
    ThreadProjObject& route = m_instances.local();
    if (!route) {
        PJ_CONTEXT* const context = route.Context();
        const ProjObject from(Proj().create(context, m_from.c_str())), to(Proj().create(context, m_to.c_str()));
        // Where either system could not be made the route stays empty, and the case joins that of
        // two systems with no way between them in the error below.
        if (from && to)
            route.Reset(Proj().createCrsToCrsFromPj(context, from.get(), to.get(), nullptr, nullptr));
        if (!route) {
            ThrowWhereProjLackedMemory();
            throw Error(Format("No coordinate operation leads from \"{}\" to \"{}\": {}.", NameOf(from.get()),
                               NameOf(to.get()), Proj().contextErrnoString(context, Proj().contextErrno(context))));
        }
    }
    return route.get();
}

void DatumRoute::Run(std::span<WKSPoint> points, std::span<double> heights) const {
    // Fetched before the points are touched, so that a route that cannot be made throws with the
    // batch unchanged.
    PJ* const route = ForThisThread();
    m_into.Run(PJ_FWD, points, heights);
    // PROJ chooses among its operations point by point in any case.
    for (size_t i = 0; i < points.size(); ++i) {
        // A point that already failed in `m_into` keeps its mark; `m_outOf` will pass over it as
        // well.
        if (!IsFinite(points[i]))
            continue;
        const bool hasHeight = !heights.empty() && !std::isnan(heights[i]);
        const PJ_COORD image =
            Proj().trans(route, PJ_FWD, {{points[i].x, points[i].y, hasHeight ? heights[i] : 0, HUGE_VAL}});
        points[i] = {image.xyz.x, image.xyz.y};
        if (hasHeight)
            heights[i] = image.xyz.z;
        if (!IsFinite(points[i]))
            Proj().errnoReset(route);
    }
    m_outOf.Run(PJ_INV, points, heights);
}

namespace {

/// PROJ's factor from degrees to radians: its step between them multiplies by it one way and divides the other.
constexpr double c_radiansPerDegree = 0.017453292519943296;

/// What to hand PROJ for a pipeline from degrees, and whether it then takes radians.
std::pair<String, bool> RunnableForm(StringView pipeline) {
    // The space at the end is part of the match: a conversion with nothing after it does not
    // count, as no operation would be left to run.
    constexpr StringView c_fromDegrees = "+step +proj=unitconvert +xy_in=deg +xy_out=rad ";
    const String steps = StepsOf(pipeline);
    if (!StringView(steps).starts_with(c_fromDegrees))
        return {"+proj=pipeline +over " + steps, false};
    const StringView rest = StringView(steps).substr(c_fromDegrees.size());
    // A lone operation cannot say that it runs backwards, as a step can.
    const StringArray words = Split(rest, ' ');
    // "+step +proj=merc +ellps=WGS84" has one step and no "+inv", so it becomes "+proj=merc
    // +ellps=WGS84 +over". With a second step or an "+inv" the pipeline is kept around it.
    const bool isSingle = words.size() > 1 && words.front() == "+step" && std::ranges::count(words, "+step") == 1 &&
                          std::ranges::count(words, "+inv") == 0;
    if (isSingle)
        return {Format("{} +over", rest.substr(rest.find(' ') + 1)), true};
    return {Format("+proj=pipeline +over {}", rest), true};
}

}  // namespace

MapProjection::MapProjection(StringView pipeline) : MapProjection(RunnableForm(pipeline)) {}

MapProjection::MapProjection(std::pair<String, bool> operation)
    : m_operation(operation.first), m_takesRadians(operation.second) {
    // Kernels are asked for only in the radian form, since `Forward` and `Inverse` convert the
    // units outside the kernel.
    if (m_takesRadians)
        m_kernel = MapKernel::For(operation.first);
    if (!m_kernel && !m_operation.HasInverse()) {
        // Named by the last step that projects.
        const StringView steps = operation.first;
        const size_t at = steps.rfind("+proj=");
        // The 6 is the length of "+proj=". In "+proj=airy +lat_0=0 +over" the space is at 10,
        // which leaves 10 - 0 - 6 = 4 characters, "airy". Being non-empty, the name also serves
        // `Inverse` as the sign to refuse.
        m_inverse = at == StringView::npos ? String(steps) : String(steps.substr(at + 6, steps.find(' ', at) - at - 6));
    }
}

// Takes and gives the same units as `m_operation`, so points from the kernel and from PROJ can
// stand side by side in one batch.
void MapProjection::RunKernel(PJ_DIRECTION direction, std::span<WKSPoint> points) const {
    std::vector<size_t> others;
    if (direction == PJ_FWD)
        m_kernel->Forward(points, others);
    else
        m_kernel->Inverse(points, others);
    if (others.empty())
        return;
    std::vector<WKSPoint> rest(others.size());
    for (size_t i = 0; i < others.size(); ++i)
        rest[i] = points[others[i]];
    m_operation.Run(direction, rest);
    for (size_t i = 0; i < others.size(); ++i)
        points[others[i]] = rest[i];
}

void MapProjection::Forward(std::span<WKSPoint> points) const {
    if (m_takesRadians) {
        for (WKSPoint& point : points)
            point = {point.x * c_radiansPerDegree, point.y * c_radiansPerDegree};
    }
    if (m_kernel)
        RunKernel(PJ_FWD, points);
    else
        m_operation.Run(PJ_FWD, points);
}

void MapProjection::Inverse(std::span<WKSPoint> points) const {
    // Refused before any point is changed.
    if (!m_inverse.empty())
        throw Error(Format("The map projection {} has no inverse in this system: coordinates of its maps cannot be "
                           "carried into another coordinate system, though data can be projected into them.",
                           m_inverse),
                    E_INVALIDARG);
    if (m_kernel)
        RunKernel(PJ_INV, points);
    else
        m_operation.Run(PJ_INV, points);
    // Divides by the factor instead of multiplying by its reciprocal, which could round
    // differently in the last digit.
    if (m_takesRadians) {
        for (WKSPoint& point : points)
            point = {point.x / c_radiansPerDegree, point.y / c_radiansPerDegree};
    }
}

// A lone "+proj=merc" becomes "+step +proj=merc", so that callers can treat both forms as a list
// of steps.
String StepsOf(StringView operation) {
    constexpr StringView c_pipeline = "+proj=pipeline ";
    return operation.starts_with(c_pipeline) ? String(operation.substr(c_pipeline.size()))
                                             : Format("+step {}", operation);
}

namespace {

/// Whether a step leaves every point as it was by itself: an affine step may name its offsets of 0 (or -0, which
/// added to a coordinate gives it back) and its factors of 1.
bool IsNoStep(StringView step) {
    if (step == "+proj=noop")
        return true;
    const StringArray words = Split(step, ' ');
    if (words.empty() || (words.front() != "+proj=affine" &&
                          !(words.front() == "+inv" && words.size() > 1 && words[1] == "+proj=affine")))
        return false;
    for (const String& word : words) {
        if (word == "+inv" || word == "+proj=affine")
            continue;
        const size_t equals = word.find('=');
        // A word without a value, such as a flag, is not understood here, and the step then counts
        // as one that may move points.
        if (equals == String::npos)
            return false;
        const StringView key = StringView(word).substr(0, equals), value = StringView(word).substr(equals + 1);
        const std::optional<double> number = ParseDouble(value);
        const bool isFactor = key == "+s11" || key == "+s22" || key == "+s33";
        const bool isOffset = key == "+xoff" || key == "+yoff" || key == "+zoff" || key == "+toff";
        // Errs towards false: "+xoff=0 +s11=1" passes, while "+xoff=0.5", an unreadable number or
        // a key not listed above, even "+s12=0", does not.
        if (!number || !((isFactor && *number == 1) || (isOffset && *number == 0)))
            return false;
    }
    return true;
}

}  // namespace

bool LeavesPointsAsTheyAre(StringView pipeline) {
    constexpr StringView c_step = " +step ";
    StringArray left;
    // The space put in front lets the first "+step" match `c_step` too; the empty part this leaves
    // before it is skipped below.
    for (const String& part : Split(ReplaceAll(" " + StepsOf(pipeline), c_step, "\n"), '\n')) {
        const StringView step = Trim(part);
        if (step.empty() || IsNoStep(step))
            continue;
        // A change of axes, then its undoing.
        const bool undoes = step.starts_with("+inv ") && !left.empty() && step.substr(5) == left.back() &&
                            left.back().starts_with("+proj=axisswap ");
        // `left` works as a stack, so nested pairs cancel from the inside out, and a step without
        // effect between a swap and its undoing does not part them. Swap, noop, inverse swap
        // leaves nothing; an inverse that comes first is kept, and the answer is false.
        if (undoes)
            left.pop_back();
        else
            left.emplace_back(step);
    }
    return left.empty();
}

}  // namespace kessaline
