#include "host/data/rules/subtypes.h"

#include "host/data/rules/json_value.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

Variant ValueOf(const JsonValue& json) {
    if (json.is_number_integer())
        return json.get<int64_t>();
    if (json.is_number())
        return json.get<double>();
    return json.is_string() ? Variant(json.get<String>()) : Variant();
}

}  // namespace

const Subtype* Subtypes::Find(int64_t code) const {
    const auto found = std::ranges::find(subtypes, code, &Subtype::code);
    return found == subtypes.end() ? nullptr : &*found;
}

void Subtypes::Add(Subtype subtype) {
    if (Find(subtype.code))
        throw Error(msg::NotInDomain(subtype.code, "the subtype codes that are free"), E_INVALIDARG);
    const auto place = std::ranges::upper_bound(subtypes, subtype.code, {}, &Subtype::code);
    subtypes.insert(place, std::move(subtype));
}

String Subtypes::ToJson() const {
    if (!HasField() && subtypes.empty())
        return {};
    JsonValue json = {{"field", field}, {"defaultCode", defaultCode}, {"subtypes", JsonValue::array()}};
    for (const Subtype& subtype : subtypes) {
        JsonValue fields = JsonValue::object();
        for (const auto& [name, own] : subtype.fields)
            fields[name] = {{"domain", own.domain}, {"default", JsonOf(own.defaultValue)}};
        json["subtypes"].push_back({{"code", subtype.code}, {"name", subtype.name}, {"fields", fields}});
    }
    return json.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

Subtypes Subtypes::FromJson(StringView text) {
    const JsonValue json = JsonValue::parse(text, nullptr, false);
    if (!json.is_object())
        return {};
    try {
        Subtypes read{.field = json.value("field", ""), .defaultCode = IntegerIn(json, "defaultCode", 0)};
        const JsonValue subtypes = json.value("subtypes", JsonValue::array());
        for (const JsonValue& subtype : subtypes) {
            Subtype kind{.code = IntegerIn(subtype, "code", 0), .name = subtype.value("name", "")};
            const JsonValue fields = subtype.value("fields", JsonValue::object());
            for (const auto& [name, own] : fields.items())
                kind.fields[name] = {own.value("domain", ""), ValueOf(own.value("default", JsonValue()))};
            read.subtypes.push_back(std::move(kind));
        }
        return read;
    } catch (const JsonValue::exception&) {
        return {};
    }
}

}  // namespace kessaline
