/*
 * Compiles a time pattern once into a list of pieces, then walks that list to read a text or to
 * write one. A piece is a number, a choice of names or literal text; the first two point to the
 * member of Reading that they fill or show. Numbers that follow each other are read as one run,
 * since only the whole run tells which digits belong to which. A month's name and the half of the
 * day are worked into the date after the last piece, so their place in the pattern does not
 * matter. The finished list is constant, and copies of a TimeFormat share it.
 */
#include "platform/time_format.h"

#include <unicode/locid.h>

#include "platform/calendar_library.h"
#include "platform/error.h"

// ICU supplies the names. Its date parser is not used: it takes some 60 microseconds for each value.
namespace kessaline {
namespace {

constexpr StringView c_digits = "0123456789";

struct CustomTimeFormat {
    StringView pattern, localeId, morning, afternoon;
};

CustomTimeFormat ParseCustomTimeFormat(StringView text) {
    CustomTimeFormat format;
    // The fields are cut off from the right end: "H:mm;1031;a;p" gives up p, then a, then 1031.
    // When there are fewer, the later ones stay empty, so "H:mm;p" sets the afternoon's designator
    // alone.
    for (StringView* field : {&format.afternoon, &format.morning, &format.localeId}) {
        if (const size_t at = text.rfind(';'); at != StringView::npos) {
            *field = text.substr(at + 1);
            text = text.substr(0, at);
        }
    }
    format.pattern = text;
    return format;
}

/// The names that a locale has for months, weekdays (from Sunday) and the halves of the day.
class LocaleNames {
public:
    explicit LocaleNames(const CustomTimeFormat& format) : m_format(format), m_locale(LocaleOf(format.localeId)) {}

    StringArray Months(bool inFull) const {
        return Names(inFull ? calendar::DateNames::months : calendar::DateNames::shortMonths, 0);
    }
    StringArray Weekdays(bool inFull) const {
        return Names(inFull ? calendar::DateNames::weekdays : calendar::DateNames::shortWeekdays, 1);
    }
    StringArray Designators() const {
        const StringArray usual = Names(calendar::DateNames::halvesOfDay, 0);
        return {m_format.morning.empty() ? usual[0] : String(m_format.morning),
                m_format.afternoon.empty() ? usual[1] : String(m_format.afternoon)};
    }

private:
    static icu::Locale LocaleOf(StringView id) {
        const int64_t number = ParseInteger(id).value_or(0);
        if (number == 0)
            return icu::Locale::getDefault();
        char name[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        // ICU is not told of the last byte, which stays zero. So the name is terminated even if it
        // fills the rest, a case that ICU reports as a mere warning, which U_FAILURE lets pass.
        uloc_getLocaleForLCID(static_cast<uint32_t>(number), name, sizeof name - 1, &status);
        if (U_FAILURE(status))
            throw Error(
                Format("There is no locale with the id {}. Use one such as 1033 (English) or 1031 (German).", id));
        return name;
    }

    StringArray Names(calendar::DateNames which, size_t first) const {
        String problem;
        StringArray names = Calendars().namesOf(m_locale.getName(), which, problem);
        if (!problem.empty())
            throw Error(Format("The names of the locale {} cannot be loaded ({}).", m_locale.getName(), problem));
        // The list of weekdays has one entry ahead of Sunday. Without it, the index in the list is
        // the value that Reading holds. The bound keeps erase inside a list that is shorter.
        names.erase(names.begin(), names.begin() + static_cast<ptrdiff_t>(std::min(first, names.size())));
        return names;
    }

    CustomTimeFormat m_format;
    icu::Locale m_locale;
};

/// A time with all that a pattern can show of it. The members that have names count from 0.
struct Reading : CivilTime {
    int monthIndex = 0, weekday = 0, halfOfDay = 0;
};

/// A number, one of several names, or a text that stands for itself, which is the only name of no member.
struct Piece {
    int Reading::*member = nullptr;
    /// The least number of digits that are written.
    size_t digits = 0;
    StringArray names;
    bool countsToTwelve = false;

