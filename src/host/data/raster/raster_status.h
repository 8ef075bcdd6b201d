#pragma once

// Raster operations tell how far they have come, and ask whether they may go on, through the listener of the thread
// that calls them, if it has one. Their workers never do: only the calling thread reports.

#include "platform/string.h"

namespace kessaline {

/// Hears the raster operations of one thread.
class RasterStatusListener {
public:
    /// A run of steps from `minimum` to `maximum`.
    virtual void OnStart(int minimum, int maximum) = 0;
    /// False asks the operation to stop.
    virtual bool OnStep(int position) = 0;
    virtual void OnStop() = 0;
    /// An activity measured in percent.
    virtual void OnBegin(StringView message) = 0;
    virtual void OnProgress(double percent) = 0;
    virtual void OnEnd() = 0;
    /// True asks the operation to stop.
    virtual bool QueryCancelled() = 0;

protected:
    ~RasterStatusListener() = default;
};

/// Makes the listener hear this thread's raster operations while it lives; the one before it hears them again after.
class RasterStatusScope {
public:
    explicit RasterStatusScope(RasterStatusListener& listener);
    RasterStatusScope(const RasterStatusScope&) = delete;
    RasterStatusScope& operator=(const RasterStatusScope&) = delete;
    ~RasterStatusScope();

private:
    RasterStatusListener* m_before;
};

/// The steps of one raster operation, reported to the listener as they are done. Throws `Error::Cancelled` from
/// `Step` when the listener asks to stop.
class RasterSteps {
public:
    explicit RasterSteps(int64_t total);
    RasterSteps(const RasterSteps&) = delete;
    RasterSteps& operator=(const RasterSteps&) = delete;
    ~RasterSteps();

    void Step();

private:
    RasterStatusListener* m_listener;
    int64_t m_total, m_done = 0;
    int m_shown = -1;
};

/// An activity of a raster operation, reported in percent. Throws `Error::Cancelled` from `Progress` when the
/// listener asks to stop.
class RasterActivity {
public:
    explicit RasterActivity(StringView message);
    RasterActivity(const RasterActivity&) = delete;
    RasterActivity& operator=(const RasterActivity&) = delete;
    ~RasterActivity();

    void Progress(double percent);

private:
    RasterStatusListener* m_listener;
};

}  // namespace kessaline
