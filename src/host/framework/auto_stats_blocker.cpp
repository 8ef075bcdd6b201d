/*
 * The old setting is copied in the initializer list, before the body overwrites it, for the
 * destructor to put back.
 */
#include "host/framework/auto_stats_blocker.h"

namespace kessaline {

AutoStatsBlocker::AutoStatsBlocker(Environment& environment)
    : m_environment(environment), m_saved(environment.Get(GPEnvConstants::c_statistics)) {
    m_environment.Set(GPEnvConstants::c_statistics, "NONE");
}

AutoStatsBlocker::~AutoStatsBlocker() {
    m_environment.Put(GPEnvConstants::c_statistics, m_saved);
}

}  // namespace kessaline
