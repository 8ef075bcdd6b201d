#pragma once

#include "host/data/schema.h"

namespace kessaline {

enum class DomainType { Range = 1, CodedValue = 2 };
/// What a value becomes when its feature is split.
enum class SplitPolicy { GeometryRatio = 1, Duplicate = 2, DefaultValue = 3 };
/// What a value becomes when features are merged.
enum class MergePolicy { SumValues = 1, AreaWeighted = 2, DefaultValue = 3 };

struct CodedValue {
    Variant code;
    String name;

    bool operator==(const CodedValue&) const = default;
};

/// A rule that the values of a field keep, shared by the fields of all tables of a workspace: a list of codes, or a
/// range. Null always passes.
struct AttributeDomain {
    String name;
    String description;
    /// Who may change it: the owner of the file, or the owning role of a database.
    String owner;
    DomainType type = DomainType::CodedValue;
    FieldType fieldType = FieldType::SmallInteger;
    SplitPolicy splitPolicy = SplitPolicy::DefaultValue;
    MergePolicy mergePolicy = MergePolicy::DefaultValue;
    /// Of a coded-value domain, in their order.
    std::vector<CodedValue> codes;
    /// Of a range domain; null for no bound.
    Variant minValue, maxValue;
    /// Where the store does not say which field type the domain serves, why not ("its description in the file is
    /// damaged"): the type is then taken from the fields that name it, or else from its values. It is no part of
    /// what the domain is.
    struct UnstatedType {
        String why;
        /// Whether the fields that name the domain gave the type.
        bool fromFields = false;
        bool operator==(const UnstatedType&) const { return true; }
    } unstatedType;

    /// The code that equals `value`; null when there is none.
    const CodedValue* FindCode(const Variant& value) const;
    /// Whether a field may hold `value`, which has the field's type.
    bool Admits(const Variant& value) const;

    /// Throws, with the message for the user, unless the codes and bounds are values of the field type, no code is
    /// there twice and the range does not end before it starts.
    void Check() const;

    /// Its form in a catalogue of ours, and back.
    String ToJson() const;
    /// Throws on a text that is not one, saying what is wrong in it; `name` is the domain's where the text's own
    /// cannot be read, for that message.
    static AttributeDomain FromJson(StringView text, StringView name = {});

    bool operator==(const AttributeDomain&) const = default;
    /// Whether `other` is the same rule under a name that differs at most in case: who may change it is no part of
    /// that, so one that another program wrote, naming no owner, equals ours.
    bool SameRule(const AttributeDomain& other) const;
};

/// The types that a domain can serve: "SHORT", "LONG", "FLOAT", "DOUBLE", "TEXT", "DATE".
bool CanHaveDomain(FieldType type);

/// The domains that the fields of a table name, of their own or in a subtype, once each.
StringArray DomainsUsed(const TableSchema& schema);

/// A text read as a value of `type`, in the way of every text that a user gives for a field: numbers without the
/// locale, whole ones rounded half to even, dates in ISO form. None when it cannot be read so.
std::optional<Variant> ValueOfText(StringView text, FieldType type);
/// The name of the user that this process runs for.
String CurrentLogin();

/// "Short", "Long", "Float", "Double", "Text" or "Date"; empty for the others.
StringView ValueTypeName(FieldType type);
/// What a value of `type` is, as a definition that holds something else in its place is said to lack it: "a whole
/// number of 16 bits", "a date such as 2024-05-31". Only for the types that can have a domain.
StringView ValueOfTypeText(FieldType type);

}  // namespace kessaline
