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
    m_zone = std::make_shared<Zone>(Calendars().makeZone(ReplaceAll(TimeZoneNames()[*known], " ", "_")));
}

DateTime TimeReference::ToUtc(DateTime local) const {
    const calendar::Offsets offsets =
        Calendars().offsetsAtLocal(*m_zone->rules, static_cast<double>(local.milliseconds));
    return {local.milliseconds - offsets.standard - (m_daylightSaving ? offsets.saving : 0)};
}

DateTime TimeReference::FromUtc(DateTime utc) const {
    const calendar::Offsets offsets = Calendars().offsetsAtUtc(*m_zone->rules, static_cast<double>(utc.milliseconds));
    return {utc.milliseconds + offsets.standard + (m_daylightSaving ? offsets.saving : 0)};
}

const StringArray& TimeZoneNames() {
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
