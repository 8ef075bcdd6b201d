/*
 * Rewrites an expression in one pass from left to right, moving text from `m_rest` to `m_result`.
 * Comments are copied, texts go through `CopyText`, and elsewhere a "!" may open a reference, for
 * which the binder supplies code. What is no reference passes through unchanged, so Python itself
 * judges faulty syntax.
 */
#include "host/expression/python/field_references.h"

namespace kessaline::python {
namespace {

class Rewriter {
public:
    Rewriter(StringView expression, const ReferenceBinder& bind) : m_rest(expression), m_bind(bind) {}

    String Rewrite() {
        while (!m_rest.empty()) {
            if (m_rest[0] == '#')
                Copy(m_rest.find('\n'));
            else if (m_rest[0] == '"' || m_rest[0] == '\'')
                CopyText();
            else if (!ReplaceReference("!\n"))
                Copy(1);
        }
        return m_result;
    }

private:
    void Copy(size_t length) {
        const StringView copied = m_rest.substr(0, length);
        m_result += copied;
        m_rest.remove_prefix(copied.size());
    }

    /// A reference ends at the first of `stops`, which must be its closing "!".
    std::optional<String> TakeReference(StringView stops, bool inText) {
        if (!m_rest.starts_with('!') || m_rest.starts_with("!="))
            return std::nullopt;
        const size_t end = m_rest.find_first_of(stops, 1);
        if (end == StringView::npos || m_rest[end] != '!')
            return std::nullopt;
        auto code = m_bind(m_rest.substr(1, end - 1), inText);
        // Without code nothing is consumed, so the caller copies the "!" as an ordinary character
        // and goes on after it.
        if (code)
            m_rest.remove_prefix(end + 1);
        return code;
    }

    bool ReplaceReference(StringView stops) {
        const auto code = TakeReference(stops, false);
        m_result += code.value_or("");
        return code.has_value();
    }

    /// Closes the text, writes a formatted one and opens the text again: Python joins texts that stand side by side.
    bool ReplaceReferenceInText(StringView prefix, StringView quote) {
        const auto code = TakeReference(String("!\n") + quote[0], true);
        // With the code x, 'Hi !name!' becomes 'Hi ' f"{'' if x is None else x}" '', so a null
        // adds nothing to the text. The prefix is repeated so that the rest of a raw text stays
        // raw.
        if (code)
            m_result += Format(R"({1} f"{{'' if {0} is None else {0}}}" {2}{1})", *code, quote, prefix);
        return code.has_value();
    }

    void CopyText() {
        // The prefix letters have already been copied one by one, so they are the tail of the
        // result.
        const String prefix = ToLower(m_result.substr(m_result.find_last_not_of("bBfFrR") + 1));
        const bool isPlain = prefix.empty() || prefix == "r";
        const bool isFormatted = prefix == "f" || prefix == "fr" || prefix == "rf";
        const String quote(m_rest.starts_with(String(3, m_rest[0])) ? 3 : 1, m_rest[0]);
        Copy(quote.size());
        for (int braces = 0; !m_rest.empty() && !m_rest.starts_with(quote);) {
            // An escaped quote must not end the text, and a doubled brace in a formatted text
            // opens no expression.
            if (m_rest[0] == '\\' || (braces == 0 && m_rest.starts_with("{{"))) {
                Copy(2);
            } else if (isPlain ? !ReplaceReferenceInText(prefix, quote) : braces == 0 || !ReplaceReference("!\n}:")) {
                braces = isFormatted ? std::max(0, braces + (m_rest[0] == '{') - (m_rest[0] == '}')) : 0;
                Copy(1);
            }
        }
        Copy(quote.size());
    }

    StringView m_rest;
    const ReferenceBinder& m_bind;
    String m_result;
};

}  // namespace

String ReplaceFieldReferences(StringView expression, const ReferenceBinder& bind) {
    return Rewriter(expression, bind).Rewrite();
}

}  // namespace kessaline::python
