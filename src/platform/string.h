#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kessaline {

/// Text is UTF-8 throughout. Nothing here depends on the process's locale.
using String = std::string;
using StringView = std::string_view;
using StringArray = std::vector<String>;

String ToUpper(StringView text);
String ToLower(StringView text);
/// The form under which texts that differ only in case are equal; use it as a map key.
String FoldCase(StringView text);

int CompareNoCase(StringView a, StringView b);
bool EqualsNoCase(StringView a, StringView b);
bool StartsWithNoCase(StringView text, StringView prefix);
bool EndsWithNoCase(StringView text, StringView suffix);
bool ContainsNoCase(StringView text, StringView part);
/// The position of the first of `names` that equals `name` without regard to case.
std::optional<int> FindNoCase(std::span<const String> names, StringView name);

/// Orders map keys without regard to case.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(StringView a, StringView b) const { return CompareNoCase(a, b) < 0; }
};

StringView Trim(StringView text);
/// Keeps empty pieces; an empty text has no pieces.
StringArray Split(StringView text, char separator);
String Join(std::span<const String> pieces, StringView separator);
String ReplaceAll(StringView text, StringView from, StringView to);

/// Lengths and cuts in characters (code points), so that none is ever cut in two.
size_t CharacterCount(StringView text);
StringView Left(StringView text, size_t characters);
StringView Mid(StringView text, size_t first, size_t characters = StringView::npos);
/// The longest run of whole characters at the start that fits in `bytes`.
StringView LeftBytes(StringView text, size_t bytes);
/// The text as it can be shown: each byte that is no part of a UTF-8 character, and each control character but a new
/// line and a tab, becomes "\xNN". Where it would show more than `characters`, it is cut between two characters and
/// ends with "...".
String PrintableText(StringView text, size_t characters = StringView::npos);

/// The whole text, apart from blanks around it, must be the number; infinities and NaN are not numbers.
std::optional<int64_t> ParseInteger(StringView text);
std::optional<double> ParseDouble(StringView text);
/// The shortest text that reads back as the same number: "3", "0.1", "1e+21".
String NumberText(double value);
/// A count with the words that follow it, in the singular for one: "1 conflict was", "3 conflicts were".
String Counted(int64_t count, StringView singular, StringView plural);

/// The candidate that `typed` most likely misspells, if any is close enough.
std::optional<String> ClosestMatch(StringView typed, std::span<const String> candidates);

/// One argument of `Format`. It refers to its text, so it lives only as long as the call.
struct FormatArgument {
    enum class Kind { Integer, Real, Text };

    template <std::integral T>
    FormatArgument(T value) : kind(Kind::Integer), integer(static_cast<int64_t>(value)) {}
    FormatArgument(char) = delete;
    FormatArgument(double value) : kind(Kind::Real), real(value) {}
    FormatArgument(StringView value) : kind(Kind::Text), text(value) {}
    FormatArgument(const String& value) : kind(Kind::Text), text(value) {}
    FormatArgument(const char* value) : kind(Kind::Text), text(value) {}

    Kind kind;
    int64_t integer = 0;
    double real = 0;
    StringView text;
};

String FormatList(StringView pattern, std::initializer_list<FormatArgument> arguments);

/// Fills the "{}" places of a pattern, which take the usual format specifications ("{:06}", "{:.3f}").
template <class... Arguments>
String Format(StringView pattern, const Arguments&... arguments) {
    return FormatList(pattern, {FormatArgument(arguments)...});
}

}  // namespace kessaline
