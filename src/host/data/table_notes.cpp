/*
 * Turns a table's notes into JSON text and back, all under one member that marks the text as ours.
 * Writing leaves out most values that equal their defaults, and reading puts those defaults back,
 * so the two directions must change together. Subtypes, editor tracking, annotation and the
 * composite definition pass through as nested JSON, the first two read by parsers of their own.
 * The lookups at the end serve a caller that holds the notes against the table as it is now.
 */
#include "host/data/table_notes.h"

#include <nlohmann/json.hpp>

#include "host/data/rules/json_value.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using Json = JsonValue;

Json ToJson(const Field& field) {
    Json json = {{"name", field.name}, {"type", GetFieldType(field.type)}};
    // Writes a member only where it differs from that of a fresh `Field`, which keeps the text
    // short. A member added here needs its counterpart in `FieldOf`, or it is lost on reading.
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
    // The default is kept as text whatever the field's type, and `FieldOf` converts it back. Blob
    // defaults are not noted.
    if (!field.defaultValue.IsNull() && field.type != FieldType::Blob)
        json["default"] = field.defaultValue.ToText();
    return json;
}

Field FieldOf(const JsonMembers& json) {
    // The fallbacks must equal the initial values of `Field`, since `ToJson` omits a member that
    // has its initial value. A type name that is not recognised reads as text.
    Field field{.name = json.Text("name"),
                .type = MapFieldType(json.Text("type")).value_or(FieldType::Text),
                .length = json.Integer("length", 0),
                .precision = json.Integer("precision", 0),
                .scale = json.Integer("scale", 0),
                .alias = json.Text("alias", ""),
                .nullable = json.Boolean("nullable", true),
                .required = json.Boolean("required", false),
                .editable = json.Boolean("editable", true),
                .domain = json.Text("domain", ""),
                .managed = json.Boolean("managed", true),
                .rasterSystem = json.Text("rasterSystem", "")};
    // Looks for the member itself, because an absent default and an empty text would otherwise
    // look the same. A text that does not convert to the field's type leaves the field without a
    // default.
    if (Variant value = json.Text("default", ""); json.Find("default") && field.Convert(value))
        field.defaultValue = std::move(value);
    return field;
}

/// A part of the notes that a reader of its own reads, named in what it says is wrong.
template <class Read>
auto ReadPart(const JsonValue& part, StringView path, const Read& read) {
    try {
        // The readers take text, so the parsed part is written out again for them.
        return read(part.dump());
    } catch (const Error& error) {
        // Puts the path before the reader's message, which knows only its own part and not where
        // in the notes it lies.
        throw Error(Format("in the member {}, {}", path, error.what()), E_INVALIDARG);
    }
}

}  // namespace

TableNotes TableNotes::Parse(StringView text) {
    if (Trim(text).empty())
        return {};
    // With exceptions turned off, text that is not JSON comes back as a discarded value, so that a
    // stranger's comment can be ignored while damaged notes of ours are still reported.
    const Json parsed = Json::parse(text, nullptr, false);
    // Another program's text, such as a comment on a column, is none of ours; ours names itself.
    if (parsed.is_discarded() && text.find("\"kessaline\"") != StringView::npos)
        ParseJson(text);
    if (!parsed.is_object() || !parsed.contains("kessaline"))
        return {};
    const JsonMembers json(parsed.at("kessaline"), "kessaline");
    TableNotes notes{.storedSystem = json.Text("storedSystem", ""), .registered = json.Boolean("registered", false)};
    // The fields must be read before the subtypes, whose reader is given them below.
    for (const JsonMembers& field : json.Objects("fields"))
        notes.fields.push_back(FieldOf(field));
    if (json.Find("reference"))
        notes.reference = SpatialReference::Parse(json.Text("reference"));
    if (const Json* subtypes = json.Find("subtypes"))
        notes.subtypes = ReadPart(*subtypes, "kessaline.subtypes",
                                  [&](StringView text) { return Subtypes::FromJson(text, &notes.fields); });
    if (const Json* tracking = json.Find("tracking"))
        notes.tracking = ReadPart(*tracking, "kessaline.tracking", &EditorTracking::FromJson);
    if (json.Find("featureType"))
        notes.featureType = FeatureTypeOf(json.Integer("featureType", 1));
    if (const Json* annotation = json.Find("annotation"))
        notes.annotation = annotation->dump();
    // Sizes that are not numbers are none.
    if (const Json* grid = json.Find("spatialGrid"); grid && grid->is_array()) {
        // Levels beyond those that the grid has are ignored, and levels that the array lacks keep
        // their initial value.
        for (size_t level = 0; level < std::min(grid->size(), notes.spatialGrid.size()); ++level) {
            if (const Json& size = (*grid)[level]; size.is_number())
                notes.spatialGrid[level] = size.get<double>();
        }
    }
    if (const Json* composite = json.Find("composite")) {
        const JsonMembers members(*composite, "kessaline.composite");
        notes.compositeName = members.Text("name");
        const Json* definition = members.Find("definition");
        // The definition is required because `Text` takes an empty `composite` to mean that there
        // is none, and would then drop the name too.
        if (!definition)
            throw Error("the member kessaline.composite.definition is missing", E_INVALIDARG);
        notes.composite = definition->dump();
    }
    return notes;
}

String TableNotes::Text() const {
    // The list of fields is written even when empty; the parts below appear only where they hold
    // something.
    Json json = {{"fields", Json::array()}};
    for (const Field& field : fields)
        json["fields"].push_back(ToJson(field));
    if (registered)
        json["registered"] = true;
    // The stored system only serves to judge the reference, so it is written only along with it.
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
    // Must hold valid JSON, as must `composite` below: the parser throws on anything else, and no
    // text is produced.
    if (!annotation.empty())
        json["annotation"] = Json::parse(annotation);
    if (spatialGrid != SpatialGrid{})
        json["spatialGrid"] = spatialGrid;
    if (!composite.empty())
        json["composite"] = {{"name", compositeName}, {"definition", Json::parse(composite)}};
    // Compact, on one line. Bytes that are not valid UTF-8 are replaced, where the library would
    // by default throw.
    return Json{{"kessaline", json}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Field* TableNotes::Of(StringView name) const {
    // The pointer leads into `fields`, so it holds only until that list is changed or the notes
    // are gone.
    const std::optional<int> position = fields.Find(name);
    return position ? &fields[*position] : nullptr;
}

std::optional<SpatialReference> TableNotes::ReferenceFor(StringView systemNow) const {
    // The texts must match exactly: a store that now words the same system differently gets no
    // reference, and the caller falls back on what the store says.
    return storedSystem == systemNow ? reference : std::nullopt;
}

}  // namespace kessaline
