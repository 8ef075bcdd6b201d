/*
 * Writes a position as latitude and longitude text and reads one back from loosely typed text.
 * Reading turns special marks into plain characters, cuts the text into numbers, hemisphere
 * letters and separators, parts these into two angles and works out each by itself. The letters
 * then decide which of the two is the latitude. A step that cannot make sense of its input gives
 * nothing, and so does the whole.
 */
#include "host/geometry/geodesy/detail/angle_text.h"

namespace kessaline {
namespace {

String FormatAngle(double degrees, int parts, int degreeDigits, StringView positive, StringView negative) {
    // Rounded once, as a whole number of its last decimal, so that 59.999999999 seconds carry into the minutes.
    constexpr int64_t c_decimals = 100'000'000;
    // 12.5 degrees in 2 parts are 750 minutes, a count of 75,000,000,000. Even 360 degrees in
    // seconds stay near 1.3e14, well within 64 bits.
    int64_t count = std::llround(std::abs(degrees) * std::pow(60, parts - 1) * c_decimals);
    // The text grows from its end to its front. A negative angle that rounds to zero gets the
    // positive letter.
    String text = Format(".{:08}{}", count % c_decimals, degrees < 0 && count != 0 ? negative : positive);
    count /= c_decimals;
    // The 750 minutes leave 30 here and 12 for the degrees: "12 30.00000000N".
    for (int part = 1; part < parts; ++part, count /= 60)
        text = Format(" {:02}{}", count % 60, text);
    return Format("{:0{}}{}", count, degreeDigits, text);
}

struct Token {
    enum class Kind { Number, Hemisphere, Separator };

