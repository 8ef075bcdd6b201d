/*
 * Checks date formats in both directions and the conversion between local time and UTC. A format
 * string may carry, after semicolons, a number and the words for morning and afternoon. The zone
 * checks compare a TimeReference that follows daylight time with one that does not.
 */
#include "platform/time_format.h"
#include "platform/time_zone.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

DateTime At(StringView text) {
    return DateTime::Parse(text).value();
}

TEST(TimeFormat, WritesAndReadsBack) {
    const struct {
        StringView format, time, text;
    } cases[] = {
        {"yyyyMMddHHmmss", "2024-03-01 13:05:09", "20240301130509"},
        {"YYYY-MM-DD hh:mm:ss.s", "2024-03-01 13:05:09.2", "2024-03-01 13:05:09.2"},
        {"yyyy-MM-ddTHH:mm:ss.fffZ", "2024-03-01 13:05:09.025", "2024-03-01T13:05:09.025Z"},
        {"M/d/yy h:mm tt;1033;;", "1969-07-20 20:17", "7/20/69 8:17 PM"},
        {"dddd, d. MMMM yyyy h tt;1031;früh;spät", "2024-03-01 15:00", "Freitag, 1. März 2024 3 spät"},
        {"'day' d 'o''' MMM yyyy;1033;;", "2024-03-01", "day 1 o' Mar 2024"},
        {"hh:mm tt dd.MM.yyyy ddd;1033;;", "1066-10-14 00:05", "12:05 AM 14.10.1066 Sun"},
        {"dd.MM.yyyy", "1500-03-01", "01.03.1500"},
        {"dd.MM.yyyy", "0800-12-25", "25.12.0800"},
    };
    // Each case must survive both directions. The Sunday of 1066-10-14 comes from the Gregorian
    // calendar carried back past its adoption; the Julian calendar has a Saturday there.
    for (const auto& [format, time, text] : cases) {
        EXPECT_EQ(TimeFormat(format).Text(At(time)), text);
        EXPECT_EQ(TimeFormat(format).Parse(text), At(time)) << format;
    }
}

TEST(TimeFormat, ReadsOnlyWholeTextsOfTimesThatExist) {
    for (StringView text : {"", "20230229", "20241301", "2024031", "202403011", "20240301x", "soon"})
        EXPECT_EQ(TimeFormat("yyyyMMdd").Parse(text), std::nullopt) << text;
    EXPECT_EQ(TimeFormat("M/d/yyyy").Parse("3/1/24"), std::nullopt);
    EXPECT_EQ(TimeFormat("MMddyyyy").Parse("3012024"), At("2024-03-01")) << "a number has lost its leading zero";
    EXPECT_THAT(FailureOf([] { TimeFormat("yyyy;999;;"); }).text, testing::HasSubstr("999"));
}

TEST(TimeReference, FollowsTheZoneThroughTheYear) {
    const TimeReference newYork("America/New York", true), standard("america/new_york", false);
    EXPECT_EQ(newYork.ToUtc(At("2024-01-15 12:00")), At("2024-01-15 17:00"));
    EXPECT_EQ(newYork.ToUtc(At("2024-07-15 12:00")), At("2024-07-15 16:00"));
    EXPECT_EQ(standard.ToUtc(At("2024-07-15 12:00")), At("2024-07-15 17:00"));
    // The clock shows 01:30 at 05:30 and again at 06:30 UTC. ToUtc takes the earlier, so the later
    // one, read back below, does not round-trip.
    EXPECT_EQ(newYork.ToUtc(At("2024-11-03 01:30")), At("2024-11-03 05:30")) << "shown twice";
    // No clock shows 02:30 on this day. The standard offset of five hours still applies, giving
    // 07:30.
    EXPECT_EQ(newYork.ToUtc(At("2024-03-10 02:30")), At("2024-03-10 07:30")) << "skipped";
    EXPECT_EQ(newYork.FromUtc(At("2024-11-03 06:30")), At("2024-11-03 01:30"));
    EXPECT_THAT(TimeZoneNames(), testing::IsSupersetOf({"UTC", "America/New York"}));
    EXPECT_THAT(FailureOf([] { TimeReference("Mars/Olympus", true); }).text, testing::HasSubstr("Mars/Olympus"));
}

}  // namespace
}  // namespace kessaline
