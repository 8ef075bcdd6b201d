#pragma once

#include "host/data/raster/raster_status.h"
#include "host/framework/feedback.h"

namespace kessaline {

/// While it lives, the raster operations of this thread report their progress to the tracker and ask it whether they
/// may go on. Every run builds one around its tool's `Execute`. It writes no messages.
class BroadcastRasterStatusEvent final : RasterStatusListener {
public:
    /// The tracker may be null; it must outlive this.
    explicit BroadcastRasterStatusEvent(ITrackCancel* tracker) : m_tracker(tracker), m_scope(*this) {}

    /// Whether the step progressor is shown.
    bool ProgressShown() const { return m_shown; }

    void OnStart(int minimum, int maximum) override;
    bool OnStep(int position) override;
    void OnStop() override;
    void OnBegin(StringView message) override;
    void OnProgress(double percent) override;
    void OnEnd() override {}
    bool QueryCancelled() override;

private:
    void Show();

    ITrackCancel* m_tracker;
    String m_message;
    int m_minimum = 0, m_maximum = 0, m_position = 0;
    bool m_shown = false;
    RasterStatusScope m_scope;
};

}  // namespace kessaline