    Kind kind = Kind::Number;
    char mark = 0;  ///< a number's sign, if it has one, or the hemisphere's letter
    double value = 0;
    // Counts leading zeros too, so that `Components` can tell "0123045" from a plain number of
    // degrees.
    size_t wholeDigits = 0;
};
using Tokens = std::span<const Token>;

bool IsOneOf(char c, StringView set) {
    // A mark of 0, for no sign or no letter, is in none of the sets.
    return set.find(c) != StringView::npos;
}

/// Takes an unsigned number off the front. An "E" is east, except in the "1E-07" that a tiny number is printed as.
std::optional<Token> TakeNumber(StringView& text, char sign) {
    const StringView digits = text.substr(0, text.find_first_not_of("0123456789."));
    size_t length = digits.size();
    if (text.substr(length).starts_with("E-"))
        length = std::min(text.find_first_not_of("0123456789", length + 2), text.size());
    const auto value = ParseDouble(text.substr(0, length));
    text.remove_prefix(length);
    if (!value)
        return std::nullopt;
    return Token{Token::Kind::Number, sign, *value, std::min(digits.find('.'), digits.size())};
}

std::optional<std::vector<Token>> Tokenize(StringView text) {
    std::vector<Token> tokens;
    while (!text.empty()) {
        const char c = text.front();
        if (IsOneOf(c, "+-0123456789.")) {
            const bool hasSign = c == '+' || c == '-';
            // Removes one character if there is a sign and none otherwise.
            text.remove_prefix(hasSign);
            const auto number = TakeNumber(text, hasSign ? c : '\0');
            if (!number)
                return std::nullopt;
            tokens.push_back(*number);
            continue;
        }
        if (IsOneOf(c, "NSEW"))
            tokens.push_back({Token::Kind::Hemisphere, c});
        else if (IsOneOf(c, ",;/|\\"))
            tokens.push_back({Token::Kind::Separator});
        else if (!IsOneOf(c, " \t\r\n:'\"D*^~_"))
            return std::nullopt;
        text.remove_prefix(1);
    }
    return tokens;
}

String WithPlainMarks(StringView text) {
    String plain = ReplaceAll(ToUpper(text), "\u2212", "-");
    // A blank, not nothing, takes their place, or the numbers on both sides would run together.
    for (StringView mark : {"\u00b0", "\u00ba", "\u02da", "\u2032", "\u2033", "\u2019", "\u201d", "\u00a0"})
        plain = ReplaceAll(plain, mark, " ");
    return plain;
}

/// Parts the two angles at the separator, or else by their hemisphere letters, or else in the middle.
std::pair<Tokens, Tokens> SplitPair(Tokens tokens) {
    const auto position = [&](Token::Kind kind) {
        // The search skips the first token, as a letter there opens the first angle, but the
        // result counts from the start of all tokens and is their number if nothing is found.
        // There must be at least one token.
        return static_cast<size_t>(std::ranges::find(tokens.subspan(1), kind, &Token::kind) - tokens.begin());
    };
    if (const size_t separator = position(Token::Kind::Separator); separator < tokens.size())
        return {tokens.first(separator), tokens.subspan(separator + 1)};
    size_t cut = tokens.size() / 2;
    // "N 40 26 W 75 30" is cut before the W, "40 26 N 75 30 W" after the N.
    if (const size_t letter = position(Token::Kind::Hemisphere); letter < tokens.size())
        cut = tokens.front().kind == Token::Kind::Hemisphere ? letter : letter + 1;
    return {tokens.first(cut), tokens.subspan(cut)};
}

struct Angle {
    double degrees = 0;
    char hemisphere = 0;
};

/// The degrees, minutes and seconds of an angle; one number with too many digits for degrees holds them all.
std::vector<double> Components(Tokens numbers, int parts) {
    std::vector<double> values;
    for (const Token& number : numbers)
        values.push_back(number.value);
    // With 3 parts 1234530.5 is split into 12345 and 30.5, then into 123, 45 and 30.5.
    if (numbers.size() == 1 && numbers.front().wholeDigits > 3) {
        for (int part = 1; part < parts; ++part) {
            const double higher = std::floor(values.front() / 100);
            values.front() -= higher * 100;
            values.insert(values.begin(), higher);
        }
    }
    return values;
}

std::optional<Angle> ReadAngle(Tokens tokens, int parts) {
    Angle angle;
    if (!tokens.empty() && tokens.front().kind == Token::Kind::Hemisphere) {
        angle.hemisphere = tokens.front().mark;
        tokens = tokens.subspan(1);
    } else if (!tokens.empty() && tokens.back().kind == Token::Kind::Hemisphere) {
        angle.hemisphere = tokens.back().mark;
        tokens = tokens.first(tokens.size() - 1);
    }
    // One letter has been taken off at most, so a second one, or a further separator, ends here.
    if (tokens.empty() || std::ssize(tokens) > parts ||
        std::ranges::any_of(tokens, [](const Token& token) { return token.kind != Token::Kind::Number; }))
        return std::nullopt;

    const std::vector<double> values = Components(tokens, parts);
    for (size_t i = 0; i < values.size(); ++i) {
        // Minutes and seconds stay below 60, and only the last number may have a fraction: "40.5
        // 30" is refused.
        if (i > 0 && (values[i] >= 60 || values[i - 1] != std::floor(values[i - 1])))
            return std::nullopt;
        angle.degrees += values[i] / std::pow(60, i);
    }
    // The sign is taken from the mark because "-0 30" has a first value of 0, which could not
    // carry it. Signs of later numbers are ignored, so "40-26-46N" reads as 40 26 46.
    const bool hasMinus = tokens.front().mark == '-';
    if (hasMinus && IsOneOf(angle.hemisphere, "NE"))
        return std::nullopt;
    // A minus together with S or W negates once, not twice.
    if (hasMinus || IsOneOf(angle.hemisphere, "SW"))
        angle.degrees = -angle.degrees;
    return angle;
}

}  // namespace

String FormatAngles(WKSPoint place, int parts) {
    return FormatAngle(place.y, parts, 2, "N", "S") + " " + FormatAngle(place.x, parts, 3, "E", "W");
}

std::optional<WKSPoint> ParseAngles(StringView text, int parts) {
    const auto tokens = Tokenize(WithPlainMarks(text));
    if (!tokens || tokens->empty())
        return std::nullopt;
    const auto [first, second] = SplitPair(*tokens);
    auto latitude = ReadAngle(first, parts), longitude = ReadAngle(second, parts);
    if (!latitude || !longitude)
        return std::nullopt;
    // Looks at the letters anew at each call. If they are still wrong after the swap, both name
    // the same axis, as in "40N 50N".
    const auto areSwapped = [&] { return IsOneOf(latitude->hemisphere, "EW") || IsOneOf(longitude->hemisphere, "NS"); };
    if (areSwapped())
        std::swap(latitude, longitude);
    if (areSwapped() || std::abs(latitude->degrees) > 90 || std::abs(longitude->degrees) > 360)
        return std::nullopt;
    // Brings the longitude to between -180 and 180; 190 becomes -170.
    return WKSPoint{std::remainder(longitude->degrees, 360), latitude->degrees};
}

}  // namespace kessaline
