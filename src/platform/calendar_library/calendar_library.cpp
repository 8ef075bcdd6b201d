/*
 * Wraps ICU's time zones and date symbols in functions that pass only standard types, and ends
 * with the entry for their table. A zone made from an id is then handed to the offset functions,
 * which only read it. ICU reports failures through a status argument, not by throwing.
 */
#include "platform/calendar_library.h"

#include <unicode/basictz.h>
#include <unicode/dtfmtsym.h>
#include <unicode/strenum.h>

namespace kessaline::calendar {

struct ZoneRules {
    std::unique_ptr<icu::TimeZone> rules;
};

std::shared_ptr<const ZoneRules> MakeZone(const std::string& id) {
    return std::make_shared<ZoneRules>(
        ZoneRules{std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)))});
}

Offsets OffsetsAtLocal(const ZoneRules& zone, double milliseconds) {
    Offsets offsets;
    UErrorCode status = U_ZERO_ERROR;
    // The former offsets are asked for twice, for skipped and for repeated times: where clocks
    // jump from 02:00 to 03:00, 02:30 is read in standard time.
    dynamic_cast<const icu::BasicTimeZone&>(*zone.rules)
        .getOffsetFromLocal(milliseconds, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, offsets.standard, offsets.saving,
                            status);
    return offsets;
}

Offsets OffsetsAtUtc(const ZoneRules& zone, double milliseconds) {
    Offsets offsets;
    UErrorCode status = U_ZERO_ERROR;
    zone.rules->getOffset(milliseconds, false, offsets.standard, offsets.saving, status);
    return offsets;
}

std::vector<std::string> ZoneIds() {
    std::vector<std::string> ids;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::StringEnumeration> all(icu::TimeZone::createEnumeration(status));
    // The status is tested before each step, since `all` may be null when the enumeration could
    // not be created.
    while (const char* id = U_SUCCESS(status) ? all->next(nullptr, status) : nullptr)
        ids.emplace_back(id);
    return ids;
}

std::string HostZoneId() {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    std::string text;
    return zone->getID(id).toUTF8String(text);
}

std::vector<std::string> NamesOf(const std::string& locale, DateNames names, std::string& problem) {
    using Symbols = icu::DateFormatSymbols;
    using Getter = const icu::UnicodeString* (Symbols::*)(int32_t&) const;
    // Indexed by the value of `DateNames`, so both must keep the same order: `halvesOfDay` is 4
    // and picks `getAmPmStrings`.
    static constexpr Getter c_getters[] = {&Symbols::getMonths, &Symbols::getShortMonths, &Symbols::getWeekdays,
                                           &Symbols::getShortWeekdays, &Symbols::getAmPmStrings};
    UErrorCode status = U_ZERO_ERROR;
    const Symbols symbols(icu::Locale(locale.c_str()), status);
    if (U_FAILURE(status)) {
        problem = u_errorName(status);
        return {};
    }
    int32_t count = 0;
    // The array belongs to `symbols`, so the names are copied out before that goes.
    const icu::UnicodeString* unicode = (symbols.*c_getters[static_cast<size_t>(names)])(count);
    std::vector<std::string> texts(count);
    for (int32_t i = 0; i < count; ++i)
        unicode[i].toUTF8String(texts[i]);
    return texts;
}

}  // namespace kessaline::calendar

KESSALINE_LIBRARY_TABLE_ENTRY(CalendarLibrary)
