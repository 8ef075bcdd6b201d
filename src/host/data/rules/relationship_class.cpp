/*
 * Turns the definition of a relationship class into JSON and back, and works out the schema of the
 * table that a class with pairs of keys needs. FromJson is strict and throws on a definition it
 * cannot read; Unreadable then salvages the ends from the same text, going from sure evidence to
 * weaker: named members, labels, the class's name, any other text. Each later step fills only an
 * end that is still empty, so their order decides the result. Nothing here touches a workspace;
 * the caller's isTable answers for it.
 */
#include "host/data/rules/relationship_class.h"

#include <regex>

#include "host/data/rules/json_value.h"
#include "host/data/table_notes.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// The type of a field that holds the values of a primary key.
Field KeyHolding(const Field& key, const String& name) {
    // Only a text key passes on its length; every other type gets 0. An object ID or Global ID is
    // held as a plain Integer or Guid, because the holder repeats values of another table's rows
    // and doesn't identify its own.
    Field holder{.name = name, .type = key.type, .length = key.type == FieldType::Text ? key.length : 0};
    if (key.type == FieldType::Oid)
        holder.type = FieldType::Integer;
    else if (key.type == FieldType::GlobalId)
        holder.type = FieldType::Guid;
    return holder;
}

}  // namespace

TableSchema RelationshipClass::TableSchemaFor(const Field& originKey, const Field& destinationKey) const {
    TableSchema schema;
    schema.fields.push_back({.name = String(c_relationshipTableOid), .type = FieldType::Oid, .nullable = false});
    // Neither key is compared with the id field here: AddClass refuses a foreign key named
    // OBJECTID before it asks for this schema.
    schema.fields.push_back(KeyHolding(originKey, originForeignKey));
    schema.fields.push_back(KeyHolding(destinationKey, destinationForeignKey));
    for (const Field& field : attributeFields) {
        // The check runs against the fields added so far, so an attribute named like the id field,
        // a key or an earlier attribute is dropped and the first one stays.
        if (field.IsAttribute() && !schema.fields.Contains(field.name))
            schema.fields.push_back(field);
    }
    return schema;
}

String RelationshipClass::Qualified(StringView table) const {
    // With the schema "gis", "parcels" becomes "gis.parcels", while "hr.parcels" or a path with a
    // slash is already qualified and stays as it is.
    if (schema.empty() || table.find_first_of("./") != StringView::npos)
        return String(table);
    return schema + '.' + String(table);
}

