/*
 * Runs the tools that convert times between formats and zones and that derive end times, and
 * checks both the values and the messages in the log. Most tests use one table of three rows, and
 * later calls often read a field that an earlier call in the same test wrote.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

Variant At(StringView time) {
    return DateTime::Parse(time).value();
}

class Times : public ToolTest {
protected:
    void SetUp() override {
        // One stamp is a time, one is not and one is null. The dates are noon in July and in
        // January, so that daylight saving shows up in one only.
        MakeTable(log, "earlier DATE, stamp TEXT 20, seen DATE",
                  {{null, "20240301130509", At("2024-07-01 12:00")},
                   {null, "soon", At("2024-01-01 12:00")},
                   {null, null, null}});
    }

    const String log = "log.gpkg/log";
};

TEST_F(Times, ConvertTimeFieldProposesTheRestAndCountsFailures) {
    const ToolResult result = Run("ConvertTimeField", {log, "stamp"});
    EXPECT_THAT(result.Log(), HasSubstr("Time Format = 'yyyyMMddHHmmss' - 2 rows'"));
    // Both the unreadable stamp and the null one end as null, which makes the 2 rows of the
    // message.
    EXPECT_EQ(ReadColumn(log, "stamp_Converted"), (Values{At("2024-03-01 13:05:09"), null, null}));

    Run("ConvertTimeField", {log, "seen", "#", "day", "LONG", "yyyyMMdd"});
    // The 1031 after the pattern selects German, hence Juli.
    Run("ConvertTimeField", {log, "day", "yyyyMMdd", "german", "TEXT", "d. MMMM;1031;;"});
    EXPECT_EQ(ReadGrid(log, "day, german")[0], (Values{20240701, "1. Juli"}));
}

TEST_F(Times, ConvertTimeFieldFailsWhenNoRowConverts) {
    EXPECT_EQ(Try("ConvertTimeField", {log, "seen", "#", "number", "LONG"}).ErrorId(), 192) << "14 digits are too many";
    EXPECT_EQ(Try("ConvertTimeField", {log, "stamp", "dd.MM.yyyy", "seen"}).ErrorId(), 192);
    // Neither failed call may leave a trace: no field number is added, and seen keeps its dates.
    EXPECT_EQ(FieldNames(log), "earlier,stamp,seen");
    EXPECT_EQ(ReadColumn(log, "seen")[0], At("2024-07-01 12:00"));
}

TEST_F(Times, ConvertTimeFieldSaysWhatWentWrong) {
    EXPECT_THAT(Run("ConvertTimeField", {log, "stamp"}).Log(), HasSubstr("\"soon\" does not match"));
    // A single-precision float holds whole numbers exactly only up to 16,777,216, so 20240701 is
    // rounded.
    EXPECT_THAT(Run("ConvertTimeField", {log, "seen", "#", "day", "FLOAT", "yyyyMMdd"}).Log(), HasSubstr("rounded"));
}

TEST_F(Times, AFieldThatALayerHidesIsNotReplaced) {
    MakeLayer("view", log).fieldInfo.entries = {{"stamp", "stamp", false}};
    // The layer hides stamp but the table still has it, so the call must fail rather than
    // overwrite it.
    EXPECT_EQ(Try("ConvertTimeZone", {"view", "seen", "UTC", "stamp"}).ErrorId(), 12);
    EXPECT_EQ(ReadColumn(log, "stamp")[1], "soon");
}

TEST_F(Times, TheOutputFieldMayBeTheInputOrAnEarlierField) {
    EXPECT_TRUE(Run("ConvertTimeField", {log, "stamp", "#", "stamp", "TEXT", "yyyy"}).Warned(12));
    // Converting in place keeps a value that cannot be converted: soon stays, where a new field
    // would get null.
    EXPECT_EQ(ReadColumn(log, "stamp"), (Values{"2024", "soon", null}));

    Run("ConvertTimeZone", {log, "seen", "America/New York", "earlier", "UTC"});
    // New York is 4 hours behind UTC in July and 5 in January.
    EXPECT_EQ(ReadColumn(log, "earlier"), (Values{At("2024-07-01 16:00"), At("2024-01-01 17:00"), null}));
    Run("ConvertTimeZone", {log, "seen", "UTC", "seen", "America/Los_Angeles", "#", "OUTPUT_NOT_ADJUSTED_FOR_DST"});
    // Without daylight saving both times move by 8 hours; with it, July would give 05:00.
    EXPECT_EQ(ReadColumn(log, "seen"), (Values{At("2024-07-01 04:00"), At("2024-01-01 04:00"), null}));
}

TEST_F(Times, TimesOfAnotherZoneInAGpkgAreSaidToBeReadElsewhereAsUtc) {
    const ToolResult local = Run("ConvertTimeZone", {log, "seen", "UTC", "ny", "America/New_York"});
    EXPECT_THAT(local.Log(), HasSubstr("2 time(s) of the field ny of log.gpkg/log are those of America/New_York, but a "
                                       ".gpkg marks every time as UTC"));
    EXPECT_EQ(ReadColumn(log, "ny"), (Values{At("2024-07-01 08:00"), At("2024-01-01 07:00"), null}));
    // Times in UTC, and times of any zone in a store that marks none, go without a word.
    EXPECT_THAT(Run("ConvertTimeZone", {log, "ny", "America/New_York", "back", "UTC"}).Log(),
                testing::Not(HasSubstr("marks every time")));
    MakeTable("log.gdb/log", "seen DATE", {{At("2024-07-01 12:00")}});
    EXPECT_THAT(Run("ConvertTimeZone", {"log.gdb/log", "seen", "UTC", "ny", "America/New_York"}).Log(),
                testing::Not(HasSubstr("marks every time")));
}

TEST_F(Times, BadZonesAndNamesAreRefused) {
    MakeTable("log.dbf", "seen DATE", {});
    EXPECT_EQ(Try("ConvertTimeZone", {log, "seen", "Mars/Olympus", "out"}).ErrorId(), 800);
    EXPECT_EQ(Try("ConvertTimeZone", {log, "seen", "UTC", "stamp"}).ErrorId(), 12);
    // No output name is given, and the default one is too long for a .dbf.
    EXPECT_EQ(Try("ConvertTimeZone", {"log.dbf", "seen"}).ErrorId(), 313);
}

TEST_F(Times, EndTimesComeFromTheNextRowOfTheGroup) {
    MakeTable("trips.dbf", "a TEXT 5, b TEXT 5, start LONG, finish LONG",
              {{"x", "y,z", 5, 0}, {"x,y", "z", 6, 0}, {"x", "y,z", 1, 0}, {"X", "y,z", 3, 0}, {"x,y", "z", 2, 0}});
    Run("CalculateEndTime", {"trips.dbf", "start", "finish", "a;b"});
    // Joined by commas, both groups would read x,y,z, so the fields must be compared one by one,
    // though X equals x. The first group starts at 1, 3, 5 and ends at 3, 5, 5: the last row takes
    // its own start.
    EXPECT_EQ(ReadColumn("trips.dbf", "finish"), (Values{5, 6, 3, 5, 6}));
    Run("CalculateEndTime", {"trips.dbf", "start", "finish"});
    // Ungrouped, the starts 1, 2, 3, 5, 6 form one chain, so the row starting at 5 now ends at 6.
    EXPECT_EQ(ReadColumn("trips.dbf", "finish"), (Values{6, 6, 2, 5, 3}));
}

}  // namespace
}  // namespace kessaline
