#include "platform/string.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <utility>

#include <fmt/args.h>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kessaline {
namespace {

bool IsAscii(StringView text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

template <char (*asciiMapping)(char), class UnicodeMapping>
String MapCase(StringView text, UnicodeMapping unicodeMapping) {
    String result;
    if (IsAscii(text)) {
        result.resize(text.size());
        std::ranges::transform(text, result.begin(), asciiMapping);
        return result;
    }
    auto unicode = icu::UnicodeString::fromUTF8({text.data(), static_cast<int32_t>(text.size())});
    unicodeMapping(unicode);
    return unicode.toUTF8String(result);
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

template <class Number>
std::optional<Number> Parse(StringView text) {
    text = Trim(text);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

size_t EditDistance(StringView a, StringView b) {
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (char letter : a) {
        size_t diagonal = row[0]++;
        for (size_t j = 1; j <= b.size(); ++j)
            diagonal = std::exchange(row[j], std::min({row[j] + 1, row[j - 1] + 1, diagonal + (letter != b[j - 1])}));
    }
    return row.back();
}

}  // namespace

String ToUpper(StringView text) {
    return MapCase<AsciiUpper>(text, [](icu::UnicodeString& s) { s.toUpper(icu::Locale::getRoot()); });
}

String ToLower(StringView text) {
    return MapCase<AsciiLower>(text, [](icu::UnicodeString& s) { s.toLower(icu::Locale::getRoot()); });
}

String FoldCase(StringView text) {
    return MapCase<AsciiLower>(text, [](icu::UnicodeString& s) { s.foldCase(); });
}

int CompareNoCase(StringView a, StringView b) {
    if (!IsAscii(a) || !IsAscii(b))
        return FoldCase(a).compare(FoldCase(b));
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (const int difference = AsciiLower(a[i]) - AsciiLower(b[i]))
            return difference;
    }
    return (a.size() > b.size()) - (a.size() < b.size());
}

// Each character folds on its own, and a letter of ASCII to one of ASCII: where the texts are ASCII up to where they
// differ, they differ, and only from a character beyond ASCII on is the rest of each folded. A long text that is
// compared with a short one, as a definition with a name, is neither scanned nor copied whole.

bool EqualsNoCase(StringView a, StringView b) {
    const size_t shorter = std::min(a.size(), b.size());
    for (size_t i = 0; i < shorter; ++i) {
        if (static_cast<unsigned char>(a[i] | b[i]) >= 0x80)
            return FoldCase(a.substr(i)) == FoldCase(b.substr(i));
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return a.size() == b.size();
}

bool StartsWithNoCase(StringView text, StringView prefix) {
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (i >= text.size() || static_cast<unsigned char>(text[i] | prefix[i]) >= 0x80)
            return FoldCase(text.substr(i)).starts_with(FoldCase(prefix.substr(i)));
        if (AsciiLower(text[i]) != AsciiLower(prefix[i]))
            return false;
    }
    return true;
}

bool EndsWithNoCase(StringView text, StringView suffix) {
    for (size_t i = 1; i <= suffix.size(); ++i) {
        if (i > text.size() || static_cast<unsigned char>(text[text.size() - i] | suffix[suffix.size() - i]) >= 0x80)
            return FoldCase(text.substr(0, text.size() - std::min(i - 1, text.size())))
                .ends_with(FoldCase(suffix.substr(0, suffix.size() - (i - 1))));
        if (AsciiLower(text[text.size() - i]) != AsciiLower(suffix[suffix.size() - i]))
            return false;
    }
    return true;
}

bool ContainsNoCase(StringView text, StringView part) {
    return FoldCase(text).find(FoldCase(part)) != String::npos;
}

std::optional<int> FindNoCase(std::span<const String> names, StringView name) {
    const auto found = std::ranges::find_if(names, [&](const String& other) { return EqualsNoCase(other, name); });
    return found == names.end() ? std::nullopt : std::optional<int>(found - names.begin());
}

StringView Trim(StringView text) {
    // A plain loop: the set search that the standard library gives calls memchr for each character.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t first = 0, end = text.size();
    while (first < end && blank(text[first]))
        ++first;
    while (end > first && blank(text[end - 1]))
        --end;
    return text.substr(first, end - first);
}

StringArray Split(StringView text, char separator) {
    StringArray pieces;
    for (size_t start = 0; !text.empty() && start <= text.size();) {
        const size_t end = std::min(text.find(separator, start), text.size());
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

String Join(std::span<const String> pieces, StringView separator) {
    return fmt::to_string(fmt::join(pieces, separator));
}

String ReplaceAll(StringView text, StringView from, StringView to) {
    String result;
    for (size_t at; !from.empty() && (at = text.find(from)) != StringView::npos; text.remove_prefix(at + from.size()))
        result.append(text.substr(0, at)).append(to);
    return result.append(text);
}

size_t CharacterCount(StringView text) {
    return text.size() - std::ranges::count_if(text, IsContinuationByte);
}

StringView Left(StringView text, size_t characters) {
    // A text holds no more characters than bytes.
    if (text.size() <= characters)
        return text;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsContinuationByte(text[i]) && characters-- == 0)
            return text.substr(0, i);
    }
    return text;
}

StringView Mid(StringView text, size_t first, size_t characters) {
    return Left(text.substr(Left(text, first).size()), characters);
}

namespace {

/// The length of the well-formed UTF-8 character at the start, 0 where there is none.
size_t Utf8Length(StringView text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    // No overlong forms, no surrogates, nothing beyond U+10FFFF.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) || (lead == 0xF0 && byte(1) < 0x90) ||
        (lead == 0xF4 && byte(1) > 0x8F))
        return 0;
    return length;
}

}  // namespace

String PrintableText(StringView text, size_t characters) {
    String shown;
    shown.reserve(text.size());
    constexpr size_t c_escapeLength = 4;
    for (size_t at = 0, count = 0; at < text.size();) {
        const size_t length = Utf8Length(text.substr(at));
        const auto byte = static_cast<unsigned char>(text[at]);
        const bool escaped =
            length == 0 || (length == 1 && ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F));
        count += escaped ? c_escapeLength : 1;
        if (characters != StringView::npos && count > characters)
            return shown + "...";
        if (escaped) {
            shown += fmt::format("\\x{:02X}", byte);
            ++at;
            continue;
        }
        shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}

StringView LeftBytes(StringView text, size_t bytes) {
    if (bytes >= text.size())
        return text;
    while (bytes > 0 && IsContinuationByte(text[bytes]))
        --bytes;
    return text.substr(0, bytes);
}

std::optional<int64_t> ParseInteger(StringView text) {
    return Parse<int64_t>(text);
}

std::optional<double> ParseDouble(StringView text) {
    const auto value = Parse<double>(text);
    return value && std::isfinite(*value) ? value : std::nullopt;
}

String NumberText(double value) {
    return fmt::format("{}", value);
}

String Counted(int64_t count, StringView singular, StringView plural) {
    return fmt::format("{} {}", count, count == 1 ? singular : plural);
}

namespace {

/// The words of a keyword, between underscores, blanks and hyphens.
std::vector<StringView> KeywordWords(StringView folded) {
    std::vector<StringView> words;
    size_t start = 0;
    while (start <= folded.size()) {
        size_t end = folded.find_first_of("_ -", start);
        if (end == StringView::npos)
            end = folded.size();
        words.push_back(folded.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

/// How many of the words of a keyword turn its meaning round: NO_IDENTIFY_NEIGHBORS is IDENTIFY_NEIGHBORS denied, and
/// so is NOTIDENTIFY_NEIGHBORS, whose first word is a word of `other` with a denial before it.
int Negations(StringView folded, StringView other) {
    static constexpr StringView c_denials[] = {"no", "not", "non", "dont", "never"};
    const std::vector<StringView> words = KeywordWords(folded), others = KeywordWords(other);
    int count = 0;
    for (const StringView word : words) {
        count += std::ranges::any_of(c_denials, [&](StringView denial) {
            if (word == denial)
                return true;
            return word.starts_with(denial) && std::ranges::find(others, word.substr(denial.size())) != others.end();
        });
    }
    return count;
}

}  // namespace

std::optional<String> ClosestMatch(StringView typed, std::span<const String> candidates) {
    const String wanted = FoldCase(typed);
    std::optional<String> best;
    size_t bestDistance = std::max<size_t>(2, wanted.size() / 3) + 1;
    // Of two as near, one that holds every letter typed, in order, is one that was shortened: ExportCAD is ExporttoCAD
    // rather than ImportCAD.
    const auto holdsAll = [&](const String& folded) {
        size_t at = 0;
        for (const char c : folded)
            at += at < wanted.size() && wanted[at] == c;
        return at == wanted.size();
    };
    bool bestHoldsAll = false;
    for (const String& candidate : candidates) {
        const String folded = FoldCase(candidate);
        const bool extended = wanted.size() >= 3 && folded.starts_with(wanted);
        // Names are as far apart as their lengths at least: among the thousands of a large folder, most are passed
        // over here.
        if (!extended && std::max(folded.size(), wanted.size()) - std::min(folded.size(), wanted.size()) > bestDistance)
            continue;
        size_t distance = EditDistance(wanted, folded);
        if (extended)
            distance = std::min<size_t>(distance, 2);
        const bool holds = holdsAll(folded);
        // A candidate that says the opposite of what was typed is never what was meant, however few letters it
        // differs by.
        if ((distance < bestDistance || (distance == bestDistance && holds && !bestHoldsAll && best)) &&
            distance < folded.size() && Negations(folded, wanted) % 2 == Negations(wanted, folded) % 2) {
            best = candidate;
            bestDistance = distance;
            bestHoldsAll = holds;
            // What was typed itself: none comes nearer.
            if (distance == 0)
                break;
        }
    }
    return best;
}

String FormatList(StringView pattern, std::initializer_list<FormatArgument> arguments) {
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    for (const FormatArgument& argument : arguments) {
        switch (argument.kind) {
            case FormatArgument::Kind::Integer: store.push_back(argument.integer); break;
            case FormatArgument::Kind::Real: store.push_back(argument.real); break;
            case FormatArgument::Kind::Text: store.push_back(argument.text); break;
        }
    }
    return fmt::vformat(pattern, store);
}

}  // namespace kessaline
