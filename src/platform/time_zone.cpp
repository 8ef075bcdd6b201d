/*
 * Converts times between a zone's clocks and UTC by the offset that holds at the given moment.
 * Names are compared and listed with blanks, while the calendar library is given them with
 * underscores. The rules of a zone are loaded once, in the constructor, and copies share them.
 */
#include "platform/time_zone.h"

#include "platform/calendar_library.h"
#include "platform/error.h"

namespace kessaline {

struct TimeReference::Zone {
    std::shared_ptr<const calendar::ZoneRules> rules;
};

TimeReference::TimeReference(StringView zoneName, bool daylightSaving) : m_daylightSaving(daylightSaving) {
    const auto known = FindNoCase(TimeZoneNames(), ReplaceAll(zoneName, "_", " "));
    if (!known)
        throw Error(Format("There is no time zone {}. Use a name such as UTC or America/New_York.", zoneName));
    // The zone is made from the listed spelling, not the caller's: "america/new york" becomes
    // "America/New_York".
    m_zone = std::make_shared<Zone>(Calendars().makeZone(ReplaceAll(TimeZoneNames()[*known], " ", "_")));
}

// An end of time is the same end in every zone.

DateTime TimeReference::ToUtc(DateTime local) const {
    if (local.IsInfinite())
        return local;
    const calendar::Offsets offsets =
        Calendars().offsetsAtLocal(*m_zone->rules, static_cast<double>(local.Milliseconds()));
    // The offsets are in seconds. Noon in a New York summer has -18000 + 3600 = -14400, so UTC is
    // four hours later; without daylight saving it is five.
    return local.Plus(-(offsets.standard + (m_daylightSaving ? offsets.saving : 0)) * int64_t{1000});
}

DateTime TimeReference::FromUtc(DateTime utc) const {
    if (utc.IsInfinite())
        return utc;
    const calendar::Offsets offsets = Calendars().offsetsAtUtc(*m_zone->rules, static_cast<double>(utc.Milliseconds()));
    return utc.Plus((offsets.standard + (m_daylightSaving ? offsets.saving : 0)) * int64_t{1000});
}

const StringArray& TimeZoneNames() {
    // Built at the first call and kept, so the reference stays valid.
    static const StringArray names = [] {
        StringArray all = Calendars().zoneIds();
        for (String& id : all)
            id = ReplaceAll(id, "_", " ");
        return all;
    }();
    return names;
}

String LocalTimeZoneName() {
    const String name = ReplaceAll(Calendars().hostZoneId(), "_", " ");
    return FindNoCase(TimeZoneNames(), name) ? name : "UTC";
}

}  // namespace kessaline
