#pragma once

#include <map>

#include "platform/variant.h"

namespace kessaline {

class Fields;

/// What a field is within one subtype: the domain that holds its values there, and its value in a new row.
struct SubtypeField {
    String domain;
    Variant defaultValue;

    bool operator==(const SubtypeField&) const = default;
};

struct Subtype {
    int32_t code = 0;
    String name;
    /// By field name, for the fields that differ from the table's own.
    std::map<String, SubtypeField, LessNoCase> fields;

    bool operator==(const Subtype&) const = default;
};

/// The kinds of row of a table: a field of whole numbers says which each row is, and each kind may give the other
/// fields domains and defaults of its own. A table without a subtype field has no subtypes.
struct Subtypes {
    String field;
    int32_t defaultCode = 0;
    /// By code.
    std::vector<Subtype> subtypes;

    bool HasField() const { return !field.empty(); }
    const Subtype* Find(int64_t code) const;
    /// Keeps the list by code. Throws when the code is taken.
    void Add(Subtype subtype);

    /// Empty for a table without subtypes.
    String ToJson() const;
    /// None for an empty text; throws on one that holds no subtypes, saying what is wrong in it. Where the table's
    /// `tableFields` are given, a default that is no value of its field's type is wrong too.
    static Subtypes FromJson(StringView text, const Fields* tableFields = nullptr);

    bool operator==(const Subtypes&) const = default;
};

}  // namespace kessaline
