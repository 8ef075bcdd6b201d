/*
 * Supplies the text functions of the language as a table. Functions that search or cut by position
 * turn UTF-8 into code points, work there and turn the result back. To search without regard to
 * case they compare folded copies, whose positions match the unfolded text. Split and Replace
 * share Cut: one gives the pieces as an array, the other joins them with the new text. Functions
 * that multiply text ask CheckedSize before they build it.
 */
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "host/expression/vb/functions.h"

namespace kessaline::vb {
namespace {

using Args = const Arguments&;
/// Positions and lengths count characters, so the functions that need them work on code points.
using Characters = std::u32string;

Characters ToCharacters(StringView text) {
    // ICU keeps UTF-16, where a character above U+FFFF takes two units; moveIndex32 steps over
    // both, so it counts once.
    const auto unicode = icu::UnicodeString::fromUTF8({text.data(), static_cast<int32_t>(text.size())});
    Characters characters;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1))
        characters += static_cast<char32_t>(unicode.char32At(i));
    return characters;
}

String ToText(std::u32string_view characters) {
    icu::UnicodeString unicode;
    for (char32_t character : characters)
        unicode.append(static_cast<UChar32>(character));
    String text;
    return unicode.toUTF8String(text);
}

Characters Folded(StringView text, bool fold) {
    Characters characters = ToCharacters(text);
    // u_foldCase gives one character for one, so a position found in the folded text holds in the
    // original as well. A full folding could lengthen the text.
    if (fold)
        std::ranges::transform(characters, characters.begin(), [](char32_t c) { return u_foldCase(c, 0); });
    return characters;
}

/// The text of an argument for searching: folded, character for character, if the argument `mode` is vbTextCompare.
Characters Comparable(Args a, size_t text, size_t mode) {
    return Folded(a.Text(text), a.Integer(mode, 0, 0, 1) == 1);
}

/// Cuts the first argument, from the character `start` on, at the first `cuts` (-1 for all) places of the second.
StringArray Cut(Args a, size_t start, int cuts, size_t mode) {
    const Characters text = ToCharacters(a.Text(0)), searched = Comparable(a, 0, mode);
    const Characters separator = a.Has(1) ? Comparable(a, 1, mode) : U" ";
    StringArray pieces;
    // A start past the end gives one empty piece, where substr would throw. What stands before the
    // start is dropped, so replacing "b" by "x" in "abcabc" from 3 on gives "caxc".
    for (size_t from = std::min(start, text.size());; --cuts) {
        // Counting down from -1 does not meet 0, so all places are cut. An empty separator would
        // be found again and again without moving on.
        const size_t at = cuts == 0 || separator.empty() ? Characters::npos : searched.find(separator, from);
        pieces.push_back(ToText(std::u32string_view(text).substr(from, at - from)));
        if (at == Characters::npos)
            return pieces;
        from = at + separator.size();
    }
}

Value Joined(const StringArray& pieces, StringView separator) {
    CheckedSize(std::ssize(pieces) * std::ssize(separator));
    return Join(pieces, separator);
}

Value Replace(Args a) {
    return Joined(Cut(a, a.Integer(3, 1, 1) - 1, a.Integer(4, -1, -1), 5), a.Text(2));
}

Value SplitText(Args a) {
    const int most = a.Integer(2, -1, -1);
    // A limit counts pieces, one more than the cuts: 3 makes 2 cuts, while -1 becomes -2 and is
    // raised to -1 again, for all. An empty text gives an array without elements, not one empty
    // piece.
    const StringArray pieces = a.Text(0).empty() || most == 0 ? StringArray() : Cut(a, 0, std::max(most - 1, -1), 3);
    return std::vector<Value>(pieces.begin(), pieces.end());
}

Value JoinArray(Args a) {
    StringArray pieces;
    for (const Value& element : a[0].Elements())
        pieces.push_back(element.IsNull() ? "" : element.ToText());
    return Joined(pieces, a.Has(1) ? a.Text(1) : " ");
}

Value PositionOf(size_t found) {
    return found == Characters::npos ? 0 : found + 1;
}

