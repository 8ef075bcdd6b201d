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

/// What a JSON failure says, without the library's name of the failure that leads it: "type must be string, but is
/// null".
inline std::string JsonProblem(const nlohmann::json::exception& error) {
    const std::string text = error.what();
    const size_t tag = text.starts_with('[') ? text.find("] ") : std::string::npos;
    return tag == std::string::npos ? text : text.substr(tag + 2);
}

}  // namespace kessaline
