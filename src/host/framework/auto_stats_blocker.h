#pragma once

#include "host/framework/environment.h"

namespace kessaline {

/// Turns the statistics environment off for as long as it lives, so that rasters which the run opens or writes get no
/// statistics computed for them, and then puts back what it found. Guards may nest; each puts back its own.
class AutoStatsBlocker {
public:
    explicit AutoStatsBlocker(Environment& environment);
    AutoStatsBlocker(const AutoStatsBlocker&) = delete;
    AutoStatsBlocker& operator=(const AutoStatsBlocker&) = delete;
    ~AutoStatsBlocker();

private:
    Environment& m_environment;
    Value m_saved;
};

}  // namespace kessaline
