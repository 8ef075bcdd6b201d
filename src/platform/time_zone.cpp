#include "platform/time_zone.h"

#include <unicode/basictz.h>
#include <unicode/strenum.h>

#include "platform/error.h"

namespace kessaline {

struct TimeReference::Zone {
    std::unique_ptr<icu::TimeZone> rules;
};

TimeReference::TimeReference(StringView zoneName, bool daylightSaving) : m_daylightSaving(daylightSaving) {
    const auto known = FindNoCase(TimeZoneNames(), ReplaceAll(zoneName, "_", " "));
    if (!known)
        throw Error(Format("There is no time zone {}. Use a name such as UTC or America/New_York.", zoneName));
    const auto id = icu::UnicodeString::fromUTF8(ReplaceAll(TimeZoneNames()[*known], " ", "_"));
    m_zone = std::make_shared<Zone>(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id)));
}

DateTime TimeReference::ToUtc(DateTime local) const {
    int32_t standard = 0, saving = 0;
    UErrorCode status = U_ZERO_ERROR;
    dynamic_cast<const icu::BasicTimeZone&>(*m_zone->rules)
        .getOffsetFromLocal(static_cast<UDate>(local.milliseconds), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER,
                            standard, saving, status);
    return {local.milliseconds - standard - (m_daylightSaving ? saving : 0)};
}

DateTime TimeReference::FromUtc(DateTime utc) const {
    int32_t standard = 0, saving = 0;
    UErrorCode status = U_ZERO_ERROR;
    m_zone->rules->getOffset(static_cast<UDate>(utc.milliseconds), false, standard, saving, status);
    return {utc.milliseconds + standard + (m_daylightSaving ? saving : 0)};
}

const StringArray& TimeZoneNames() {
    static const StringArray names = [] {
        StringArray all;
        UErrorCode status = U_ZERO_ERROR;
        const std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
        while (const char* id = U_SUCCESS(status) ? ids->next(nullptr, status) : nullptr)
            all.push_back(ReplaceAll(id, "_", " "));
        return all;
    }();
    return names;
}

String LocalTimeZoneName() {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    String name;
    name = ReplaceAll(zone->getID(id).toUTF8String(name), "_", " ");
    return FindNoCase(TimeZoneNames(), name) ? name : "UTC";
}

}  // namespace kessaline
