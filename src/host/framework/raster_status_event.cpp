/*
 * Passes the progress of raster operations on to a tracker and brings its wish to cancel back. Two
 * kinds of calls feed the same fields, steps within a range and percentages, and `Show` sends both
 * on.
 */
#include "host/framework/raster_status_event.h"

#include <cmath>

namespace kessaline {

void BroadcastRasterStatusEvent::Show() {
    // Counts from zero: position 15 in a range of 10 to 30 is shown as 5 of 20.
    if (m_shown && m_tracker)
        m_tracker->ShowProgress(m_message, m_position - m_minimum, std::max(0, m_maximum - m_minimum));
}

void BroadcastRasterStatusEvent::OnStart(int minimum, int maximum) {
    if (!m_tracker)
        return;
    m_minimum = minimum;
    m_maximum = maximum;
    m_position = minimum;
    // An empty range has no steps to show.
    m_shown = minimum < maximum;
    Show();
}

bool BroadcastRasterStatusEvent::OnStep(int position) {
    if (m_tracker) {
        m_position = position;
        Show();
    }
    return !QueryCancelled();
}

void BroadcastRasterStatusEvent::OnStop() {
    if (m_tracker)
        m_shown = false;
}

void BroadcastRasterStatusEvent::OnBegin(StringView message) {
    if (!m_tracker)
        return;
    m_message = message;
    m_shown = true;
    m_minimum = 0;
    m_maximum = 100;
    Show();
}

void BroadcastRasterStatusEvent::OnProgress(double percent) {
    if (!m_tracker)
        return;
    m_shown = true;
    m_position = static_cast<int>(std::trunc(percent));
    Show();
}

bool BroadcastRasterStatusEvent::QueryCancelled() {
    // Without a tracker nobody can cancel, so `OnStep` then returns true.
    return m_tracker && !m_tracker->Continue();
}

}  // namespace kessaline
