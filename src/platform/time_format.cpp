#include "platform/time_format.h"

#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>

#include "platform/error.h"

namespace kessaline {
namespace {

struct CustomTimeFormat {
    StringView pattern, localeId, morning, afternoon;
};

CustomTimeFormat ParseCustomTimeFormat(StringView text) {
    CustomTimeFormat format;
    for (StringView* field : {&format.afternoon, &format.morning, &format.localeId}) {
        if (const size_t at = text.rfind(';'); at != StringView::npos) {
            *field = text.substr(at + 1);
            text = text.substr(0, at);
        }
    }
    format.pattern = text;
    return format;
}

icu::UnicodeString ToUnicode(StringView text) {
    return icu::UnicodeString::fromUTF8({text.data(), static_cast<int32_t>(text.size())});
}

icu::Locale LocaleOf(StringView id) {
    icu::Locale locale = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    if (const int64_t number = ParseInteger(id).value_or(0); number != 0) {
        char name[ULOC_FULLNAME_CAPACITY] = {};
        uloc_getLocaleForLCID(static_cast<uint32_t>(number), name, sizeof name - 1, &status);
        if (U_FAILURE(status))
            throw Error(
                Format("There is no locale with the id {}. Use one such as 1033 (English) or 1031 (German).", id));
        locale = icu::Locale(name);
    }
    locale.setKeywordValue("calendar", "gregorian", status);
    locale.setKeywordValue("numbers", "latn", status);
    return locale;
}

/// A piece of a pattern: a letter that is repeated, or with no letter, a text that stands for itself.
struct Piece {
    char letter = 0;
    size_t count = 0;
    String literal;
};

char IcuLetter(char letter, size_t count, bool afterPoint) {
    switch (letter) {
        case 'y':
        case 'Y': return 'y';
        case 'd':
        case 'D': return count > 2 ? 'E' : 'd';
        case 's': return afterPoint ? 'S' : 's';
        case 'f':
        case 'S': return 'S';
        case 't': return 'a';
        default: return StringView("MHhm").find(letter) != StringView::npos ? letter : 0;
    }
}

std::vector<Piece> SplitPattern(StringView pattern) {
    std::vector<Piece> pieces;
    bool quoted = false, hasSeconds = false;
    for (size_t i = 0; i < pattern.size();) {
        const size_t count = std::min(pattern.find_first_not_of(pattern[i], i), pattern.size()) - i;
        const bool afterPoint = hasSeconds && pattern[i - 1] == '.';
        if (const char letter = quoted ? 0 : IcuLetter(pattern[i], count, afterPoint)) {
            pieces.push_back({letter, letter == 'a' ? 1 : count});
            hasSeconds |= letter == 's';
        } else {
            if (pieces.empty() || pieces.back().letter)
                pieces.emplace_back();
            const bool isQuote = pattern[i] == '\'';
            pieces.back().literal.append(isQuote ? count / 2 : count, pattern[i]);
            quoted ^= isQuote && count % 2 == 1;
        }
        i += count;
    }
    return pieces;
}

String IcuPattern(const std::vector<Piece>& pieces) {
    // Without a designator, a 12-hour clock would lose the afternoon.
    const bool hasDesignator = std::ranges::count(pieces, 'a', &Piece::letter) > 0;
    String pattern;
    for (const Piece& piece : pieces) {
        const String escaped = ReplaceAll(piece.literal, "'", "''");
        if (piece.letter)
            pattern.append(piece.count, piece.letter == 'h' && !hasDesignator ? 'H' : piece.letter);
        else
            pattern += escaped.find_first_not_of('\'') == String::npos ? escaped : "'" + escaped + "'";
    }
    return pattern;
}

void SetDesignators(icu::SimpleDateFormat& format, StringView morning, StringView afternoon) {
    icu::DateFormatSymbols symbols(*format.getDateFormatSymbols());
    int32_t count = 0;
    const icu::UnicodeString* usual = symbols.getAmPmStrings(count);
    const icu::UnicodeString designators[] = {morning.empty() ? usual[0] : ToUnicode(morning),
                                              afternoon.empty() ? usual[1] : ToUnicode(afternoon)};
    symbols.setAmPmStrings(designators, 2);
    format.setDateFormatSymbols(symbols);
}

}  // namespace

struct TimeFormat::Formatter {
    std::unique_ptr<icu::SimpleDateFormat> format;
    /// Kept, since ICU would otherwise clone one for every value.
    std::unique_ptr<icu::GregorianCalendar> calendar;
    bool hasFullYear = false;
};

TimeFormat::TimeFormat(StringView format) : m_formatter(std::make_unique<Formatter>()) {
    const CustomTimeFormat custom = ParseCustomTimeFormat(format);
    const std::vector<Piece> pieces = SplitPattern(custom.pattern);
    const icu::Locale locale = LocaleOf(custom.localeId);

    UErrorCode status = U_ZERO_ERROR;
    auto& [icuFormat, calendar, hasFullYear] = *m_formatter;
    icuFormat = std::make_unique<icu::SimpleDateFormat>(ToUnicode(IcuPattern(pieces)), locale, status);
    calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), locale, status);
    calendar->setGregorianChange(U_DATE_MIN, status);
    calendar->setLenient(false);
    if (U_FAILURE(status))
        throw Error(Format("The time format {} cannot be used ({}).", format, u_errorName(status)));

    icuFormat->setCalendar(*calendar);
    icuFormat->set2DigitYearStart(static_cast<UDate>(DateTime::FromCivil({.year = 1950})->milliseconds), status);
    SetDesignators(*icuFormat, custom.morning, custom.afternoon);
    hasFullYear =
        std::ranges::any_of(pieces, [](const Piece& piece) { return piece.letter == 'y' && piece.count > 2; });
}

TimeFormat::TimeFormat(TimeFormat&&) noexcept = default;
TimeFormat::~TimeFormat() = default;

std::optional<DateTime> TimeFormat::Parse(StringView text) const {
    const icu::UnicodeString unicode = ToUnicode(Trim(text));
    icu::ParsePosition position;
    m_formatter->calendar->clear();
    m_formatter->format->parse(unicode, *m_formatter->calendar, position);
    UErrorCode status = U_ZERO_ERROR;
    const UDate milliseconds = m_formatter->calendar->getTime(status);
    if (unicode.isEmpty() || position.getIndex() != unicode.length() || U_FAILURE(status) ||
        !DateTime::FromSerial(DateTime{std::llround(milliseconds)}.Serial()))
        return std::nullopt;

    // ICU reads a text that lacks a digit as a time in the third century.
    const DateTime time{std::llround(milliseconds)};
    const int year = time.Civil().year;
    if (m_formatter->hasFullYear && year < 1000 && text.find(Format("{:04}", year)) == StringView::npos)
        return std::nullopt;
    return time;
}

String TimeFormat::Text(DateTime time) const {
    UErrorCode status = U_ZERO_ERROR;
    m_formatter->calendar->setTime(static_cast<UDate>(time.milliseconds), status);
    icu::UnicodeString unicode;
    icu::FieldPosition anyField;
    String text;
    return m_formatter->format->format(*m_formatter->calendar, unicode, anyField).toUTF8String(text);
}

}  // namespace kessaline
