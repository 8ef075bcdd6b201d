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
    consteval MessageTemplate(int number, StringView pattern) : id(number), m_pattern(pattern) {
        size_t places = 0;
        for (char c : pattern)
            places += c == '{';
        if (places != Arity)
            throw "the pattern must have one {} for each argument";
    }

    template <class... Arguments>
    Message operator()(const Arguments&... arguments) const {
        static_assert(sizeof...(Arguments) == Arity, "wrong number of message arguments");
        return {id, Format(m_pattern, arguments...)};
    }

    const int id;

private:
    StringView m_pattern;
};

}  // namespace kessaline