Value InStr(Args a) {
    const size_t text = a.Has(2) ? 1 : 0;  // the start comes first, when it is given
    const size_t start = a.Has(2) ? a.Integer(0, 1) - 1 : 0;
    const Characters searched = Comparable(a, text, 3);
    // An empty text has no match, not even for an empty search, which is otherwise found at the
    // start position: 1 for "abc".
    return searched.empty() ? 0 : PositionOf(searched.find(Comparable(a, text + 1, 3), start));
}

Value InStrRev(Args a) {
    const int end = a.Integer(2, -1, -1);
    // Cutting the text first makes the match end by that position: in "abcabc", "bc" up to 5 is
    // found at 2, not at 5.
    return PositionOf(Comparable(a, 0, 3).substr(0, end < 0 ? Characters::npos : end).rfind(Comparable(a, 1, 3)));
}

/// The elements that hold the text, or with the third argument False those that do not.
Value Filter(Args a) {
    const bool fold = a.Integer(3, 0, 0, 1) == 1, keepMatches = !a.Has(2) || a[2].ToBoolean();
    const Characters searched = Folded(a.Text(1), fold);
    std::vector<Value> kept;
    for (const Value& element : a[0].Elements()) {
        if ((Folded(element.ToText(), fold).find(searched) != Characters::npos) == keepMatches)
            kept.push_back(element.ToText());
    }
    return kept;
}

Value StrComp(Args a) {
    const int order = Comparable(a, 0, 2).compare(Comparable(a, 1, 2));
    return (order > 0) - (order < 0);
}

Value Right(Args a) {
    const String text = a.Text(0);
    const size_t length = CharacterCount(text);
    // Without the bound, asking for 5 of 3 characters would wrap around below zero; with it, the
    // whole text is given.
    return Mid(text, length - std::min<size_t>(length, a.Integer(1, 0)));
}

Value Trimmed(const String& text, bool left, bool right) {
    const size_t first = text.find_first_not_of(' ');
    if (first == String::npos)
        return "";
    // The right end is cut first, as cutting the left would shift its position.
    return text.substr(0, right ? text.find_last_not_of(' ') + 1 : String::npos).substr(left ? first : 0);
}

Value StrConv(Args a) {
    constexpr int upperCase = 1, lowerCase = 2, properCase = 3;
    const int conversion = a.Integer(1, upperCase, 0, properCase);
    if (conversion != properCase)
        return conversion == lowerCase ? ToLower(a.Text(0)) : ToUpper(a.Text(0));
    Characters text = ToCharacters(ToLower(a.Text(0)));
    for (size_t i = 0; i < text.size(); ++i) {
        // Only white space begins a new word, so "o'neil SMITH" becomes "O'neil Smith".
        if (i == 0 || u_isspace(text[i - 1]))
            text[i] = u_totitle(text[i]);
    }
    return ToText(text);
}

Value StrReverse(Args a) {
    Characters text = ToCharacters(a.Text(0));
    std::ranges::reverse(text);
    return ToText(text);
}

char32_t FirstCharacter(const Value& text) {
    const Characters first = ToCharacters(Left(text.ToText(), 1));
    if (first.empty())
        throw Fault{"the text is empty"};
    return first[0];
}

char32_t CharacterAt(Args a, size_t i) {
    return a.Integer(i, 0, 0, UCHAR_MAX_VALUE);
}

Value Chr(Args a) {
    return ToText(Characters(1, CharacterAt(a, 0)));
}

Value Asc(Args a) {
    return FirstCharacter(a[0]);
}

Value Repeat(Args a) {
    // A text gives its first character and a number is a code: "ab" twice makes "aa", and 65 twice
    // makes "AA".
    return ToText(
        Characters(CheckedSize(a[0].ToInteger()), a[1].Is<String>() ? FirstCharacter(a[1]) : CharacterAt(a, 1)));
}

