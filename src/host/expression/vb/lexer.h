#pragma once

#include "host/expression/vb/value.h"

namespace kessaline::vb {

struct Token {
    enum class Kind { Word, Symbol, Literal, Field, EndOfLine, End };

    Kind kind = Kind::End;
    /// As it was typed; of a field, the name between the brackets.
    String text;
    /// What the grammar compares: a word in lower case or a symbol, and else nothing.
    String key;
    Value value;
    Position position;
};

/// The last token is the `End`. Comments and continued lines leave none.
std::vector<Token> Tokenize(StringView source, bool isCodeBlock);

/// Walks over tokens; at the `End` it stays.
class TokenReader {
public:
    explicit TokenReader(std::span<const Token> tokens) : m_rest(tokens) {}

    const Token& Peek(size_t ahead = 0) const { return m_rest[std::min(ahead, m_rest.size() - 1)]; }
    const Token& Take();
    bool At(StringView key) const { return Peek().key == key; }
    bool At(Token::Kind kind) const { return Peek().kind == kind; }
    bool AtEndOfLine() const { return At(Token::Kind::EndOfLine) || At(Token::Kind::End); }
    bool Accept(StringView key);
    /// Takes the words or the symbol, given as a user would spell them ("End If"), or throws.
    void Expect(StringView spelling);
    /// Takes a word that is not one of the language's own, or throws.
    const Token& ExpectName();

    /// Throws the fault that something else should stand here.
    [[noreturn]] void Expected(StringView what) const;

private:
    std::span<const Token> m_rest;
};

bool IsName(const Token& token);

}  // namespace kessaline::vb
