#pragma once

#include <memory>

#include "platform/date_time.h"

namespace kessaline {

/// Reads and writes times by a pattern, such as "yyyyMMddHHmmss" or "d MMMM yyyy, h:mm tt;1031;vorm.;nachm.".
///
///     yy yyyy          the year; two digits lie in 1950 to 2049
///     M MM MMM MMMM    the month as a number, as two digits, by its short name, by its name
///     d dd ddd dddd    the day as a number, as two digits; the weekday by its short name, by its name
///     H HH h hh        the hour; the small letter counts to 12 when the pattern has a designator
///     m mm s ss        the minute and the second
///     f ff fff         fractions of a second, which may also be written ".s"
///     t tt             the designator of the morning or the afternoon
///     '...'            stands for itself, as does every other character
///
/// Up to three fields may follow, each after a ";", counted from the right: the afternoon's designator, the
/// morning's, and the numeric id of the locale that names come from (empty or 0 for the user's own).
class TimeFormat {
public:
    /// Throws when the locale is not known.
    explicit TimeFormat(StringView format);

    /// None unless the whole text is a time that exists. What the pattern lacks is taken from 1970-01-01 00:00.
    std::optional<DateTime> Parse(StringView text) const;
    String Text(DateTime time) const;

private:
    struct Pattern;
    std::shared_ptr<const Pattern> m_pattern;
};

}  // namespace kessaline
