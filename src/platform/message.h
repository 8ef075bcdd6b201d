#pragma once

#include "platform/string.h"

namespace kessaline {

/// Something to tell the user. `id` is its number in the catalogue, or 0 for a text that has none.
struct Message {
    int id = 0;
    String text;

    /// The same message with a further sentence, usually the cause.
    Message With(StringView detail) const { return {id, detail.empty() ? text : Format("{} {}", text, detail)}; }
};

/// An entry of the message catalogue; calling it with its `Arity` arguments gives the `Message`.
/// Each number is defined once, in the messages.h of the lowest folder that all its users can include.
template <size_t Arity>
class MessageTemplate {
public:
    consteval MessageTemplate(int number, StringView pattern) : id(number), m_pattern(pattern) { Check(pattern); }
    /// Of a message whose first argument is a count: `one` is its text where the count is 1, `pattern` where it is any
    /// other.
    consteval MessageTemplate(int number, StringView one, StringView pattern)
        : id(number), m_pattern(pattern), m_one(one) {
        Check(one);
        Check(pattern);
    }

    template <class First, class... Rest>
    Message operator()(const First& first, const Rest&... rest) const {
        static_assert(1 + sizeof...(Rest) == Arity, "wrong number of message arguments");
        if constexpr (std::is_arithmetic_v<First>) {
            if (!m_one.empty() && first == 1)
                return {id, Format(m_one, first, rest...)};
        }
        return {id, Format(m_pattern, first, rest...)};
    }
    Message operator()() const {
        static_assert(Arity == 0, "wrong number of message arguments");
        return {id, Format(m_pattern)};
    }
    /// The text of a message without arguments, as it stands, which takes no memory to make.
    constexpr StringView Text() const {
        static_assert(Arity == 0, "a message with arguments has no text of its own");
        return m_pattern;
    }

    const int id;

private:
    static consteval void Check(StringView pattern) {
        size_t places = 0;
        for (char c : pattern)
            places += c == '{';
        if (places != Arity)
            throw "the pattern must have one {} for each argument";
    }

    StringView m_pattern, m_one;
};

}  // namespace kessaline