    bool IsNumber() const { return digits > 0; }
    bool IsFraction() const { return member == &Reading::millisecond; }
    bool IsFullYear() const { return member == &Reading::year && digits > 2; }
    // The digits that a number takes up within a run. A single "d" or "H" counts as 2 as well, for
    // a run can be split only by fixed widths.
    size_t Width() const { return IsFraction() ? digits : IsFullYear() ? 4 : 2; }
};

/// None for a character that stands for itself.
std::optional<Piece> PieceOf(char letter, size_t count, bool afterPoint, const LocaleNames& names) {
    switch (letter) {
        case 'y':
        case 'Y': return Piece{&Reading::year, count > 2 ? 4u : 2u};
        case 'M':
            return count > 2 ? Piece{&Reading::monthIndex, 0, names.Months(count > 3)} : Piece{&Reading::month, count};
        case 'd':
        case 'D':
            return count > 2 ? Piece{&Reading::weekday, 0, names.Weekdays(count > 3)} : Piece{&Reading::day, count};
        case 'h':
        case 'H': return Piece{&Reading::hour, count, {}, letter == 'h'};
        case 'm': return Piece{&Reading::minute, count};
        case 's': return Piece{afterPoint ? &Reading::millisecond : &Reading::second, count};
        case 'f':
        case 'S': return Piece{&Reading::millisecond, count};
        case 't': return Piece{&Reading::halfOfDay, 0, names.Designators()};
        default: return std::nullopt;
    }
}

bool Shows(std::span<const Piece> pieces, int Reading::*member) {
    return std::ranges::count(pieces, member, &Piece::member) > 0;
}

std::vector<Piece> SplitPattern(StringView pattern, const LocaleNames& names) {
    std::vector<Piece> pieces;
    bool quoted = false;
    for (size_t i = 0, count = 0; i < pattern.size(); i += count) {
        count = std::min(pattern.find_first_not_of(pattern[i], i), pattern.size()) - i;
        // The test for seconds must come first: it fails while there are no pieces, so i is above
        // 0 when the character before it is read.
        const bool afterPoint = Shows(pieces, &Reading::second) && pattern[i - 1] == '.';
        const bool isQuote = pattern[i] == '\'';
        if (auto piece = quoted ? std::nullopt : PieceOf(pattern[i], count, afterPoint, names)) {
            pieces.push_back(std::move(*piece));
        } else if (!isQuote || count > 1) {
            // Neighbouring literals grow into one piece. A pair of quotes adds one quote and a
            // single one adds nothing, so "h 'o''clock'" ends in the text " o'clock".
            if (pieces.empty() || pieces.back().member)
                pieces.push_back({.names = {""}});
            pieces.back().names[0].append(isQuote ? count / 2 : count, pattern[i]);
        }
        quoted ^= isQuote && count % 2 == 1;
    }
    // Without a designator, a 12-hour clock would lose the afternoon.
    for (Piece& piece : pieces)
        piece.countsToTwelve &= Shows(pieces, &Reading::halfOfDay);
    return pieces;
}

int NumberOf(StringView digits) {
    return std::accumulate(digits.begin(), digits.end(), 0, [](int sum, char digit) { return sum * 10 + digit - '0'; });
}

// A fraction is filled up or cut to milliseconds: "5" is 500 and "1234567" is 123. A year of two
// digits is moved into its hundred years: 49 gives 1950 + 99 = 2049, and 50 gives 1950 + 0.
void StoreNumber(const Piece& piece, StringView digits, Reading& time) {
    if (piece.IsFraction())
        time.millisecond = NumberOf((String(digits) + "000").substr(0, 3));
    else if (piece.member == &Reading::year && digits.size() == 2)
        time.year = 1950 + (NumberOf(digits) + 50) % 100;
    else
        time.*piece.member = NumberOf(digits);
}

/// Reads numbers that follow each other without a gap, and so have fixed widths. Leading zeros may be missing, as
/// they are when a number field held the time, but not from a year.
bool ReadNumbers(std::span<const Piece> run, StringView& text, Reading& time) {
    String digits(text.substr(0, text.find_first_not_of(c_digits)));
    text.remove_prefix(digits.size());
    if (digits.empty())
        return false;
    // A number that stands alone is freer in two cases: a fraction may have any number of digits,
    // and "yy" also accepts a year of four.
    if (run.size() == 1 && (run[0].IsFraction() || (run[0].member == &Reading::year && digits.size() == 4))) {
        StoreNumber(run[0], digits, time);
        return true;
    }

    size_t width = 0;
    for (const Piece& piece : run)
        width += piece.Width();
    // Missing digits count as zeros at the front: "93005" read by "HHmmss" becomes "093005", which
    // is 9:30:05. A run that starts with a full year refuses a short text, because the zeros would
    // turn it into another year.
    if (digits.size() > width || (digits.size() < width && run[0].IsFullYear()))
        return false;
    digits.insert(0, width - digits.size(), '0');
    // `rest` is a view of `digits`, so the zeros must be in place before it is made.
    for (StringView rest = digits; const Piece& piece : run) {
        StoreNumber(piece, rest.substr(0, piece.Width()), time);
        rest.remove_prefix(piece.Width());
    }
    return true;
}

/// Takes the longest name that fits, in any case.
bool ReadName(const Piece& piece, StringView& text, Reading& time) {
    std::optional<size_t> longest;
    for (int i = 0; const String& name : piece.names) {
        // An empty `longest` compares below every size. With the designators "a" and "ab", the
        // text "ab" first stores 0 and then 1. Of names that are alike, the last one wins.
        if (name.size() >= longest && EqualsNoCase(text.substr(0, name.size()), name)) {
            longest = name.size();
            if (piece.member)
                time.*piece.member = i;
        }
        ++i;
    }
    text.remove_prefix(std::min(longest.value_or(0), text.size()));
    return longest.has_value();
}

String DigitsOf(const Piece& piece, int value) {
    // Digits are cut, not rounded: 45 milliseconds are "04" in two digits and "04500" in five.
    if (piece.IsFraction())
        return Format("{:03}{}", value, String(piece.digits, '0')).substr(0, piece.digits);
    // Hours 0 and 12 both show as 12, and 13 as (13 + 11) % 12 + 1 = 1.
    if (piece.countsToTwelve)
        value = (value + 11) % 12 + 1;
    const String text = std::to_string(piece.IsFullYear() ? value : value % 100);
    return String(piece.digits - std::min(piece.digits, text.size()), '0') + text;
}

}  // namespace

struct TimeFormat::Pattern : std::vector<Piece> {};

TimeFormat::TimeFormat(StringView format) {
    const CustomTimeFormat custom = ParseCustomTimeFormat(format);
    m_pattern = std::make_shared<Pattern>(SplitPattern(custom.pattern, LocaleNames(custom)));
}

// Each piece takes its part off the front of `text`. The result is none as soon as one does not
// fit, or if something is left over at the end. A weekday must be one of the names, but it is not
// compared with the date.
std::optional<DateTime> TimeFormat::Parse(StringView text) const {
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    Reading time;
    for (auto piece = m_pattern->begin(); piece != m_pattern->end();) {
        const auto end =
            piece->IsNumber() ? std::find_if_not(piece, m_pattern->end(), std::mem_fn(&Piece::IsNumber)) : piece + 1;
        if (!(piece->IsNumber() ? ReadNumbers({piece, end}, text, time) : ReadName(*piece, text, time)))
            return std::nullopt;
        piece = end;
    }
    if (Shows(*m_pattern, &Reading::monthIndex))
        time.month = time.monthIndex + 1;
    // 12 in the morning becomes 0, 12 in the afternoon stays 12, and 3 in the afternoon becomes
    // 15. An hour above 12 already belongs to the 24-hour clock and is kept. If the pattern has
    // only "H", the designator is read but changes nothing.
    if (time.hour <= 12 && std::ranges::any_of(*m_pattern, &Piece::countsToTwelve))
        time.hour = time.hour % 12 + 12 * time.halfOfDay;
    return text.empty() ? DateTime::FromCivil(time) : std::nullopt;
}

String TimeFormat::Text(DateTime moment) const {
    const CivilTime civil = moment.Civil();
    // The serial day 1 was a Sunday.
    const auto sinceSunday = static_cast<int>(std::floor(moment.Serial()) - 1) % 7;
    // The remainder is negative before serial day 1, hence the 7: day 0 gives -1 and then 6, a
    // Saturday.
    const Reading time{civil, civil.month - 1, (sinceSunday + 7) % 7, civil.hour / 12};
    String text;
    for (const Piece& piece : *m_pattern) {
        const int value = piece.member ? time.*piece.member : 0;
        text += piece.IsNumber() ? DigitsOf(piece, value) : piece.names[value];
    }
    return text;
}

}  // namespace kessaline
