/*
 * Reads the text of a weight filter into low-high pairs by one pass from left to right. Parse asks
 * Number for a value, looks at the next token to tell a range from a single value, and lets
 * Separator say whether another item follows. The helpers share one position, and the first error
 * ends the reading with its message.
 */
#include "tools/topology/weight_ranges.h"

#include <charconv>

namespace kessaline {
namespace {

constexpr char c_decimal = '.', c_list = ',';

// These texts are as users have long known them, slips and all.
constexpr StringView c_decreasing =
    "Weight filter ranges must be provided in increasing order, for eample '1-2', not '2-1'.";
constexpr StringView c_missingListSeparator =
    "Two weight filter ranges were not seperated correctly. A list seperator is missing.";
constexpr StringView c_negativeBitgate = "The provided weight filter contains a negative weight range. Bitgate weights "
                                         "can only contain non-negative weight ranges.";
constexpr StringView c_decimalBitgate =
    "The provided weight filter contains a decimal weight range. Bitgate weights can not use decimal ranges.";
constexpr StringView c_decimalInteger =
    "The provided weight filter contains a decimal weight range. Integer weights can not use decimal ranges.";
constexpr StringView c_twoDecimals = "One of the weight filter ranges has two decimal points.";
constexpr StringView c_incomplete = "There is an incomplete weight range. A number was expected in one of the weight "
                                    "ranges, but was not found.";
constexpr StringView c_missingRangeSeparator = "The weight filter is missing a range seperator.";

// Serves for one text: the position only moves forward. It holds a view, so the text has to
// outlive the parser. Copying it is cheap, and Parse uses that to look ahead.
class Parser {
public:
    Parser(StringView text, network::WeightType type) : m_text(text), m_type(type) {}

    // With "1-2, 5" it reads 1, sees "-", reads 2 and stores (1, 2); the comma asks for another
    // round, which stores 5 as (5, 5). Empty text and a trailing comma both fail, since each round
    // must start with a number. On failure the pairs read so far are returned beside the error.
    WeightRanges Parse() {
        WeightRanges ranges;
        bool more = true;
        while (more) {
            const auto low = Number();
            if (!low)
                return Failed(ranges);
            SkipToToken();
            // The first "-" after a number separates the range, and a further one is a sign:
            // "-5--2" gives (-5, -2).
            if (Peek() == '-') {
                ++m_at;
                const auto high = Number();
                if (!high)
                    return Failed(ranges);
                if (*low > *high) {
                    m_error = c_decreasing;
                    return Failed(ranges);
                }
                ranges.pairs.emplace_back(*low, *high);
                if (!Separator(more)) {
                    m_error = c_missingListSeparator;
                    return Failed(ranges);
                }
                continue;
            }
            // The copy tries the separator without moving this parser. In "1 2" it stops at the 2,
            // which is neither a comma nor the end, so the value 1 is refused before it is stored.
            Parser ahead = *this;
            bool ignored = false;
            if (!ahead.Separator(ignored)) {
                m_error = c_missingRangeSeparator;
                return Failed(ranges);
            }
            ranges.pairs.emplace_back(*low, *low);
            Separator(more);
        }
        return ranges;
    }

private:
    // Past the end it gives a null character, which equals no token, so callers need no bounds
    // test.
    char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    void SkipToToken() {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == c_decimal || c == c_list)
                return;
            ++m_at;
        }
    }

    // Leaves the position at the first character after the number. A nullopt comes with m_error
    // set.
    std::optional<double> Number() {
        SkipToToken();
        bool negative = false;
        if (Peek() == '-') {
            if (m_type == network::WeightType::BitGate) {
                m_error = c_negativeBitgate;
                return std::nullopt;
            }
            negative = true;
            ++m_at;
            SkipToToken();
        }
        const bool floating = m_type == network::WeightType::Single || m_type == network::WeightType::Double;
        String digits;
        bool decimal = false;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (c == c_decimal) {
                // A whole-number type fails at its first point, a floating one at its second:
                // "1.2.3" is refused for a Double weight.
                if (!floating || decimal) {
                    m_error = m_type == network::WeightType::BitGate   ? c_decimalBitgate
                              : m_type == network::WeightType::Integer ? c_decimalInteger
                                                                       : c_twoDecimals;
                    return std::nullopt;
                }
                decimal = true;
            } else if (!std::isdigit(static_cast<unsigned char>(c))) {
                break;
            }
            digits += c;
        }
        if (digits.empty() || digits == ".") {
            m_error = c_incomplete;
            return std::nullopt;
        }
        double value = 0;
        if (floating) {
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        } else {
            int64_t whole = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), whole);
            // Values above the 32-bit range are cut to its top, so 3000000000 becomes 2147483647;
            // the sign is put on afterwards.
            value = static_cast<double>(std::min<int64_t>(whole, std::numeric_limits<int32_t>::max()));
        }
        return negative ? -value : value;
    }

    /// Past a list separator, saying that more follows; the end of the text is no failure either.
    bool Separator(bool& more) {
        SkipToToken();
        more = Peek() == c_list;
        if (more) {
            ++m_at;
            return true;
        }
        return m_at >= m_text.size();
    }

    WeightRanges Failed(WeightRanges ranges) {
        ranges.error = m_error.empty() ? String(c_incomplete) : String(m_error);
        return ranges;
    }

    StringView m_text;
    network::WeightType m_type;
    size_t m_at = 0;
    StringView m_error;
};

}  // namespace

WeightRanges ParseWeightRanges(StringView text, network::WeightType type) {
    return Parser(text, type).Parse();
}

}  // namespace kessaline
