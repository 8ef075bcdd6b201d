/*
 * Turns script text into numbered commands. SplitScript strips a byte order mark and makes line
 * ends uniform, then ScriptSplitter eats the text from the front: Lines gathers words into
 * commands, Word hands quoted parts to Quoted, and characters leave m_rest through Take alone,
 * which keeps m_lineNumber right.
 */
#include "runner/script.h"

#include "platform/error.h"

namespace kessaline {

namespace {

class ScriptSplitter {
public:
    explicit ScriptSplitter(StringView text) : m_rest(text) {}

    std::vector<ScriptLine> Lines() {
        std::vector<ScriptLine> lines;
        // Blanks go before the number is read, so a command gets the line of its first word. Lines
        // "a \", "b" and "c" give commands numbered 1 and 3.
        while (SkipBlanks(), !m_rest.empty()) {
            ScriptLine line{m_lineNumber};
            for (; !AtEndOfLine(); SkipBlanks())
                line.words.push_back(Word());
            Skip("\n");
            if (!line.words.empty())
                lines.push_back(std::move(line));
        }
        return lines;
    }

private:
    bool AtEndOfLine() const { return m_rest.empty() || m_rest.front() == '\n'; }
    bool AtOneOf(StringView characters) const {
        return !m_rest.empty() && characters.find(m_rest[0]) != StringView::npos;
    }

    char Take() {
        const char taken = m_rest.front();
        m_rest.remove_prefix(1);
        m_lineNumber += taken == '\n';
        return taken;
    }

    bool Skip(StringView text) {
        if (!m_rest.starts_with(text))
            return false;
        for (size_t i = 0; i < text.size(); ++i)
            Take();
        return true;
    }

    /// Skips blanks, joined line ends and a comment.
    void SkipBlanks() {
        while (Skip(" ") || Skip("\t") || Skip("\\\n")) {
        }
        if (Skip("#")) {
            while (!AtEndOfLine())
                Take();
        }
    }

    String Word() {
        String word;
        // A "#" met here is an ordinary character, as only SkipBlanks starts a comment: a#b is one
        // word. Empty quotes give an empty word, which still counts.
        while (!m_rest.empty() && !AtOneOf(" \t\n")) {
            if (Skip("\\\n"))
                continue;
            const char next = Take();
            if (next == '\'' || next == '"')
                word += Quoted(next);
            else
                word += next == '\\' && !m_rest.empty() ? Take() : next;
        }
        return word;
    }

    /// The text up to the closing `quote`. A backslash counts only between double quotes, and only before a character
    /// that is special there.
    String Quoted(char quote) {
        const int opened = m_lineNumber;
        const bool escapes = quote == '"';
        String text;
        while (!m_rest.empty()) {
            if (escapes && Skip("\\\n"))
                continue;
            const char next = Take();
            if (next == quote)
                return text;
            // Between double quotes \$ gives $, while \d keeps its backslash.
            text += escapes && next == '\\' && AtOneOf("\"\\$`") ? Take() : next;
        }
        throw Error(Format("line {}: The quote {} is never closed.", opened, String(1, quote)));
    }

    StringView m_rest;
    int m_lineNumber = 1;
};

}  // namespace

std::vector<ScriptLine> SplitScript(StringView text) {
    if (constexpr StringView c_byteOrderMark = "\xEF\xBB\xBF"; text.starts_with(c_byteOrderMark))
        text.remove_prefix(c_byteOrderMark.size());
    // Comes before splitting, so that a backslash before CR LF joins lines too.
    const String plain = ReplaceAll(text, "\r\n", "\n");
    // The splitter only views `plain`, which must outlive it.
    return ScriptSplitter(plain).Lines();
}

}  // namespace kessaline
