#pragma once

#include <forward_list>

#include "host/expression/vb/machine.h"

namespace kessaline::vb {

/// What a built-in function is called with.
struct Arguments {
    std::span<const Value> values;
    Machine& machine;
    /// The text of each argument that holds another kind of value, made when it is first asked for.
    mutable std::forward_list<std::pair<size_t, String>> texts{};

    const Value& operator[](size_t i) const { return values[i]; }
    bool Has(size_t i) const { return i < values.size(); }

    /// A text argument's own text, which is not copied.
    const String& Text(size_t i) const;
    double Number(size_t i) const { return values[i].ToNumber(); }
    DateTime Date(size_t i) const { return values[i].ToDate(); }
    /// A whole number, or `otherwise` when it was left out; a fault when it lies outside [least, most].
    int Integer(size_t i, int least, int otherwise = 0, int most = std::numeric_limits<int>::max()) const;
};

struct BuiltIn {
    StringView name;  ///< in lower case
    size_t leastArguments, mostArguments;
    Value (*apply)(const Arguments&);
    /// Else a Null among the arguments makes the result Null, without a call.
    bool takesNull = false;
};

/// These take names in lower case.
const BuiltIn* FindBuiltIn(StringView name);
std::optional<Value> FindConstant(StringView name);
/// What "As" and the name of a type do to values; null for "Variant".
std::optional<Conversion> FindType(StringView name);

std::span<const BuiltIn> TextFunctions();
std::span<const BuiltIn> DateFunctions();

}  // namespace kessaline::vb
