#pragma once

// The time zones of ICU and the names that its locales give months, weekdays and the halves of the day. That part of
// ICU binds some 700 names when it is loaded, so it is linked only with a small library of its own
// (calendar_library/), which the first call of `Calendars()` loads: runs that read no time zone and no custom time
// format never load it. The functions take and give only standard types.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/library_table.h"

namespace kessaline::calendar {

/// The rules of one zone of the time zone database.
struct ZoneRules;

/// The offsets from UTC, in milliseconds, of a zone's standard time and of its daylight saving time at an instant.
struct Offsets {
    int32_t standard = 0, saving = 0;
};

/// The names that a locale gives, in ICU's order: months from January, weekdays from an empty name and then Sunday,
/// and the halves of the day.
enum class DateNames { months, shortMonths, weekdays, shortWeekdays, halvesOfDay };

/// The zone of one of `ZoneIds`.
std::shared_ptr<const ZoneRules> MakeZone(const std::string& id);
/// At an instant of the zone's own clocks; a time that they show twice, or skip, takes the offsets that held before
/// they were changed.
Offsets OffsetsAtLocal(const ZoneRules& zone, double milliseconds);
Offsets OffsetsAtUtc(const ZoneRules& zone, double milliseconds);
/// Every id of the database, with underscores.
std::vector<std::string> ZoneIds();
/// The id of the machine's zone.
std::string HostZoneId();
/// The names of the locale that ICU names `locale`; none where they cannot be loaded, and `problem` then holds ICU's
/// name for the failure.
std::vector<std::string> NamesOf(const std::string& locale, DateNames names, std::string& problem);

}  // namespace kessaline::calendar

namespace kessaline {

/// Each member is the function of its name in `calendar`. The defaults are taken only where the table is made, in the
/// library that links ICU's calendars.
struct CalendarLibrary {
    decltype(&calendar::MakeZone) makeZone = calendar::MakeZone;
    decltype(&calendar::OffsetsAtLocal) offsetsAtLocal = calendar::OffsetsAtLocal;
    decltype(&calendar::OffsetsAtUtc) offsetsAtUtc = calendar::OffsetsAtUtc;
    decltype(&calendar::ZoneIds) zoneIds = calendar::ZoneIds;
    decltype(&calendar::HostZoneId) hostZoneId = calendar::HostZoneId;
    decltype(&calendar::NamesOf) namesOf = calendar::NamesOf;
};

}  // namespace kessaline

/// `Calendars()` loads the library on the first call; throws, naming what is missing, where it is not installed.
KESSALINE_LIBRARY_TABLE(CalendarLibrary, Calendars, "libkessaline_calendar_library.so", "time zones and date names")
