/*
 * Decides which values a domain admits, checks that a domain makes sense, and turns it into JSON
 * and back. Values from outside take one path: `FromJson` gives each to `ValueOfJson`, which makes
 * it a text for `ValueOfText` to convert to the domain's field type. Reading is lenient and turns
 * what it cannot convert into null; `Check`, which `FromJson` does not call, is what refuses it.
 * The functions at the end serve texts and field types in general.
 */
#include "host/data/rules/attribute_domain.h"

#include <pwd.h>
#include <unistd.h>

#include "host/data/rules/json_value.h"
#include "platform/error.h"
#include "platform/first_texts.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

// A number goes through its JSON text, so 5 and "5" give the same value. A missing, null or
// unfitting one gives null, which means no limit for an end of a range, while `Check` refuses it
// as a code.
Variant ValueOfJson(const JsonValue* json, FieldType type) {
    if (!json || json->is_null())
        return {};
    const String text = json->is_string() ? json->get<String>() : json->dump();
    return ValueOfText(text, type).value_or(Variant());
}

String Shown(const Variant& value) {
    return value.IsNull() ? "null" : value.ToText();
}

}  // namespace

// Walks the codes from the first. The pointer is into `codes` and is good until they change.
const CodedValue* AttributeDomain::FindCode(const Variant& value) const {
    const auto found = std::ranges::find(codes, value, &CodedValue::code);
    return found == codes.end() ? nullptr : &*found;
}

bool AttributeDomain::SameRule(const AttributeDomain& other) const {
    if (!EqualsNoCase(name, other.name))
        return false;
    // Compares a copy that was given this domain's name and owner: an owner that differs, or a
    // name in other case, then does not count, while whatever else the equality of domains covers
    // still does.
    AttributeDomain owned = other;
    owned.name = name;
    owned.owner = owner;
    // Where a store keeps no field type for a domain, the type was taken from its values: of whole numbers, it is the
    // rule of the same values for any type of whole numbers.
    const bool unstated = !unstatedType.why.empty() || !other.unstatedType.why.empty();
    // With the type unstated on either side, the same codes as Short here and as Long there are
    // one rule. If both sides state theirs, the types must agree.
    if (unstated && IsIntegerType(fieldType) && IsIntegerType(other.fieldType))
        owned.fieldType = fieldType;
    return owned == *this;
}

bool AttributeDomain::Admits(const Variant& value) const {
    if (value.IsNull())
        return true;
    if (type == DomainType::CodedValue)
        return FindCode(value) != nullptr;
    // Both ends belong to the range, and a null end is open: 0 to 10 admits 0 and 10 but not 11,
    // and 0 to null admits 11 too.
    return (minValue.IsNull() || Compare(minValue, value) <= 0) && (maxValue.IsNull() || Compare(value, maxValue) <= 0);
}

void AttributeDomain::Check() const {
    if (!CanHaveDomain(fieldType))
        throw Error(Format("A domain cannot serve fields of the type {}.", GetFieldType(fieldType)), E_INVALIDARG);
    if (type == DomainType::Range && fieldType == FieldType::Text)
        throw Error(Format("The domain {} cannot be a range of texts. Make it a coded-value domain.", name),
                    E_INVALIDARG);
    const auto checkValue = [&](const Variant& value) {
        // The value must come out of the conversion unchanged: 2.5 in a domain of whole numbers is
        // refused whether it fails to convert or is rounded. Null is refused as well, so the ends
        // of a range are passed here only when they are set.
        Variant converted = value;
        if (value.IsNull() || !Field{.type = fieldType}.Convert(converted) || converted != value)
            throw Error(msg::DomainValueNotOfType(Shown(value), ValueTypeName(fieldType)), E_INVALIDARG);
    };
    // Codes of one type are equal when their texts are; those that are texts are seen as they stand, and the texts of
    // the others are written where there are any.
    StringArray written(
        std::ranges::all_of(codes, [](const CodedValue& code) { return code.code.IsText(); }) ? 0 : codes.size());
    // Gives views, not copies, so neither `codes` nor `written` may change size while `seen` is in
    // use.
    const auto textOf = [&](size_t i) {
        return codes[i].code.IsText() ? StringView(codes[i].code.Text()) : StringView(written[i]);
    };
    FirstTexts seen(codes.size(), textOf);
    constexpr size_t c_ahead = 16;
    for (size_t i = 0; i < codes.size(); ++i) {
        // Only codes that are texts can be named ahead of their turn; the others have no text in
        // `written` until the loop reaches them.
        if (i + c_ahead < codes.size() && codes[i + c_ahead].code.IsText())
            seen.Prefetch(codes[i + c_ahead].code.Text());
        checkValue(codes[i].code);
        // Must be done before `Add`, which is given this text through `textOf`.
        if (!codes[i].code.IsText())
            written[i] = codes[i].code.ToText();
        // `Add` gives the position of the first equal text: for the codes 1, 2, 1, the third gives
        // 0 instead of 2 and is refused.
        if (seen.Add(textOf(i), i) != i)
            throw Error(msg::DuplicateCode(textOf(i)), E_INVALIDARG);
    }
    if (!minValue.IsNull())
        checkValue(minValue);
    if (!maxValue.IsNull())
        checkValue(maxValue);
    // Equal ends pass, so a range may admit a single value.
    if (!minValue.IsNull() && !maxValue.IsNull() && Compare(maxValue, minValue) < 0)
        throw Error(Format("The range of the domain {} ends at {}, before it starts at {}.", name, Shown(maxValue),
                           Shown(minValue)),
                    E_INVALIDARG);
}

