/*
 * Checks that a blocker sets the statistics setting to NONE while it lives and restores the
 * earlier value when its scope ends, nested or on an unset environment.
 */
#include "host/framework/auto_stats_blocker.h"

#include <gtest/gtest.h>

namespace kessaline {
namespace {

TEST(AutoStatsBlocker, TurnsStatisticsOffAndPutsBackWhatItFound) {
    Environment environment;
    environment.Set(GPEnvConstants::c_statistics, "STATISTICS 2 2");
    {
        const AutoStatsBlocker outer(environment);
        EXPECT_EQ(environment.Get(GPEnvConstants::c_statistics).Text(), "NONE");
        {
            const AutoStatsBlocker inner(environment);
            EXPECT_EQ(environment.Get(GPEnvConstants::c_statistics).Text(), "NONE");
        }
        // The inner blocker found NONE, so NONE is what it puts back; the first value returns only
        // with the outer one.
        EXPECT_EQ(environment.Get(GPEnvConstants::c_statistics).Text(), "NONE");
    }
    EXPECT_EQ(environment.Get(GPEnvConstants::c_statistics).Text(), "STATISTICS 2 2");
    Environment unset;
    { const AutoStatsBlocker blocker(unset); }
    EXPECT_TRUE(unset.Get(GPEnvConstants::c_statistics).IsEmpty());
}

}  // namespace
}  // namespace kessaline
