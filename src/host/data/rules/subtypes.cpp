/*
 * Turns a table's subtypes into JSON text and back, and keeps lookups and additions by code
 * consistent. Adding goes through the lookup first, so a taken code is refused before the list
 * changes. Reading builds a fresh value and throws at the first default it refuses, so a caller
 * never gets a half-read result.
 */
#include "host/data/rules/subtypes.h"

#include "host/data/rules/attribute_domain.h"
#include "host/data/rules/json_value.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// The value of a member, none where there is no member.
Variant ValueOf(const JsonValue* json) {
    if (!json)
        return {};
    // Integers are tested first because `is_number` holds for them too: 3 would otherwise come
    // back as the double 3.0.
    if (json->is_number_integer())
        return json->get<int64_t>();
    if (json->is_number())
        return json->get<double>();
    return json->is_string() ? Variant(json->get<String>()) : Variant();
}

}  // namespace

const Subtype* Subtypes::Find(int64_t code) const {
    // The pointer returned goes into the vector, so a later `Add` may leave it dangling.
    const auto found = std::ranges::find(subtypes, code, &Subtype::code);
    return found == subtypes.end() ? nullptr : &*found;
}

void Subtypes::Add(Subtype subtype) {
    if (Find(subtype.code))
        throw Error(msg::NotInDomain(subtype.code, "the subtype codes that are free"), E_INVALIDARG);
    // The binary search relies on the list being in code order already: with codes 1 and 5, a 3
    // goes in before the 5.
    const auto place = std::ranges::upper_bound(subtypes, subtype.code, {}, &Subtype::code);
    subtypes.insert(place, std::move(subtype));
}

String Subtypes::ToJson() const {
    // A default code alone is not written.
    if (!HasField() && subtypes.empty())
        return {};
    JsonValue json = {{"field", field}, {"defaultCode", defaultCode}, {"subtypes", JsonValue::array()}};
    for (const Subtype& subtype : subtypes) {
        // Made an object explicitly, so that a subtype without fields is written as {} and not as
        // null.
        JsonValue fields = JsonValue::object();
        for (const auto& [name, own] : subtype.fields)
            fields[name] = {{"domain", own.domain}, {"default", JsonOf(own.defaultValue)}};
        json["subtypes"].push_back({{"code", subtype.code}, {"name", subtype.name}, {"fields", fields}});
    }
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw.
    return json.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

Subtypes Subtypes::FromJson(StringView text, const Fields* tableFields) {
    if (Trim(text).empty())
        return {};
    const JsonValue json = ParseJson(text);
    const JsonMembers members(json);
    Subtypes read{.field = members.Text("field", ""), .defaultCode = members.Integer("defaultCode", 0)};
    const std::vector<JsonMembers> subtypes = members.Objects("subtypes");
    for (size_t i = 0; i < subtypes.size(); ++i) {
        Subtype kind{.code = subtypes[i].Integer("code", 0), .name = subtypes[i].Text("name", "")};
        // The fields that the subtype gives a domain or a default of its own, by their names.
        if (const JsonValue* fields = subtypes[i].Find("fields")) {
            // Names the place in errors, such as subtypes[2].fields.Width for the third subtype.
            const String path = Format("subtypes[{}].fields", i);
            const JsonMembers byName(*fields, path);
            for (const auto& [name, value] : fields->items()) {
                const JsonMembers own(value, Format("{}.{}", path, name));
                const JsonValue* given = own.Find("default");
                Variant read = ValueOf(given);
                // A missing or null default is accepted as none, but true or an array is refused.
                if (given && !given->is_null() && read.IsNull())
                    own.Refuse("default", *given, "a number or a text");
                const std::optional<int> field = tableFields ? tableFields->Find(name) : std::nullopt;
                // Without table fields, or for a name not among them, the type falls back to text.
                // A value that isn't null implies a member, so `given` can be dereferenced.
                if (const FieldType type = field ? (*tableFields)[*field].type : FieldType::Text;
                    !read.IsNull() && CanHaveDomain(type) && !ValueOfText(read.ToText(), type))
                    own.Refuse("default", *given, ValueOfTypeText(type));
                kind.fields[name] = {own.Text("domain", ""), std::move(read)};
            }
        }
        read.subtypes.push_back(std::move(kind));
    }
    return read;
}

}  // namespace kessaline
