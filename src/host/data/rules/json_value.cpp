/*
 * Reads JSON definitions so that an error names the member by its path, what it holds and what
 * belongs there. ParseJson makes the document, a JsonMembers wraps an object in it, and the typed
 * reads look a member up with Find and hand a wrong kind to Refuse. Errors are thrown as
 * E_INVALIDARG.
 */
#include "host/data/rules/json_value.h"

#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

/// What a value is, as a member that holds it is said to hold it: "a text", "null".
String KindOf(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::null: return "null";
        case JsonValue::value_t::object: return "an object";
        case JsonValue::value_t::array: return "a list";
        case JsonValue::value_t::string: {
            constexpr size_t c_longest = 40;
            const String text = value.get<String>();
            // Dumping the text as JSON adds the quotes and escapes line breaks. The cut at 40 may
            // split a character of several bytes, which the replace handler turns into a
            // replacement character instead of throwing.
            return Format("the text {}", JsonValue(text.size() > c_longest ? text.substr(0, c_longest) + "..." : text)
                                             .dump(-1, ' ', false, JsonValue::error_handler_t::replace));
        }
        case JsonValue::value_t::boolean: return Format("the value {}", value.dump());
        case JsonValue::value_t::number_float: return Format("the number {}", value.dump());
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_unsigned: return Format("the whole number {}", value.dump());
        default: return "something that is no value";
    }
}

}  // namespace

JsonValue ParseJson(StringView text) {
    try {
        return JsonValue::parse(text);
    } catch (const JsonValue::exception& error) {
        throw Error(CauseText(error), E_INVALIDARG);
    }
}

// Keeps a reference, not a copy: the document must outlive this object and stay unchanged. An
// empty path marks the top of the document.
JsonMembers::JsonMembers(const JsonValue& object, String path) : m_object(object), m_path(std::move(path)) {
    if (!object.is_object()) {
        throw Error(m_path.empty()
                        ? Format("it holds {} where an object in braces belongs", KindOf(object))
                        : Format("the member {} holds {} where an object in braces belongs", m_path, KindOf(object)),
                    E_INVALIDARG);
    }
}

const JsonValue* JsonMembers::Find(const char* key) const {
    const auto found = m_object.find(key);
    return found == m_object.end() ? nullptr : &*found;
}

String JsonMembers::Text(const char* key) const {
    const JsonValue* member = Find(key);
    if (!member)
        throw Error(Format("the member {} is missing", PathOf(key)), E_INVALIDARG);
    if (!member->is_string())
        Refuse(key, *member, "a text in double quotes");
    return member->get<String>();
}

// The default stands in for a missing member only; one that is there but holds null is refused.
String JsonMembers::Text(const char* key, StringView otherwise) const {
    return Find(key) ? Text(key) : String(otherwise);
}

int JsonMembers::Integer(const char* key, int otherwise) const {
    const JsonValue* member = Find(key);
    if (!member)
        return otherwise;
    // The unsigned case comes first because is_number_integer is true for it too:
    // 18446744073709551615 read as int64_t would become -1 and pass. So 3000000000 is refused as
    // above INT_MAX, and 2.0 because it is stored as a float.
    const bool fits = member->is_number_unsigned() ? member->get<uint64_t>() <= INT_MAX
                      : member->is_number_integer()
                          ? member->get<int64_t>() >= INT_MIN && member->get<int64_t>() <= INT_MAX
                          : false;
    if (!fits)
        Refuse(key, *member, "a whole number of 32 bits");
    return member->get<int>();
}

bool JsonMembers::Boolean(const char* key, bool otherwise) const {
    const JsonValue* member = Find(key);
    if (!member)
        return otherwise;
    if (!member->is_boolean())
        Refuse(key, *member, "true or false");
    return member->get<bool>();
}

std::vector<JsonMembers> JsonMembers::Objects(const char* key) const {
    const JsonValue* member = Find(key);
    if (!member)
        return {};
    if (!member->is_array())
        Refuse(key, *member, "a list in brackets");
    std::vector<JsonMembers> objects;
    objects.reserve(member->size());
    // An element that is no object makes the constructor throw with its index in the path, such as
    // "codes[1]". The results refer into the list rather than copying it.
    for (size_t i = 0; i < member->size(); ++i)
        objects.emplace_back((*member)[i], Format("{}[{}]", PathOf(key), i));
    return objects;
}

String JsonMembers::PathOf(StringView key) const {
    // Paths grow by one step per level: "code" read within "codes[2]" is shown as "codes[2].code".
    return m_path.empty() ? String(key) : Format("{}.{}", m_path, key);
}

void JsonMembers::Refuse(StringView key, const JsonValue& value, StringView belongs) const {
    // Gives, for example, "the member codes[2].code holds null where a whole number of 16 bits
    // belongs".
    throw Error(Format("the member {} holds {} where {} belongs", PathOf(key), KindOf(value), belongs), E_INVALIDARG);
}

}  // namespace kessaline