String AttributeDomain::ToJson() const {
    JsonValue json = {{"name", name},
                      {"description", description},
                      {"owner", owner},
                      {"type", type == DomainType::Range ? "range" : "codedValue"},
                      {"fieldType", GetFieldType(fieldType)},
                      {"splitPolicy", static_cast<int>(splitPolicy)},
                      {"mergePolicy", static_cast<int>(mergePolicy)}};
    // Writes either the codes or the ends, according to the type. `FromJson` looks for both and
    // finds the absent ones empty or null.
    if (type == DomainType::CodedValue) {
        json["codes"] = JsonValue::array();
        for (const CodedValue& code : codes)
            json["codes"].push_back({{"code", JsonOf(code.code)}, {"name", code.name}});
    } else {
        json["minValue"] = JsonOf(minValue);
        json["maxValue"] = JsonOf(maxValue);
    }
    return json.dump();
}

AttributeDomain AttributeDomain::FromJson(StringView text, StringView knownAs) {
    // Declared outside the `try` so that the error can name the domain: by `knownAs` until the
    // JSON's own name has been read, and as "a domain" if both are empty.
    String name(knownAs);
    try {
        const JsonValue json = ParseJson(text);
        const JsonMembers members(json);
        name = members.Text("name", name);
        // What is missing or unknown takes a fallback rather than failing: a type other than
        // "range" makes a coded-value domain, an unknown field type a SmallInteger one. Policies
        // are held to 1 to 3, so 0 becomes 1, 9 becomes 3, and a missing one is 3.
        AttributeDomain domain{
            .name = name,
            .description = members.Text("description", ""),
            .owner = members.Text("owner", ""),
            .type = members.Text("type", "") == "range" ? DomainType::Range : DomainType::CodedValue,
            .fieldType = MapFieldType(members.Text("fieldType", "")).value_or(FieldType::SmallInteger),
            .splitPolicy = static_cast<SplitPolicy>(std::clamp(members.Integer("splitPolicy", 3), 1, 3)),
            .mergePolicy = static_cast<MergePolicy>(std::clamp(members.Integer("mergePolicy", 3), 1, 3)),
        };
        // Needs the field type set above, as it decides what each code is converted to; the same
        // goes for the two ends.
        for (const JsonMembers& code : members.Objects("codes"))
            domain.codes.push_back({ValueOfJson(code.Find("code"), domain.fieldType), code.Text("name", "")});
        domain.minValue = ValueOfJson(members.Find("minValue"), domain.fieldType);
        domain.maxValue = ValueOfJson(members.Find("maxValue"), domain.fieldType);
        return domain;
    } catch (const Error& error) {
        throw Error(Format("The description of {} cannot be read: {}.",
                           name.empty() ? String("a domain") : Format("the domain {}", name), error.what()),
                    E_INVALIDARG);
    }
}

// Rests on the order of the enumerators: all up to `Date` qualify, so a type inserted before it
// would as well.
bool CanHaveDomain(FieldType type) {
    return static_cast<int>(type) <= static_cast<int>(FieldType::Date);
}

std::optional<Variant> ValueOfText(StringView text, FieldType type) {
    // Spaces belong to a text but not to other values: " 12 " is 12 for an Integer field and stays
    // four characters for a Text one. Likewise, an empty text is a value for Text and none for the
    // other types.
    Variant value{String(type == FieldType::Text ? text : Trim(text))};
    if (!CanHaveDomain(type) || (type != FieldType::Text && value.Text().empty()) ||
        !Field{.type = type}.Convert(value))
        return std::nullopt;
    return value;
}

// The name of the effective user, or the number of the user where the system has no account for
// it. The name is copied at once, since a later `getpwuid` may overwrite what this one returned.
String CurrentLogin() {
    const passwd* account = getpwuid(geteuid());
    return account ? String(account->pw_name) : std::to_string(geteuid());
}

StringView ValueTypeName(FieldType type) {
    switch (type) {
        case FieldType::SmallInteger: return "Short";
        case FieldType::Integer: return "Long";
        case FieldType::Single: return "Float";
        case FieldType::Double: return "Double";
        case FieldType::Text: return "Text";
        case FieldType::Date: return "Date";
        default: return "";
    }
}

// A phrase to go into a message; types without one of their own, not just Text, are called a text.
StringView ValueOfTypeText(FieldType type) {
    switch (type) {
        case FieldType::SmallInteger: return "a whole number of 16 bits";
        case FieldType::Integer: return "a whole number of 32 bits";
        case FieldType::Single:
        case FieldType::Double: return "a number";
        case FieldType::Date: return "a date such as 2024-05-31";
        default: return "a text";
    }
}

}  // namespace kessaline
