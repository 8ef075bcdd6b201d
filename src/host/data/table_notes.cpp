#include "host/data/table_notes.h"

#include <nlohmann/json.hpp>

namespace kessaline {
namespace {

using Json = nlohmann::ordered_json;

Json ToJson(const Field& field) {
    Json json = {{"name", field.name}, {"type", GetFieldType(field.type)}};
    const auto note = [&]<class Value>(const char* key, Value Field::*member) {
        if (field.*member != Field().*member)
            json[key] = field.*member;
    };
    note("length", &Field::length);
    note("precision", &Field::precision);
    note("scale", &Field::scale);
    note("alias", &Field::alias);
    note("nullable", &Field::nullable);
    note("required", &Field::required);
    note("editable", &Field::editable);
    note("domain", &Field::domain);
    note("managed", &Field::managed);
    note("rasterSystem", &Field::rasterSystem);
    if (!field.defaultValue.IsNull() && field.type != FieldType::Blob)
        json["default"] = field.defaultValue.ToText();
    return json;
}

Field FieldOf(const Json& json) {
    Field field{.name = json.at("name"),
                .type = MapFieldType(json.at("type").get<String>()).value_or(FieldType::Text),
                .length = json.value("length", 0),
                .precision = json.value("precision", 0),
                .scale = json.value("scale", 0),
                .alias = json.value("alias", ""),
                .nullable = json.value("nullable", true),
                .required = json.value("required", false),
                .editable = json.value("editable", true),
                .domain = json.value("domain", ""),
                .managed = json.value("managed", true),
                .rasterSystem = json.value("rasterSystem", "")};
    if (Variant value = json.value("default", ""); json.contains("default") && field.Convert(value))
        field.defaultValue = std::move(value);
    return field;
}

}  // namespace

TableNotes TableNotes::Parse(StringView text) {
    if (text.empty())
        return {};
    try {
        const Json json = Json::parse(text).at("kessaline");
        TableNotes notes{.storedSystem = json.value("storedSystem", ""), .registered = json.value("registered", false)};
        for (const Json& field : json.at("fields"))
            notes.fields.push_back(FieldOf(field));
        if (json.contains("reference"))
            notes.reference = SpatialReference::Parse(json["reference"].get<String>());
        if (json.contains("subtypes"))
            notes.subtypes = Subtypes::FromJson(json["subtypes"].dump());
        if (json.contains("tracking"))
            notes.tracking = EditorTracking::FromJson(json["tracking"].dump());
        if (json.contains("featureType") && json["featureType"].is_number_integer())
            notes.featureType = FeatureTypeOf(json["featureType"].get<int>());
        if (json.contains("annotation"))
            notes.annotation = json["annotation"].dump();
        // Sizes that are not numbers are none.
        for (size_t level = 0; json.contains("spatialGrid") && json["spatialGrid"].is_array() &&
                               level < std::min(json["spatialGrid"].size(), notes.spatialGrid.size());
             ++level) {
            if (const Json& size = json["spatialGrid"][level]; size.is_number())
                notes.spatialGrid[level] = size.get<double>();
        }
        if (json.contains("composite")) {
            notes.compositeName = json["composite"].at("name").get<String>();
            notes.composite = json["composite"].at("definition").dump();
        }
        return notes;
    } catch (const Json::exception&) {
        return {};
    }
}

String TableNotes::Text() const {
    Json json = {{"fields", Json::array()}};
    for (const Field& field : fields)
        json["fields"].push_back(ToJson(field));
    if (registered)
        json["registered"] = true;
    if (reference) {
        json["reference"] = reference->Text();
        json["storedSystem"] = storedSystem;
    }
    if (subtypes.HasField())
        json["subtypes"] = Json::parse(subtypes.ToJson());
    if (tracking.IsEnabled())
        json["tracking"] = Json::parse(tracking.ToJson());
    if (featureType != FeatureType::Simple)
        json["featureType"] = static_cast<int>(featureType);
    if (!annotation.empty())
        json["annotation"] = Json::parse(annotation);
    if (spatialGrid != SpatialGrid{})
        json["spatialGrid"] = spatialGrid;
    if (!composite.empty())
        json["composite"] = {{"name", compositeName}, {"definition", Json::parse(composite)}};
    return Json{{"kessaline", json}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Field* TableNotes::Of(StringView name) const {
    const std::optional<int> position = fields.Find(name);
    return position ? &fields[*position] : nullptr;
}

std::optional<SpatialReference> TableNotes::ReferenceFor(StringView systemNow) const {
    return storedSystem == systemNow ? reference : std::nullopt;
}

}  // namespace kessaline
