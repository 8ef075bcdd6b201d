/*
 * Turns the definition of a topology or geometric network into one line of JSON and back. Text and
 * Parse must agree on the five keys, since Parse requires all of them.
 */
#include <nlohmann/json.hpp>

#include "host/data/workspace.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

using Json = nlohmann::ordered_json;

// Gives null for any other name, which Parse turns into an error.
const DatasetKind* CompositeKindNamed(StringView name) {
    for (const DatasetKind* kind : {&DatasetKind::Topology, &DatasetKind::GeometricNetwork}) {
        if (kind->name == name)
            return kind;
    }
    return nullptr;
}

}  // namespace

String CompositeDefinition::Text() const {
    const Json json = {{"kind", String(kind->name)},
                       {"group", group},
                       {"tables", tables},
                       {"members", members},
                       {"body", Json::parse(body.empty() ? "{}" : body)}};
    // Invalid UTF-8 is replaced, where the default handler would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

CompositeDefinition CompositeDefinition::Parse(StringView text) {
    try {
        const Json json = Json::parse(text);
        // A missing key or a wrong type throws a Json exception, which is reported below with its
        // cause.
        CompositeDefinition definition{.kind = CompositeKindNamed(json.at("kind").get<String>()),
                                       .group = json.at("group").get<String>(),
                                       .tables = json.at("tables").get<StringArray>(),
                                       .members = json.at("members").get<StringArray>(),
                                       .body = json.at("body").dump()};
        if (!definition.kind)
            throw Error("The definition is of no known kind.");
        return definition;
    } catch (const Json::exception& error) {
        throw Error(Format("The definition of a topology or network cannot be read: {}", CauseText(error)));
    }
}

}  // namespace kessaline
