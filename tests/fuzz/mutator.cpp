/*
 * Derives new inputs from given ones by random edits to one part at a time. `Mutated` picks the
 * part, judges whether it is binary or text, and leans accordingly towards overwriting bytes or
 * replacing words. The words come from a list of awkward values or from the seeds' own texts,
 * which the constructor gathers into one list. Random choices all draw on the caller's generator,
 * so their order decides what a given seed produces.
 */
#include "fuzz/mutator.h"

#include "host/data/files/bytes.h"

namespace kessaline::fuzz {
namespace {

// Accepted inputs are mutated again, so without a limit they could grow from one round to the
// next.
constexpr size_t c_largestPart = 64 << 10;

constexpr int32_t c_awkwardIntegers[] = {0, 1, 2, 3, 4, 5, 8, 9, 31, 255, 1001, 65535, INT32_MAX, INT32_MIN, -1};
constexpr double c_awkwardReals[] = {0, 1, -1, 1e-9, 5e-324, 1e19, 1e160, 1.7e308, -1.7e308, INFINITY, -INFINITY, NAN};
// The NUL needs its length spelled out, as the text would otherwise end before it. "\x80" and
// "\xE2\x82" are broken UTF-8: a continuation byte alone and a character cut short.
constexpr StringView c_awkwardWords[] = {"0",
                                         "-1",
                                         "60",
                                         "90",
                                         "180",
                                         "9999",
                                         "2147483647",
                                         "-2147483648",
                                         "4294967296",
                                         "9223372036854775807",
                                         "-9223372036854775808",
                                         "99999999999999999999999",
                                         "1e308",
                                         "-1e308",
                                         "1e-320",
                                         "1e999",
                                         "0.5",
                                         "nan",
                                         "inf",
                                         "''",
                                         "\"\"",
                                         "{}",
                                         "{",
                                         "%s",
                                         "é",
                                         "İ",
                                         "ß",
                                         "𝄞",
                                         "\x80",
                                         "\xE2\x82",
                                         "\xFF",
                                         {"\0", 1},
                                         "\r",
                                         "\n",
                                         " ",
                                         ""};

// The parameter is unsigned because `std::isalnum` is undefined for negative values, which bytes
// of UTF-8 may have as `char`.
bool IsInWord(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '.';
}

/// The word at a place; any other character is a word by itself.
StringView WordAt(StringView text, size_t at) {
    // In "n >= 12.5", place 6 gives "12.5" and place 2 gives ">". The place may equal the length,
    // which gives an empty word at the end.
    size_t end = std::min(at + 1, text.size());
    if (at < text.size() && IsInWord(text[at])) {
        while (at > 0 && IsInWord(text[at - 1]))
            --at;
        while (end < text.size() && IsInWord(text[end]))
            ++end;
    }
    return text.substr(at, end - at);
}

}  // namespace

Mutator::Mutator(std::span<const Input> seeds, RandomGenerator& random) : m_random(random) {
    for (const Input& seed : seeds)
        m_texts.insert(m_texts.end(), seed.begin(), seed.end());
}

Input Mutator::Mutated(Input input) {
    String& part = input[Below(input.size())];
    // This is settled before the loop, so NULs that an edit puts in do not change the treatment
    // halfway.
    const bool isBinary = std::ranges::count(part, '\0') > 3;
    // One edit is certain, and each is followed by another with a chance of 1 in 3.
    do
        Below(8) < (isBinary ? 7 : 1) ? ChangeBytes(part) : ChangeWords(part);
    while (Below(3) == 0);
    part.resize(std::min(part.size(), c_largestPart));
    return input;
}

void Mutator::ChangeBytes(String& bytes) {
    // The + 1 admits the very end, and keeps the range valid for empty text.
    const size_t at = Below(bytes.size() + 1);
    String patch;
    switch (Below(16)) {
        case 0: bytes.resize(at); return;
        case 1: bytes.erase(at, 1 + Below(16)); return;
        case 2:
        case 3:
        case 4: patch = static_cast<char>(Below(256)); break;
        case 5:
        case 6: patch = static_cast<char>(OneOf(c_awkwardIntegers)); break;
        case 7:
        case 8:
        case 9: AppendLittle<int32_t>(patch, OneOf(c_awkwardIntegers)); break;
        case 10: AppendBig<int32_t>(patch, OneOf(c_awkwardIntegers)); break;
        case 11: patch = bytes.substr(Below(bytes.size() + 1), 16); break;
        case 12: patch = OneOf(c_awkwardWords); break;
        default: AppendLittle<double>(patch, OneOf(c_awkwardReals));
    }
    // The patch overwrites as many bytes as it has, so what follows keeps its offset. Near the end
    // the text grows instead.
    bytes.replace(at, patch.size(), patch);
}

void Mutator::ChangeWords(String& text) {
    const StringView word = WordAt(text, Below(text.size() + 1));
    // The word is a view into the text, so its place has to be taken before any edit.
    const size_t at = word.data() - text.data();
    const StringView donor = OneOf(m_texts), borrowed = WordAt(donor, Below(donor.size() + 1));
    switch (Below(16)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: text.replace(at, word.size(), OneOf(c_awkwardWords)); break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9: text.replace(at, word.size(), borrowed); break;
        case 10: text.insert(at, borrowed); break;
        case 11: text.insert(at, OneOf(c_awkwardWords)); break;
        case 12:
        case 13: text.replace(at, Below(12), donor.substr(borrowed.data() - donor.data(), Below(40))); break;
        case 14: text.erase(at, Below(24)); break;
        default:  // long repetitions find recursion without a limit, and work that grows with the square of the length
            // The long case repeats up to 12 bytes 4000 times, at most 48000 bytes, which by
            // itself stays below the limit of 65536.
            text.insert(at, Join(StringArray(Below(32) == 0 ? 4000 : Below(5), text.substr(at, 1 + Below(12))), ""));
    }
}

}  // namespace kessaline::fuzz
