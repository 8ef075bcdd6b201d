#pragma once

#include <climits>

#include <nlohmann/json.hpp>

#include "platform/variant.h"

namespace kessaline {

using JsonValue = nlohmann::ordered_json;

/// A value as the rules' definitions keep it. Dates are kept as their text, which the field's type reads back.
inline JsonValue JsonOf(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Integer: return value.Integer();
        case Variant::Kind::Real: return value.Real();
        case Variant::Kind::Null: return nullptr;
        default: return value.ToText();
    }
}

/// The whole number that an object holds under `key`, or `otherwise` when it holds none there. Like `value`, it throws
/// a JSON type error when the member is of another type, and also when it is a whole number that an int cannot hold.
inline int IntegerIn(const JsonValue& object, const char* key, int otherwise) {
    const auto member = object.find(key);
    if (member == object.end())
        return otherwise;
    if (!member->is_number_integer() || (member->is_number_unsigned() && member->get<uint64_t>() > INT_MAX) ||
        (!member->is_number_unsigned() && (member->get<int64_t>() < INT_MIN || member->get<int64_t>() > INT_MAX)))
        throw JsonValue::type_error::create(302, std::string(key) + " is not a whole number of 32 bits", nullptr);
    return member->get<int>();
}

/// The document that a text holds. Throws, in our words, where the text breaks and what should stand there.
JsonValue ParseJson(StringView text);

/// The members of a JSON object, read with what is wrong said in our words: which member, by its path from the top of
/// the document ("codes[2].code"), is missing or holds a value of another kind, and what it should hold. Each read
/// throws an `Error` that says so.
class JsonMembers {
public:
    /// Throws where the value is no object.
    explicit JsonMembers(const JsonValue& object, String path = {});

    /// Null where the object has no such member.
    const JsonValue* Find(const char* key) const;
    /// A text; throws where there is no such member.
    String Text(const char* key) const;
    String Text(const char* key, StringView otherwise) const;
    /// A whole number that an int holds.
    int Integer(const char* key, int otherwise) const;
    bool Boolean(const char* key, bool otherwise) const;
    /// Each object of an array; none where there is no such member.
    std::vector<JsonMembers> Objects(const char* key) const;

    /// Throws, saying that the member holds `value` where `belongs` ("a whole number of 16 bits") belongs.
    [[noreturn]] void Refuse(StringView key, const JsonValue& value, StringView belongs) const;

private:
    String PathOf(StringView key) const;

    const JsonValue& m_object;
    String m_path;
};

}  // namespace kessaline
