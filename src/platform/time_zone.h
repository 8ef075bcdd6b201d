#pragma once

#include <memory>

#include "platform/date_time.h"

namespace kessaline {

/// The clocks of a time zone, with or without daylight saving time, through their whole history.
class TimeReference {
public:
    /// The name is one of `TimeZoneNames`, in any case, with blanks or underscores; throws for any other.
    TimeReference(StringView zoneName, bool daylightSaving);

    /// A time that the clocks show twice, or skip, is read with the offset that held before they were changed.
    DateTime ToUtc(DateTime local) const;
    DateTime FromUtc(DateTime utc) const;

private:
    struct Zone;
    std::shared_ptr<const Zone> m_zone;
    bool m_daylightSaving;
};

/// The names of the time zone database, with blanks for underscores: "America/New York", "UTC".
const StringArray& TimeZoneNames();
/// The machine's zone; "UTC" when it is none of `TimeZoneNames`.
String LocalTimeZoneName();

}  // namespace kessaline