String RelationshipClass::ToJson() const {
    // The enums are stored as their numbers, so renumbering them would change the meaning of
    // stored classes. The name and the unreadable cause are left out.
    JsonValue json = {
        {"origin", origin},
        {"destination", destination},
        {"forwardLabel", forwardLabel},
        {"backwardLabel", backwardLabel},
        {"cardinality", static_cast<int>(cardinality)},
        {"notification", static_cast<int>(notification)},
        {"composite", composite},
        {"attributed", attributed},
        {"originPrimaryKey", originPrimaryKey},
        {"originForeignKey", originForeignKey},
        {"destinationPrimaryKey", destinationPrimaryKey},
        {"destinationForeignKey", destinationForeignKey},
        {"attributeFields", TableNotes{.fields = attributeFields}.Text()},
        {"isAttachment", isAttachment},
    };
    // Group and schema are written only when set; FromJson reads a missing one as empty, so both
    // forms come back the same.
    if (!group.empty())
        json["group"] = group;
    if (!schema.empty())
        json["schema"] = schema;
    // Bytes that are not valid UTF-8 are replaced instead of making the dump throw.
    return json.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

RelationshipClass RelationshipClass::FromJson(StringView text, StringView name) {
    try {
        const JsonValue json = ParseJson(text);
        const JsonMembers members(json);
        const int cardinality = members.Integer("cardinality", 1), notification = members.Integer("notification", 1);
        // Origin and destination are the only members asked for without a default. A number
        // outside its enum falls back to the plainest case: a cardinality of 7 becomes OneToOne, a
        // notification of 0 None. The name stays empty for the caller to set.
        return {
            .group = members.Text("group", ""),
            .origin = members.Text("origin"),
            .destination = members.Text("destination"),
            .schema = members.Text("schema", ""),
            .forwardLabel = members.Text("forwardLabel", ""),
            .backwardLabel = members.Text("backwardLabel", ""),
            .cardinality = cardinality >= 1 && cardinality <= 3 ? Cardinality(cardinality) : Cardinality::OneToOne,
            .notification = notification >= 1 && notification <= 4 ? Notification(notification) : Notification::None,
            .composite = members.Boolean("composite", false),
            .attributed = members.Boolean("attributed", false),
            .originPrimaryKey = members.Text("originPrimaryKey", ""),
            .originForeignKey = members.Text("originForeignKey", ""),
            .destinationPrimaryKey = members.Text("destinationPrimaryKey", ""),
            .destinationForeignKey = members.Text("destinationForeignKey", ""),
            .attributeFields = TableNotes::Parse(members.Text("attributeFields", "")).fields,
            .isAttachment = members.Boolean("isAttachment", false)};
    } catch (const Error& error) {
        throw Error(Format("The definition of {} cannot be read: {}.",
                           name.empty() ? String("a relationship class") : Format("the relationship class {}", name),
                           error.what()),
                    E_INVALIDARG);
    }
}

namespace {

/// The texts that a value of JSON holds, in their order.
void TextsWithin(const JsonValue& value, StringArray& texts) {
    if (value.is_string())
        texts.push_back(value.get<String>());
    else if (value.is_structured()) {
        // Iterating an object yields its values, not its member names, so names never count as
        // texts.
        for (const JsonValue& member : value)
            TextsWithin(member, texts);
    }
}

/// The texts that a definition holds as values, in their order: of its JSON where it can be read as JSON, else every
/// text in double quotes that is not a member's name.
StringArray TextsWithin(const JsonValue& json, StringView text) {
    StringArray texts;
    if (!json.is_discarded()) {
        TextsWithin(json, texts);
        return texts;
    }
    // The second group matches a colon after the closing quote, which marks a member's name: of
    // "origin": "parcels" only parcels is kept.
    const std::regex quoted(R"re("([^"\\]*)"(\s*:)?)re");
    for (auto match = std::cregex_iterator(text.data(), text.data() + text.size(), quoted);
         match != std::cregex_iterator(); ++match) {
        if (!(*match)[2].matched)
            texts.push_back((*match)[1].str());
    }
    return texts;
}

}  // namespace

RelationshipClass RelationshipClass::Unreadable(StringView text, StringView name, StringView cause,
                                                const std::function<bool(const String&)>& isTable) {
    RelationshipClass read{.name = String(name), .unreadable = String(cause)};
    // Parsing without exceptions gives a discarded value for broken text, which the steps below
    // test for.
    const JsonValue json = JsonValue::parse(text, nullptr, false);
    String forwardLabel, backwardLabel;
    for (const auto& [key, end] : {std::pair("origin", &read.origin),
                                   {"destination", &read.destination},
                                   {"schema", &read.schema},
                                   {"group", &read.group},
                                   {"forwardLabel", &forwardLabel},
                                   {"backwardLabel", &backwardLabel}}) {
        if (json.is_object()) {
            // A member of another type than text leaves its end empty for the later steps.
            if (const auto member = json.find(key); member != json.end() && member->is_string())
                *end = member->get<String>();
            continue;
        }
        // A text broken elsewhere may still name its tables.
        std::cmatch match;
        // The closing quote is required, so a text cut off at "destination": "own leaves the
        // destination empty instead of taking half a name.
        const std::regex named(Format("\"{}\"\\s*:\\s*\"([^\"\\\\]*)\"", key));
        if (std::regex_search(text.data(), text.data() + text.size(), match, named))
            *end = match[1].str();
    }
    // Without isTable no guess can be checked against the store, so only what the text names
    // outright is returned.
    if (!isTable)
        return read;
    // An end that the text names no more may still be named where the class was given the defaults: the label of the
    // other end's side, and the name "origin_destination", taken where one way alone of splitting it names tables.
    const auto take = [&](String& end, const String& table) {
        if (end.empty() && !table.empty() && isTable(table))
            end = table;
    };
    take(read.origin, backwardLabel);
    take(read.destination, forwardLabel);
    // An end still unknown must be a table in the store; a known one must equal its half of the
    // name, which narrows the splits.
    const auto fits = [&](const String& end, const String& table) {
        return end.empty() ? !table.empty() && isTable(table) : EqualsNoCase(end, table);
    };
    std::vector<std::pair<String, String>> splits;
    // Every underscore is tried, since table names may hold some: "city_parcels_owners" splits
    // into "city" and "parcels_owners", or "city_parcels" and "owners". If both pairs fit, neither
    // is taken.
    for (size_t at = name.find('_'); at != StringView::npos && (read.origin.empty() || read.destination.empty());
         at = name.find('_', at + 1)) {
        const String origin(name.substr(0, at)), destination(name.substr(at + 1));
        if (fits(read.origin, origin) && fits(read.destination, destination))
            splits.emplace_back(origin, destination);
    }
    if (splits.size() == 1) {
        take(read.origin, splits[0].first);
        take(read.destination, splits[0].second);
    }
    // Nor is a table known not to be an end while any other text of the class still names it, in whatever member.
    for (const String& named : TextsWithin(json, text)) {
        if (!read.origin.empty() && !read.destination.empty())
            break;
        // Texts already accounted for are skipped, so that one table does not become both ends. An
        // end still empty also makes empty texts skip.
        if (EqualsNoCase(named, read.origin) || EqualsNoCase(named, read.destination) || EqualsNoCase(named, name) ||
            EqualsNoCase(named, read.group) || EqualsNoCase(named, read.schema))
            continue;
        // The origin is filled first, so when both ends are missing the order of the texts decides
        // which table becomes which.
        take(read.origin.empty() ? read.origin : read.destination, named);
    }
    return read;
}

// Reads the words, in any case, whereas stored definitions hold the numbers 1 to 3.
Cardinality ParseRelationshipCardinality(StringView text) {
    if (EqualsNoCase(text, "ONE_TO_MANY"))
        return Cardinality::OneToMany;
    return EqualsNoCase(text, "MANY_TO_MANY") ? Cardinality::ManyToMany : Cardinality::OneToOne;
}

Notification ParseRelationshipNotification(StringView text) {
    if (EqualsNoCase(text, "FORWARD"))
        return Notification::Forward;
    if (EqualsNoCase(text, "BACKWARD"))
        return Notification::Backward;
    // "NONE" is not tested for: it ends here with every unknown text, without an error.
    return EqualsNoCase(text, "BOTH") ? Notification::Both : Notification::None;
}

}  // namespace kessaline