/// Takes the number, its decimals, and whether to write a leading zero, parentheses for a minus, and groups of digits.
String NumberInFigures(Args a, double number, StringView unit) {
    // -1 asks for two decimals, just as a missing argument does.
    const int decimals = a.Integer(1, -1, 2, 30) < 0 ? 2 : a.Integer(1, 0, 2);
    const auto option = [&](size_t i, bool usual) { return !a.Has(i) || a.Number(i) == -2 ? usual : a.Number(i) != 0; };
    // The nudge rounds a half away from zero, also when the double falls just short of it.
    String text = Format("{:.{}f}", std::abs(number) * (1 + 0x1p-52), decimals);
    // The sign is judged after rounding, so -0.001 with two decimals is 0.00 without a minus.
    const bool isNegative = number < 0 && text.find_first_of("123456789") != String::npos;
    // It works from the right, so that the places still to come do not shift: 1234567.00 becomes
    // 1234,567.00 and then 1,234,567.00.
    for (size_t end = std::min(text.find('.'), text.size()); option(4, true) && end > 3; end -= 3)
        text.insert(end - 3, ",");
    // The condition counts as 0 or 1 and so drops the zero of 0.50 when no leading zero is wanted.
    text = text.substr(!option(2, true) && text.starts_with("0.")) + String(unit);
    return !isNegative ? text : option(3, false) ? "(" + text + ")" : "-" + text;
}

constexpr int c_all = std::numeric_limits<int>::max();

// Hex and oct keep the low 32 bits, so a negative number appears in two's complement: hex of -1 is
// FFFFFFFF. Str writes a space where a minus would stand.
constexpr BuiltIn c_functions[] = {
    {"len", 1, 1, [](Args a) -> Value { return CharacterCount(a.Text(0)); }},
    {"left", 2, 2, [](Args a) -> Value { return Left(a.Text(0), a.Integer(1, 0)); }},
    {"right", 2, 2, Right},
    {"mid", 2, 3, [](Args a) -> Value { return Mid(a.Text(0), a.Integer(1, 1) - 1, a.Integer(2, 0, c_all)); }},
    {"trim", 1, 1, [](Args a) { return Trimmed(a.Text(0), true, true); }},
    {"ltrim", 1, 1, [](Args a) { return Trimmed(a.Text(0), true, false); }},
    {"rtrim", 1, 1, [](Args a) { return Trimmed(a.Text(0), false, true); }},
    {"ucase", 1, 1, [](Args a) -> Value { return ToUpper(a.Text(0)); }},
    {"lcase", 1, 1, [](Args a) -> Value { return ToLower(a.Text(0)); }},
    {"strconv", 2, 2, StrConv},
    {"instr", 2, 4, InStr},
    {"instrrev", 2, 4, InStrRev},
    {"strcomp", 2, 3, StrComp},
    {"replace", 3, 6, Replace},
    {"split", 1, 4, SplitText},
    {"join", 1, 2, JoinArray},
    {"filter", 2, 4, Filter},
    {"strreverse", 1, 1, StrReverse},
    {"space", 1, 1, [](Args a) -> Value { return String(CheckedSize(a[0].ToInteger()), ' '); }},
    {"string", 2, 2, Repeat},
    {"chr", 1, 1, Chr},
    {"chrw", 1, 1, Chr},
    {"asc", 1, 1, Asc},
    {"ascw", 1, 1, Asc},
    {"str", 1, 1, [](Args a) -> Value { return (a.Number(0) < 0 ? "" : " ") + a.Text(0); }},
    {"hex", 1, 1, [](Args a) -> Value { return Format("{:X}", a.Integer(0, -c_all) & int64_t{0xFFFF'FFFF}); }},
    {"oct", 1, 1, [](Args a) -> Value { return Format("{:o}", a.Integer(0, -c_all) & int64_t{0xFFFF'FFFF}); }},
    {"formatnumber", 1, 5, [](Args a) -> Value { return NumberInFigures(a, a.Number(0), ""); }},
    {"formatpercent", 1, 5, [](Args a) -> Value { return NumberInFigures(a, a.Number(0) * 100, "%"); }},
};

}  // namespace

std::span<const BuiltIn> TextFunctions() {
    return c_functions;
}

}  // namespace kessaline::vb
