/*
 * Passes the progress of raster work to the calling thread's listener and turns its request to
 * stop into a thrown cancellation. Steps and activities take the listener once, when built, so its
 * scope must begin before them and outlive them.
 */
#include "host/data/raster/raster_status.h"

#include "platform/error.h"

namespace kessaline {
namespace {

thread_local RasterStatusListener* t_listener = nullptr;

}  // namespace

RasterStatusScope::RasterStatusScope(RasterStatusListener& listener) : m_before(std::exchange(t_listener, &listener)) {}

RasterStatusScope::~RasterStatusScope() {
    // Scopes nest and must end in reverse order, or a listener already gone could be put back.
    t_listener = m_before;
}

RasterSteps::RasterSteps(int64_t total) : m_listener(t_listener), m_total(std::max<int64_t>(total, 0)) {
    if (m_listener)
        m_listener->OnStart(0, static_cast<int>(std::min<int64_t>(m_total, 100)));
}

RasterSteps::~RasterSteps() {
    if (m_listener)
        m_listener->OnStop();
}

void RasterSteps::Step() {
    ++m_done;
    if (!m_listener)
        return;
    // In at most 100 positions, so that a large raster does not report each of its blocks.
    const int position = m_total <= 100 ? static_cast<int>(m_done)
                                        : static_cast<int>(std::min<int64_t>(m_done, m_total) * 100 / m_total);
    // Of 250 steps, the first two give 0 and the third 1, so the second neither reports nor hears
    // a request to stop.
    if (position == m_shown)
        return;
    m_shown = position;
    if (!m_listener->OnStep(position))
        throw Error::Cancelled();
}

RasterActivity::RasterActivity(StringView message) : m_listener(t_listener) {
    if (m_listener)
        m_listener->OnBegin(message);
}

RasterActivity::~RasterActivity() {
    // Runs also when Progress throws, so OnBegin still gets its OnEnd.
    if (m_listener)
        m_listener->OnEnd();
}

void RasterActivity::Progress(double percent) {
    if (!m_listener)
        return;
    m_listener->OnProgress(percent);
    if (m_listener->QueryCancelled())
        throw Error::Cancelled();
}

}  // namespace kessaline
