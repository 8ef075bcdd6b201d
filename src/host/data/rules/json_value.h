#pragma once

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

}  // namespace kessaline
