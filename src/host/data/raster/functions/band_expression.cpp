/*
 * Turns the text of a band expression into a list of steps in postfix order once, then runs that
 * list on a small stack for each cell. The constructor drives a parser whose Sum, Product and
 * Factor call one another, one for each level of precedence, and append the operands before their
 * operator. The parser writes straight into the expression's own steps and list of bands, and text
 * that it cannot read throws. For "(B4 - B3) / (B4 + B3)" the steps are B4, B3, Subtract, B4, B3,
 * Add, Divide.
 */
#include "host/data/raster/functions/band_expression.h"

#include <cctype>
#include <cmath>

#include "platform/error.h"

namespace kessaline {

/// Recursive descent into steps in reverse Polish order.
class BandExpression::Parser {
public:
    Parser(StringView text, BandExpression& expression) : m_text(text), m_expression(expression) {}

    void Parse() {
        Sum(0);
        Skip();
        // Sum returns at the first character that it has no use for, so whatever is left is an
        // error: "B1 B2" reads B1 and fails quoting "B2".
        if (m_at != m_text.size())
            Fail(Format("\"{}\" follows a whole expression", m_text.substr(m_at)));
    }

private:
    static constexpr int c_maxDepth = 64;

    [[noreturn]] void Fail(StringView why) const {
        throw Error(Format("The band expression \"{}\" cannot be read: {}.", m_text, why), E_INVALIDARG);
    }
    void Skip() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    bool Take(char c) {
        Skip();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void Emit(Step::Kind kind) { m_expression.m_steps.push_back({kind}); }

    // Emitting each operator inside the loop, right after its right operand, groups from the left:
    // 8 - 3 - 2 becomes 8, 3, Subtract, 2, Subtract, which is 3 and not 7.
    void Sum(int depth) {
        Product(depth);
        for (;;) {
            if (Take('+')) {
                Product(depth);
                Emit(Step::Add);
            } else if (Take('-')) {
                Product(depth);
                Emit(Step::Subtract);
            } else {
                return;
            }
        }
    }
    void Product(int depth) {
        Factor(depth);
        for (;;) {
            if (Take('*')) {
                Factor(depth);
                Emit(Step::Multiply);
            } else if (Take('/')) {
                Factor(depth);
                Emit(Step::Divide);
            } else {
                return;
            }
        }
    }
    void Factor(int depth) {
        // Parentheses and minus signs both recurse, so this bounds the call stack: 64 nested
        // parentheses reach depth 64 and pass, one more fails.
        if (depth > c_maxDepth)
            Fail(Format("it nests deeper than {} levels", c_maxDepth));
        // The minus takes a single factor, so -B1 * B2 negates B1 before the product.
        if (Take('-')) {
            Factor(depth + 1);
            return Emit(Step::Negate);
        }
        if (Take('(')) {
            Sum(depth + 1);
            if (!Take(')'))
                Fail("a parenthesis is not closed");
            return;
        }
        Skip();
        if (m_at < m_text.size() && (m_text[m_at] == 'B' || m_text[m_at] == 'b')) {
            const size_t start = ++m_at;
            while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at])))
                ++m_at;
            // B0 is refused because Evaluate finds a band at its number less 1.
            const std::optional<int64_t> band = ParseInteger(m_text.substr(start, m_at - start));
            if (!band || *band < 1 || *band > 65535)
                Fail("a B is followed by no band number");
            m_expression.m_steps.push_back({.kind = Step::Band, .band = static_cast<int>(*band)});
            if (std::ranges::find(m_expression.m_bands, *band) == m_expression.m_bands.end())
                m_expression.m_bands.push_back(static_cast<int>(*band));
            return;
        }
        const size_t start = m_at;
        while (m_at < m_text.size() && (std::isdigit(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '.' ||
                                        ((m_text[m_at] == 'e' || m_text[m_at] == 'E') && m_at > start)))
            ++m_at;
        const std::optional<double> number = ParseDouble(m_text.substr(start, m_at - start));
        if (start == m_at || !number)
            Fail(m_at < m_text.size() ? Format("\"{}\" is no number, band or parenthesis", m_text.substr(m_at))
                                      : String("it ends where a value is due"));
        m_expression.m_steps.push_back({.kind = Step::Number, .value = *number});
    }

    StringView m_text;
    size_t m_at = 0;
    BandExpression& m_expression;
};

BandExpression::BandExpression(StringView text) {
    Parser(text, *this).Parse();
}

// Each band in Bands() needs at least as many values as `cells`, since the indexing is not
// checked. One stack serves all cells, which saves an allocation per cell.
void BandExpression::Evaluate(std::span<const std::span<const double>> bands, std::span<double> cells) const {
    std::vector<double> stack;
    for (size_t i = 0; i < cells.size(); ++i) {
        stack.clear();
        for (const Step& step : m_steps) {
            if (step.kind == Step::Number) {
                stack.push_back(step.value);
                continue;
            }
            if (step.kind == Step::Band) {
                stack.push_back(bands[static_cast<size_t>(step.band - 1)][i]);
                continue;
            }
            if (step.kind == Step::Negate) {
                stack.back() = -stack.back();
                continue;
            }
            // The right operand is on top: for 8, 3, Subtract, b is 3 and a is 8. The result
            // replaces a in place.
            const double b = stack.back();
            stack.pop_back();
            double& a = stack.back();
            switch (step.kind) {
                case Step::Add: a += b; break;
                case Step::Subtract: a -= b; break;
                case Step::Multiply: a *= b; break;
                // An infinity here could turn back into a finite result: 1 / (B1 / B2) with B2 at
                // 0 would give 0, where NaN stays NaN to the end.
                default: a = b == 0 ? std::nan("") : a / b; break;
            }
        }
        cells[i] = std::isfinite(stack.back()) ? stack.back() : std::nan("");
    }
}

}  // namespace kessaline
