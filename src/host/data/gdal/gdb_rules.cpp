/*
 * Translates the rules of a .gdb (domains, subtypes, editor tracking, annotation and relationship
 * classes) between our own types, GDAL's objects and the XML definitions in the catalogue. Domains
 * and relationship classes are handed to GDAL as objects, while the rules of a table are read from
 * and written into the XML text with pugixml. ReadTableRules and WithTableRules are the two
 * directions for a table and share the same element names and token tables, so a change to one of
 * them usually needs the same change in the other. Readers tend to report damage as a sentence or
 * a partly filled result, whereas writers throw. Rewritten definitions are printed through
 * PrintedDefinition, which refuses texts that XML cannot hold.
 */
#include "host/data/gdal/gdb_rules.h"

#include <cstdint>
#include <limits>
#include <regex>

#include <pugixml.hpp>

#include "host/data/files/xml_decoding.h"
#include "host/data/gdal/ogr_values.h"
#include "host/data/rules/editor_tracking.h"
#include "host/data/rules/json_value.h"

namespace kessaline {
namespace {

// The first entry is also the answer of FromOgr for a value that the table lacks, so DefaultValue
// has to stay on top here and in the merge policies below.
constexpr std::pair<SplitPolicy, OGRFieldDomainSplitPolicy> c_splitPolicies[] = {
    {SplitPolicy::DefaultValue, OFDSP_DEFAULT_VALUE},
    {SplitPolicy::Duplicate, OFDSP_DUPLICATE},
    {SplitPolicy::GeometryRatio, OFDSP_GEOMETRY_RATIO},
};
// ToOgr looks a policy up here without a check, so a policy added to MergePolicy needs its row
// before a domain can use it.
constexpr std::pair<MergePolicy, OGRFieldDomainMergePolicy> c_mergePolicies[] = {
    {MergePolicy::DefaultValue, OFDMP_DEFAULT_VALUE},
    {MergePolicy::SumValues, OFDMP_SUM},
    {MergePolicy::AreaWeighted, OFDMP_GEOMETRY_WEIGHTED},
};

// Precondition: `ours` is in the table. The result of the search is dereferenced at once, so a new
// enumerator needs an entry in each table through which it is passed.
template <class Ours, class Theirs, size_t N>
Theirs ToOgr(const std::pair<Ours, Theirs> (&table)[N], Ours ours) {
    return std::ranges::find(table, ours, &std::pair<Ours, Theirs>::first)->second;
}

// Unlike ToOgr, this accepts values that the table does not know, since they come from a stored
// file, and gives the first entry for them.
template <class Ours, class Theirs, size_t N>
Ours FromOgr(const std::pair<Ours, Theirs> (&table)[N], Theirs theirs) {
    const auto found = std::ranges::find(table, theirs, &std::pair<Ours, Theirs>::second);
    return found == std::end(table) ? table[0].first : found->first;
}

/// The way a value is written in the definitions: numbers without the locale, times in ISO form.
String DefinitionText(const Variant& value) {
    if (value.GetKind() != Variant::Kind::Date)
        return value.ToText();
    // Milliseconds are dropped, and each part is padded with zeros: 5 March 2024, 7:08:09.250
    // becomes 2024-03-05T07:08:09.
    const CivilTime time = value.Date().Civil();
    return Format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", time.year, time.month, time.day, time.hour, time.minute,
                  time.second);
}

// OGRField is a union, so just the member that belongs to `type` is filled, and whoever reads the
// result must go by the same type. A null value becomes GDAL's unset marker instead of a number.
OGRField RawFieldOf(const Variant& value, FieldType type) {
    OGRField raw;
    if (value.IsNull()) {
        OGR_RawField_SetUnset(&raw);
    } else if (type == FieldType::Date) {
        const CivilTime time = value.Date().Civil();
        // The two zeros before the seconds are the time zone flag, here unknown, and a reserved
        // byte. The seconds carry the milliseconds as a fraction: 30 s and 250 ms give 30.25.
        raw.Date = {static_cast<GInt16>(time.year),
                    static_cast<GByte>(time.month),
                    static_cast<GByte>(time.day),
                    static_cast<GByte>(time.hour),
                    static_cast<GByte>(time.minute),
                    0,
                    0,
                    static_cast<float>(time.second + time.millisecond / 1000.0)};
    } else if (type == FieldType::SmallInteger || type == FieldType::Integer) {
        // A value that does not convert to a whole number is written as 0, not refused.
        raw.Integer = static_cast<int>(value.ToInteger().value_or(0));
    } else {
        // All the remaining types, among them Single and Double, go through the floating-point
        // member, again with 0 for a value that does not convert.
        raw.Real = value.ToDouble().value_or(0);
    }
    return raw;
}

/// A bound of a range as the .gdb keeps it. The format holds both, and other readers take one that is left out for 0,
/// so that a range without a bound on one side stands there on the least or greatest value of its type.
OGRField BoundOf(const Variant& value, FieldType type, bool greatest) {
    // A stated bound is passed on as it is; `greatest` matters only for a missing one.
    if (!value.IsNull())
        return RawFieldOf(value, type);
    OGRField raw;
    // For a SmallInteger without a minimum this gives -32768, and without a maximum 32767. Each
    // case sets the union member that RawFieldOf would set for the type.
    switch (type) {
        case FieldType::SmallInteger: raw.Integer = greatest ? INT16_MAX : INT16_MIN; break;
        case FieldType::Integer: raw.Integer = greatest ? INT32_MAX : INT32_MIN; break;
        case FieldType::Single:
            // lowest() is the most negative number. min() would be the smallest positive one and
            // would shut out zero and all negative values.
            raw.Real = greatest ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
            break;
        case FieldType::Date:
            // The dates run from 0001-01-01T00:00:00 to 9999-12-31T23:59:59.
            raw.Date = greatest ? decltype(raw.Date){9999, 12, 31, 23, 59, 0, 0, 59.0F}
                                : decltype(raw.Date){1, 1, 1, 0, 0, 0, 0, 0.0F};
            break;
        default: raw.Real = greatest ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    }
    return raw;
}

// The way back from RawFieldOf, but chosen by GDAL's type, as that is what a stored domain states.
// Unset and null fields, and types without a case here, give a null Variant.
Variant ValueOfRawField(const OGRField& raw, OGRFieldType type) {
    if (OGR_RawField_IsUnset(&raw) || OGR_RawField_IsNull(&raw))
        return {};
    switch (type) {
        case OFTInteger: return int64_t{raw.Integer};
        case OFTInteger64: return int64_t{raw.Integer64};
        case OFTReal: return raw.Real;
        case OFTDateTime:
        case OFTDate: return DateOf(raw);
        default: return {};
    }
}

// The schema type that WriteSubtypes puts on a DefaultValue element, so that its text can be read
// as the right kind of value. Types without a case are declared as strings.
const char* XsdTypeOf(FieldType type) {
    switch (type) {
        case FieldType::SmallInteger: return "xs:short";
        case FieldType::Integer: return "xs:int";
        case FieldType::Single: return "xs:float";
        case FieldType::Double: return "xs:double";
        case FieldType::Date: return "xs:dateTime";
        default: return "xs:string";
    }
}

/// The elements of a table's definition that say what we keep, in the order in which the definition has them.
constexpr const char* c_ruleElements[] = {
    "SubtypeFieldName",   "DefaultSubtypeCode", "Subtypes",          "EditorTrackingEnabled", "CreatorFieldName",
    "CreatedAtFieldName", "EditorFieldName",    "EditedAtFieldName", "AnnotationExtension",
};
// Indexed by the number of a TrackingRole, both when writing and when reading, so the order must
// be that of the enumeration. The same names stand in c_ruleElements, which is what gets the old
// ones removed before new ones are written.
constexpr const char* c_trackingElements[] = {"CreatorFieldName", "CreatedAtFieldName", "EditorFieldName",
                                              "EditedAtFieldName"};

// A missing child gives an empty text and no failure, since pugixml lets a null node be asked for
// its text. Callers therefore cannot tell a missing element from an empty one here.
String TextOf(const pugi::xml_node& node, const char* child) {
    return node.child(child).text().as_string();
}

/// The element after which the rules are written: where the table's own definition leaves off and that of its shapes
/// begins.
pugi::xml_node RulesAnchor(pugi::xml_node root) {
    // The names are tried from the last place to the first, so the rules land behind all of these
    // elements that are there. With none of them, the last child serves, and for an empty root the
    // result is a null node, for which AddAfter appends.
    for (const char* name : {"EXTCLSID", "CLSID", "GPFieldInfoExs"}) {
        if (pugi::xml_node found = root.child(name))
            return found;
    }
    return root.last_child();
}

// Brings the DomainName of each field that the definition lists in line with the schema. Fields
// are matched by name, and an entry whose field the schema does not have is treated as one without
// a domain.
void WriteFieldDomains(pugi::xml_node root, const TableSchema& schema) {
    for (pugi::xml_node info : root.child("GPFieldInfoExs").children("GPFieldInfoEx")) {
        const std::optional<int> field = schema.fields.Find(TextOf(info, "Name"));
        const String domain = field ? schema.fields[*field].domain : String();
        pugi::xml_node stored = info.child("DomainName");
        if (domain.empty()) {
            // With no DomainName there, `stored` is a null node and pugixml removes nothing.
            info.remove_child(stored);
            continue;
        }
        if (!stored) {
            // A new DomainName goes in front of DefaultValue where there is one, so that the
            // elements keep their order.
            pugi::xml_node before = info.child("DefaultValue");
            stored = before ? info.insert_child_before("DomainName", before) : info.append_child("DomainName");
        }
        stored.text().set(domain.c_str());
    }
}

// Moves `after` on to the new element, so that successive calls write their elements in the order
// of the calls. If the cursor stayed put, each new element would land directly behind it and the
// order would come out reversed. A null cursor means the end of the root.
pugi::xml_node AddAfter(pugi::xml_node root, pugi::xml_node& after, const char* name) {
    after = after ? root.insert_child_after(name, after) : root.append_child(name);
    return after;
}

// Expects that the old subtype elements are gone, as WithTableRules sees to; it adds its own
// without looking for any.
void WriteSubtypes(pugi::xml_node root, pugi::xml_node& after, const TableSchema& schema) {
    const Subtypes& subtypes = schema.subtypes;
    // Without a subtype field nothing is written, which together with the earlier removal is how
    // subtypes are taken off a table.
    if (!subtypes.HasField())
        return;
    AddAfter(root, after, "SubtypeFieldName").text().set(subtypes.field.c_str());
    AddAfter(root, after, "DefaultSubtypeCode").text().set(subtypes.defaultCode);
    pugi::xml_node list = AddAfter(root, after, "Subtypes");
    list.append_attribute("xsi:type") = "typens:ArrayOfSubtype";
    for (const Subtype& subtype : subtypes.subtypes) {
        pugi::xml_node node = list.append_child("Subtype");
        node.append_attribute("xsi:type") = "typens:Subtype";
        node.append_child("SubtypeName").text().set(subtype.name.c_str());
        node.append_child("SubtypeCode").text().set(subtype.code);
        pugi::xml_node infos = node.append_child("FieldInfos");
        infos.append_attribute("xsi:type") = "typens:ArrayOfSubtypeFieldInfo";
        for (const auto& [name, own] : subtype.fields) {
            pugi::xml_node info = infos.append_child("SubtypeFieldInfo");
            info.append_attribute("xsi:type") = "typens:SubtypeFieldInfo";
            info.append_child("FieldName").text().set(name.c_str());
            // A domain or default that the subtype does not set is left out altogether. An empty
            // DefaultValue would be read back for a text field as a value, not as none.
            if (!own.domain.empty())
                info.append_child("DomainName").text().set(own.domain.c_str());
            if (!own.defaultValue.IsNull()) {
                // The type of the default comes from the field in the schema; a name that the
                // schema does not have falls back to a string.
                const std::optional<int> field = schema.fields.Find(name);
                pugi::xml_node value = info.append_child("DefaultValue");
                value.append_attribute("xsi:type") = XsdTypeOf(field ? schema.fields[*field].type : FieldType::Text);
                value.text().set(DefinitionText(own.defaultValue).c_str());
            }
        }
    }
}

// As with the subtypes, the old elements must have been removed before; IsTimeInUTC is the
// exception, as it is not among c_ruleElements.
void WriteTracking(pugi::xml_node root, pugi::xml_node& after, const EditorTracking& tracking) {
    if (!tracking.IsEnabled())
        return;
    AddAfter(root, after, "EditorTrackingEnabled").text().set("true");
    // An element is written for a role even when no field is named for it. Its text is then empty,
    // and ReadTableRules leaves that role without a field.
    for (TrackingRole role : c_trackingRoles)
        AddAfter(root, after, c_trackingElements[static_cast<size_t>(role)]).text().set(tracking.FieldOf(role).c_str());
    // An element that is already there is changed in place, so the definition does not end up with
    // two. When tracking is off, the early return above leaves it as it stood.
    pugi::xml_node utc = root.child("IsTimeInUTC");
    if (!utc)
        utc = AddAfter(root, after, "IsTimeInUTC");
    utc.text().set(tracking.datesInUtc ? "true" : "false");
}

/// A token of the definitions names its kind and then its value, as "<prefix>RelNotificationNone" does. Its value is
/// read from its end and changed there, so its beginning stays as its writer spelled it.
constexpr std::pair<Cardinality, const char*> c_cardinalities[] = {
    {Cardinality::OneToOne, "OneToOne"},
    {Cardinality::OneToMany, "OneToMany"},
    {Cardinality::ManyToMany, "ManyToMany"},
};
// No value here is the ending of another, so the order does not matter, unlike in c_featureTypes.
constexpr std::pair<Notification, const char*> c_notifications[] = {
    {Notification::None, "None"},
    {Notification::Forward, "Forward"},
    {Notification::Backward, "Backward"},
    {Notification::Both, "Both"},
};
// Each role leads to the member that holds its key, so RelationshipClassOf can store a key without
// a branch for each role.
constexpr std::pair<String RelationshipClass::*, const char*> c_keyRoles[] = {
    {&RelationshipClass::originPrimaryKey, "OriginPrimary"},
    {&RelationshipClass::originForeignKey, "OriginForeign"},
    {&RelationshipClass::destinationPrimaryKey, "DestinationPrimary"},
    {&RelationshipClass::destinationForeignKey, "DestinationForeign"},
};
// The endings of a FieldType token that WithGlobalIdField exchanges. A token that ends with
// GlobalID does not end with GUID, which is how a field already changed is told apart.
constexpr StringView c_guidType = "GUID", c_globalIdType = "GlobalID";

// The first entry that the token ends with wins, so a value that is the ending of a longer one
// must stand after it. Gives null for an empty or unknown token; otherwise the pointer leads into
// the table itself.
template <class Ours, size_t N>
const std::pair<Ours, const char*>* ValueOfToken(StringView token, const std::pair<Ours, const char*> (&values)[N]) {
    const auto found = std::ranges::find_if(values, [&](const auto& value) { return token.ends_with(value.second); });
    return found == std::end(values) ? nullptr : found;
}

/// Coverage annotation first, as a token is matched by its end.
constexpr std::pair<FeatureType, const char*> c_featureTypes[] = {
    {FeatureType::CoverageAnnotation, "CoverageAnnotation"},
    {FeatureType::Annotation, "Annotation"},
    {FeatureType::Simple, "Simple"},
};

/// The token with `value` in place of the value `stored` that it ends with.
String WithTokenValue(StringView token, StringView stored, StringView value) {
    // Precondition: the token ends with `stored`. For RelNotificationNone with None replaced by
    // Both, 19 - 4 = 15 characters are kept and the result is RelNotificationBoth.
    return String(token.substr(0, token.size() - stored.size())) + String(value);
}

/// Others' definitions name the type of each feature class; ours name it only when it is not simple.
void WriteFeatureType(pugi::xml_node root, pugi::xml_node& after, const TableSchema& schema) {
    // The type is looked up in place, because FeatureType is not among the elements that
    // WithTableRules removes.
    pugi::xml_node type = root.child("FeatureType");
    if (!type && schema.featureType == FeatureType::Simple)
        return;
    if (!type) {
        // The tokens of one definition share their prefix, as "<prefix>GeometryPolygon" and "<prefix>FTSimple".
        const String shape = TextOf(root, "ShapeType");
        // A new element starts out as the simple type with the prefix taken from ShapeType, so
        // that the replacement below has a known ending to work on. With the prefix X,
        // XGeometryPolygon gives XFTSimple, which becomes XFTAnnotation for annotation.
        type = AddAfter(root, after, "FeatureType");
        type.text().set((shape.substr(0, shape.find("Geometry")) + "FTSimple").c_str());
    }
    const String token = type.text().as_string();
    const auto* stored = ValueOfToken(token, c_featureTypes);
    const char* value =
        std::ranges::find(c_featureTypes, schema.featureType, &std::pair<FeatureType, const char*>::first)->second;
    type.text().set((stored ? WithTokenValue(token, stored->second, value) : String(token) + value).c_str());
    // The extension is written for plain annotation only, not for coverage annotation, and
    // ReadTableRules reads it under the same condition.
    if (schema.featureType == FeatureType::Annotation && !schema.annotation.empty())
        AddAfter(root, after, "AnnotationExtension").text().set(schema.annotation.c_str());
}

/// The definition as the .gdb keeps it, refused where a text in it is one that XML cannot hold: other programs would
/// refuse the whole definition, and with it the dataset.
String PrintedDefinition(const pugi::xml_document& document, StringView kind) {
    // The message names the item by the Name element of its own definition, so the document must
    // have its root in place.
    return PrintedXml(document,
                      Format("The definition of the {} {}", kind, TextOf(document.document_element(), "Name")),
                      "Take it out of the name, label or description that holds it, and run again.");
}

// By default pugixml drops the XML declaration while parsing; parse_declaration keeps it, so that
// the printed definition still begins with it.
pugi::xml_document ParseDefinition(StringView definition) {
    pugi::xml_document document;
    if (!document.load_buffer(definition.data(), definition.size(), pugi::parse_default | pugi::parse_declaration))
        throw Error("The definition of a relationship class cannot be read.");
    return document;
}

// An existing element is changed where it stands; a missing one is added at the end of the root.
void SetText(pugi::xml_node root, const char* name, const char* text) {
    pugi::xml_node node = root.child(name);
    if (!node)
        node = root.append_child(name);
    node.text().set(text);
}

/// Gives the token of the element `name` the value `ours`, where it holds one of `values`.
template <class Ours, size_t N>
void SetTokenValue(pugi::xml_node root, const char* name, const std::pair<Ours, const char*> (&values)[N], Ours ours) {
    // The prefix of a token is known only from the stored text, so a missing element or an unknown
    // value cannot be filled in and is refused. A missing element gives an empty token, which
    // matches no value.
    pugi::xml_node node = root.child(name);
    const String token = node.text().as_string();
    const auto* stored = ValueOfToken(token, values);
    if (!stored)
        throw Error(Format("The definition of a relationship class states no {} that can be read.", name));
    node.text().set(WithTokenValue(token, stored->second, ToOgr(values, ours)).c_str());
}

}  // namespace

// Deletes the relationship classes in which the table takes part, or whose name it bears, and then
// the tables that existed only for those classes. Returns the names of the tables removed. The
// table itself is not removed here.
StringArray RemoveClassesOf(GdbRevision& revision, StringView table) {
    StringArray classes, tables;
    // Collects a table to be removed along with its class. The table asked about is left out, and
    // a name that comes up for several classes is kept once, whatever its case.
    const auto follows = [&](const String& name) {
        if (!EqualsNoCase(name, table) && !FindNoCase(tables, name))
            tables.push_back(name);
    };
    for (const GdbItem& item : ReadGdbRelationshipItems(revision.Dataset())) {
        const String& name = item.name;
        const RelationshipClass relation = ReadGdbRelationshipClass(item);
        // An unreadable definition does not stop the loop, since ReadGdbRelationshipClass gives
        // what could be recovered from it, and the class can still be matched by its own name.
        const bool isOrigin = EqualsNoCase(relation.origin, table);
        if (!isOrigin && !EqualsNoCase(relation.destination, table) && !EqualsNoCase(name, table))
            continue;
        classes.push_back(name);
        // The table of a relationship class bears the name of the class.
        if (relation.HasTable())
            follows(name);
        // Attachments go with the table that they belong to, but not the other way round. When
        // `table` is the origin, the destination holding its attachments goes too; when `table` is
        // that destination, the origin stays.
        if (relation.isAttachment && isOrigin)
            follows(relation.destination);
    }
    // The first failure throws, at which point the classes before it have already been deleted
    // from the revision's dataset.
    for (const String& name : classes) {
        std::string failure;
        if (!revision.Dataset().DeleteRelationship(name, failure))
            throw Error(Format("Cannot delete the relationship class {}: {}", name, failure));
    }
    // The driver's own reads of the catalogue show the classes gone once they are written out.
    if (!classes.empty())
        revision.Flush();
    StringArray removed;
    if (tables.empty())
        return removed;
    // Read after the flush, so that the list reflects the deletions. It is a copy held here, so
    // the items found in it stay valid while tables are removed.
    const std::vector<GdbItem> items = revision.Items();
    for (const String& name : tables) {
        // A table that the catalogue does not list is passed over, and so does not appear in the
        // result.
        if (const GdbItem* item = FindGdbItem(items, name)) {
            revision.Remove(*item);
            removed.push_back(item->Entry().name);
        }
    }
    return removed;
}

// The strict reader: throws when the text is not XML, when either end names no table, or when the
// cardinality is unknown. Other missing elements give empty texts or false.
// ReadGdbRelationshipClass is the lenient way in.
RelationshipClass RelationshipClassOf(StringView definition) {
    pugi::xml_document document;
    if (const pugi::xml_parse_result parsed =
            document.load_buffer(definition.data(), definition.size(), pugi::parse_default | pugi::parse_declaration);
        !parsed)
        throw Error(XmlProblem(parsed, definition), E_INVALIDARG);
    const pugi::xml_node root = document.document_element();
    RelationshipClass relation{.name = TextOf(root, "Name"),
                               .origin = root.child("OriginClassNames").child("Name").text().as_string(),
                               .destination = root.child("DestinationClassNames").child("Name").text().as_string(),
                               .forwardLabel = String(Trim(TextOf(root, "ForwardPathLabel"))),
                               .backwardLabel = String(Trim(TextOf(root, "BackwardPathLabel"))),
                               .composite = root.child("IsComposite").text().as_bool(),
                               .attributed = root.child("IsAttributed").text().as_bool(),
                               .isAttachment = root.child("IsAttachmentRelationship").text().as_bool()};
    // Both ends are checked by one loop. A name of blanks counts as none, since a class without
    // both tables cannot be worked with.
    for (const auto& [end, element] :
         {std::pair(&relation.origin, "OriginClassNames"), {&relation.destination, "DestinationClassNames"}}) {
        if (Trim(*end).empty())
            throw Error(Format("the element {} names no table", element), E_INVALIDARG);
    }
    if (const auto* cardinality = ValueOfToken(TextOf(root, "Cardinality"), c_cardinalities))
        relation.cardinality = cardinality->first;
    else
        throw Error(
            Format("the element Cardinality holds \"{}\", which names no cardinality", TextOf(root, "Cardinality")),
            E_INVALIDARG);
    // Unlike the cardinality, an unknown or missing notification is no error; the member keeps its
    // default.
    if (const auto* notification = ValueOfToken(TextOf(root, "Notification"), c_notifications))
        relation.notification = notification->first;
    for (const char* list : {"OriginClassKeys", "DestinationClassKeys"}) {
        for (const pugi::xml_node key : root.child(list).children("RelationshipClassKey")) {
            // The role, not the list in which the key stands, decides where the name goes. A key
            // with an unknown role is skipped, and of two with the same role the later one wins.
            if (const auto* role = ValueOfToken(TextOf(key, "KeyRole"), c_keyRoles))
                relation.*(role->first) = TextOf(key, "ObjectKeyName");
        }
    }
    return relation;
}

// Does not let an unreadable definition stop the reading of a catalogue: the Error of
// RelationshipClassOf is turned into a class marked as unreadable, which carries the reason and
// whatever names could be found.
RelationshipClass ReadGdbRelationshipClass(const GdbItem& item, const std::function<bool(const String&)>& isTable,
                                           const StringArray& linked) {
    try {
        RelationshipClass relation = RelationshipClassOf(item.definition);
        // The name and the group come from the catalogue item and replace the name that the
        // definition states.
        relation.name = item.name;
        relation.group = item.group;
        return relation;
    } catch (const Error& error) {
        // What the text still says of the class's tables, in the form that `Unreadable` reads.
        JsonValue named = JsonValue::object();
        // The text may not be well-formed XML, so it is searched with patterns instead of a
        // parser. For each end the first Name directly inside its element is taken; whatever is
        // not found or is blank is left out of the object.
        for (const auto& [key, pattern] : {std::pair("origin", R"(<OriginClassNames[^>]*>\s*<Name>([^<]*)</Name>)"),
                                           {"destination", R"(<DestinationClassNames[^>]*>\s*<Name>([^<]*)</Name>)"},
                                           {"forwardLabel", R"(<ForwardPathLabel>([^<]*)</ForwardPathLabel>)"},
                                           {"backwardLabel", R"(<BackwardPathLabel>([^<]*)</BackwardPathLabel>)"}}) {
            std::smatch match;
            const std::string text(item.definition);
            if (std::regex_search(text, match, std::regex(pattern)) && !Trim(match[1].str()).empty())
                named[key] = String(Trim(match[1].str()));
        }
        // The catalogue links the class to its tables by their ids too.
        named["tables"] = linked;
        RelationshipClass relation = RelationshipClass::Unreadable(
            named.dump(), item.name,
            Format("The definition of the relationship class {} that the catalogue of the .gdb keeps cannot be read: "
                   "{}.",
                   item.name, error.what()),
            isTable);
        relation.group = item.group;
        return relation;
    }
}

// Builds the part of a relationship class that GDAL can carry. Notification and the attributed
// flag are not set here, and the cardinality may differ from ours, so WithRelationshipRules has to
// put these into the definition afterwards.
std::unique_ptr<GDALRelationship> OgrRelationshipOf(const RelationshipClass& relation) {
    // As for domains, the format library writes the definition.
    const String document = Format("The definition of the relationship class {}", relation.name);
    // Checked before anything is made, so that a label that XML cannot hold is refused with a
    // message that says which label it is.
    RequireWritableInXml(relation.forwardLabel, document, "its forward label", "Take it out, and run again.");
    RequireWritableInXml(relation.backwardLabel, document, "its backward label", "Take it out, and run again.");
    const GDALRelationshipCardinality cardinality = relation.cardinality == Cardinality::OneToOne    ? GRC_ONE_TO_ONE
                                                    : relation.cardinality == Cardinality::OneToMany ? GRC_ONE_TO_MANY
                                                                                                     : GRC_MANY_TO_MANY;
    // A class with a table of its own is given to GDAL as many-to-many, whatever its cardinality,
    // because GDAL ties a mapping table to that kind. A one-to-many class with a table is thus
    // made as GRC_MANY_TO_MANY, and WithRelationshipRules then writes OneToMany.
    auto made = std::make_unique<GDALRelationship>(relation.name, relation.origin, relation.destination,
                                                   relation.HasTable() ? GRC_MANY_TO_MANY : cardinality);
    made->SetType(relation.composite ? GRT_COMPOSITE : GRT_ASSOCIATION);
    made->SetForwardPathLabel(relation.forwardLabel);
    made->SetBackwardPathLabel(relation.backwardLabel);
    // GDAL's word for related rows that are attachments is media; other related tables are
    // features.
    made->SetRelatedTableType(relation.isAttachment ? "media" : "features");
    made->SetLeftTableFields({relation.originPrimaryKey});
    // With a mapping table, the two primary keys are fields of the joined tables, and the two
    // foreign keys are fields of the mapping table.
    if (relation.HasTable()) {
        made->SetRightTableFields({relation.destinationPrimaryKey});
        made->SetMappingTableName(relation.name);
        made->SetLeftMappingTableFields({relation.originForeignKey});
        made->SetRightMappingTableFields({relation.destinationForeignKey});
    } else {
        // Without one, the foreign key is a field of the destination table and is kept in
        // originForeignKey, as it refers to the origin's primary key. The two destination keys are
        // not used.
        made->SetRightTableFields({relation.originForeignKey});
    }
    return made;
}

// Completes a stored definition with what OgrRelationshipOf could not say. Cardinality and
// Notification must already be there with values that can be read, because their prefixes are
// reused; the two flags are added if missing.
String WithRelationshipRules(StringView definition, const RelationshipClass& relation) {
    pugi::xml_document document = ParseDefinition(definition);
    pugi::xml_node root = document.document_element();
    SetTokenValue(root, "Cardinality", c_cardinalities, relation.cardinality);
    SetTokenValue(root, "Notification", c_notifications, relation.notification);
    SetText(root, "IsAttributed", relation.attributed ? "true" : "false");
    SetText(root, "IsAttachmentRelationship", relation.isAttachment ? "true" : "false");
    return PrintedDefinition(document, "relationship class");
}

// The texts are all checked first, so a domain that cannot be written is refused before any GDAL
// object exists.
std::unique_ptr<OGRFieldDomain> OgrDomainOf(const AttributeDomain& domain) {
    // The format library writes the definition as XML, and drops a character that XML cannot hold without a word.
    const String document = Format("The definition of the domain {}", domain.name);
    constexpr StringView remedy = "Take it out, and run again.";
    RequireWritableInXml(domain.name, document, "its name", remedy);
    RequireWritableInXml(domain.description, document, "its description", remedy);
    for (const CodedValue& code : domain.codes) {
        RequireWritableInXml(code.name, document, Format("the description of its code {}", DefinitionText(code.code)),
                             remedy);
        RequireWritableInXml(DefinitionText(code.code), document, "a code", remedy);
    }
    // A field definition made only to learn which GDAL type and subtype belong to the domain's
    // field type, so that domains and fields are mapped by the same function. DomainOf goes the
    // opposite way through FieldOf.
    OGRFieldDefn typed("", OFTString);
    DefineOgrField(Field{.type = domain.fieldType}, typed);
    std::unique_ptr<OGRFieldDomain> made;
    if (domain.type == DomainType::CodedValue) {
        std::vector<OGRCodedValue> codes;
        // The domain takes these strings over and releases them with CPLFree, so they must come
        // from GDAL's allocator, not from new or a String.
        for (const CodedValue& code : domain.codes)
            codes.push_back({CPLStrdup(DefinitionText(code.code).c_str()), CPLStrdup(code.name.c_str())});
        made = std::make_unique<OGRCodedFieldDomain>(domain.name, domain.description, typed.GetType(),
                                                     typed.GetSubType(), std::move(codes));
    } else {
        // Both bounds are passed as inclusive, and BoundOf fills in a missing one, so GDAL does
        // not see an open side.
        made =
            std::make_unique<OGRRangeFieldDomain>(domain.name, domain.description, typed.GetType(), typed.GetSubType(),
                                                  BoundOf(domain.minValue, domain.fieldType, false), true,
                                                  BoundOf(domain.maxValue, domain.fieldType, true), true);
    }
    made->SetSplitPolicy(ToOgr(c_splitPolicies, domain.splitPolicy));
    made->SetMergePolicy(ToOgr(c_mergePolicies, domain.mergePolicy));
    return made;
}

// Needs the XML text besides GDAL's object, because only the text shows whether a bound was
// stated. Gives nothing for a kind of domain that is neither coded values nor a range.
std::optional<AttributeDomain> DomainOf(const OGRFieldDomain& stored, StringView definition) {
    OGRFieldDefn typed("", stored.GetFieldType());
    typed.SetSubType(stored.GetFieldSubType());
    AttributeDomain domain{.name = stored.GetName(),
                           .description = stored.GetDescription(),
                           .fieldType = FieldOf(typed).type,
                           .splitPolicy = FromOgr(c_splitPolicies, stored.GetSplitPolicy()),
                           .mergePolicy = FromOgr(c_mergePolicies, stored.GetMergePolicy())};
    if (const auto* coded = dynamic_cast<const OGRCodedFieldDomain*>(&stored)) {
        // GDAL ends the list with an entry whose code is null, so there is no count to go by.
        for (const OGRCodedValue* code = coded->GetEnumeration(); code && code->pszCode; ++code) {
            // A code that does not read as the domain's type is kept as text, so that it still
            // shows in the list. A code without a description gets an empty one.
            domain.codes.push_back({ValueOfText(code->pszCode, domain.fieldType).value_or(String(code->pszCode)),
                                    code->pszValue ? code->pszValue : ""});
        }
        return domain;
    }
    if (const auto* range = dynamic_cast<const OGRRangeFieldDomain*>(&stored)) {
        bool inclusive = true;
        domain.type = DomainType::Range;
        // A bound whose element is missing stays null, whatever number GDAL gives for it. The
        // extreme values that BoundOf writes for a missing bound are stated in the definition, and
        // are not turned back into null here.
        if (definition.find("<MinValue") != StringView::npos)
            domain.minValue = ValueOfRawField(range->GetMin(inclusive), stored.GetFieldType());
        if (definition.find("<MaxValue") != StringView::npos)
            domain.maxValue = ValueOfRawField(range->GetMax(inclusive), stored.GetFieldType());
        // GDAL's value is brought to the type of the domain's field. A bound that does not fit
        // that type is dropped, which leaves that side open.
        for (Variant* bound : {&domain.minValue, &domain.maxValue}) {
            if (!bound->IsNull() && !Field{.type = domain.fieldType}.Convert(*bound))
                *bound = {};
        }
        return domain;
    }
    return std::nullopt;
}

// Finds the most exact reason that can be given for a domain that GDAL did not return: first XML
// that does not parse, then an unknown field type, and failing both a general sentence.
String WhyDomainUnreadable(const GdbItem& item) {
    const String what =
        Format("The definition of the domain {} that the catalogue of the .gdb keeps cannot be read", item.name);
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(item.definition.data(), item.definition.size());
    if (!parsed)
        return Format("{}: {}.", what, XmlProblem(parsed, item.definition));
    const String type = TextOf(document.document_element(), "FieldType");
    constexpr StringView c_types[] = {"SmallInteger", "Integer", "BigInteger", "Single", "Double", "String", "Date"};
    // The word FieldType is part of the comparison so that a bare ending does not pass: a token
    // ending in UnsignedInteger would match Integer alone, but not FieldTypeInteger.
    if (std::ranges::none_of(c_types, [&](StringView known) { return type.ends_with(Format("FieldType{}", known)); }))
        return Format("{}: the element FieldType holds \"{}\", which names no type of field.", what, type);
    return Format("{}: it does not state its values or its range in a form that can be read.", what);
}

// Gives the sentence with which a change of the table is refused, or an empty text when no domain
// stands in the way. Only the first unreadable domain is named, and one that the catalogue does
// not list at all is not reported.
String UnreadableDomainOf(const std::filesystem::path& gdb, const TableSchema& schema, StringView path) {
    const StringArray used = DomainsUsed(schema);
    // A table without domains is answered before any lock is taken or dataset opened.
    if (used.empty())
        return {};
    // The folder lock comes first and the lock on the shared dataset after it. Both are held until
    // the return, since the items and the domains are read from that dataset throughout the loop.
    const FolderLock steady(gdb);
    const std::shared_ptr<SharedGdbDataset> shared = SharedGdbDataset::OfThread(gdb);
    const auto reading = shared->Reading();
    GDALDataset* dataset = &shared->Dataset();
    for (const GdbItem& item : ReadGdbDomainItems(*dataset)) {
        // An item in the catalogue for which GDAL has no domain is one whose definition the driver
        // could not read.
        if (FindNoCase(used, item.name) && !dataset->GetFieldDomain(item.name))
            return Format(
                "{} cannot be changed: its fields hold to the domain {}, whose rule an edit could not hold. {} "
                "Delete the domain with Delete Domain and create it anew, mend its definition, or copy the "
                "table, whose rows and fields are read, and change the copy.",
                path, item.name, WhyDomainUnreadable(item));
    }
    return {};
}

// Fills the subtypes, tracking and feature type of `schema`, whose fields and shape must be there
// already, as names are looked up among them. Returns an empty text, or a sentence on the first
// damage found; a damaged group of rules is left out while the others are still read.
String ReadTableRules(StringView definition, StringView name, TableSchema& schema) {
    pugi::xml_document document;
    // A plain search of the text spares most simple tables the parsing. The last pattern finds
    // both kinds of annotation, as both tokens end with that word.
    if (definition.find("<SubtypeFieldName") == StringView::npos &&
        definition.find("<EditorTrackingEnabled") == StringView::npos &&
        definition.find("Annotation</FeatureType>") == StringView::npos)
        return {};
    if (const pugi::xml_parse_result parsed = document.load_buffer(definition.data(), definition.size()); !parsed)
        return Format("The definition of the table {} that the catalogue of the .gdb keeps (its subtypes, editor "
                      "tracking and the like) cannot be read: {}.",
                      name, XmlProblem(parsed, definition));
    const pugi::xml_node root = document.document_element();
    String damaged;
    // The text of an element that must hold a whole number or a truth, where it does; what is wrong with it is kept.
    const auto whole = [&](pugi::xml_node node, StringView part, StringView within) -> std::optional<int> {
        // The number is read with 64 bits and then held against the 32-bit range, so 3000000000 is
        // reported as damage instead of wrapping round. A missing or blank element is damage too.
        const String text(Trim(node.text().as_string()));
        const std::optional<int64_t> number = ParseInteger(text);
        if (number && *number >= INT32_MIN && *number <= INT32_MAX)
            return static_cast<int>(*number);
        // Only the first problem is kept; later ones do not replace it.
        if (damaged.empty())
            damaged = Format("The definition of the {} of the table {} that the catalogue of the .gdb keeps cannot be "
                             "read: the element {}{} holds \"{}\" where a whole number of 32 bits belongs.",
                             part, name, node.name(), within, text);
        return std::nullopt;
    };
    // A missing or blank element takes the value `absent`, which is not damage. Any other text
    // than true or false, in whatever case, gives nothing and is noted.
    const auto truth = [&](pugi::xml_node node, bool absent) -> std::optional<bool> {
        const String text(Trim(node.text().as_string()));
        if (!node || text.empty())
            return absent;
        if (EqualsNoCase(text, "true") || EqualsNoCase(text, "false"))
            return EqualsNoCase(text, "true");
        if (damaged.empty())
            damaged = Format("The definition of the editor tracking of the table {} that the catalogue of the .gdb "
                             "keeps cannot be read: the element {} holds \"{}\" where true or false belongs.",
                             name, node.name(), text);
        return std::nullopt;
    };

    Subtypes subtypes{.field = TextOf(root, "SubtypeFieldName")};
    // Subtypes are read only if their field is among the table's fields, and the name is then
    // taken in the schema's spelling.
    if (const std::optional<int> field = schema.fields.Find(subtypes.field)) {
        subtypes.field = schema.fields[*field].name;
        const pugi::xml_node defaultCode = root.child("DefaultSubtypeCode");
        // A missing default code counts as 0, but one that is there and cannot be read is damage.
        std::optional<int> code = defaultCode ? whole(defaultCode, "subtypes", "") : 0;
        subtypes.defaultCode = code.value_or(0);
        // Collects the state of all the parts. The loop goes on after a fault, with 0 in place of
        // an unreadable code, but the result is then thrown away as a whole below.
        bool readable = code.has_value();
        for (const pugi::xml_node node : root.child("Subtypes").children("Subtype")) {
            const String subtypeName = TextOf(node, "SubtypeName");
            code = whole(node.child("SubtypeCode"), "subtypes", Format(" of the subtype {}", subtypeName));
            readable &= code.has_value();
            Subtype subtype{.code = code.value_or(0), .name = subtypeName};
            for (const pugi::xml_node info : node.child("FieldInfos").children("SubtypeFieldInfo")) {
                const String fieldName = TextOf(info, "FieldName");
                const std::optional<int> own = schema.fields.Find(fieldName);
                // An entry for a field that the table does not have is skipped and does not count
                // as damage.
                if (!own)
                    continue;
                const Field& field = schema.fields[*own];
                SubtypeField& kept = subtype.fields[field.name];
                kept.domain = TextOf(info, "DomainName");
                const pugi::xml_node value = info.child("DefaultValue");
                const String text = value.text().as_string();
                // A blank default means none for numbers and dates, whereas for a text field an
                // empty element is read on as a value of its own.
                if (!value || (field.type != FieldType::Text && Trim(text).empty()))
                    continue;
                if (std::optional<Variant> read = ValueOfText(text, field.type)) {
                    kept.defaultValue = std::move(*read);
                } else if (CanHaveDomain(field.type)) {
                    // An unreadable default counts as damage only for field types that can have a
                    // domain; for others it is passed over and the rest of the subtypes stays
                    // usable.
                    readable = false;
                    if (damaged.empty())
                        damaged = Format("The definition of the subtypes of the table {} that the catalogue of the "
                                         ".gdb keeps cannot be read: the element DefaultValue of the field {} of the "
                                         "subtype {} holds \"{}\" where {} belongs.",
                                         name, field.name, subtypeName, text, ValueOfTypeText(field.type));
                }
            }
            // Of two subtypes with the same code the first is kept.
            if (!subtypes.Find(subtype.code))
                subtypes.Add(std::move(subtype));
        }
        // All or nothing: with half of the subtypes in the schema, WithTableRules would write that
        // half back over the stored ones.
        if (readable)
            schema.subtypes = std::move(subtypes);
    }

    // A missing element means that tracking is off, and the names of the tracking fields are then
    // not looked at.
    if (const std::optional<bool> enabled = truth(root.child("EditorTrackingEnabled"), false); enabled && *enabled) {
        // Where the definition does not say, the times are taken to be in UTC.
        const std::optional<bool> utc = truth(root.child("IsTimeInUTC"), true);
        EditorTracking tracking{.datesInUtc = utc.value_or(true)};
        for (TrackingRole role : c_trackingRoles) {
            const std::optional<int> field = schema.fields.Find(TextOf(root, c_trackingElements[size_t(role)]));
            if (field)
                tracking.FieldOf(role) = schema.fields[*field].name;
        }
        // If IsTimeInUTC holds something unreadable, tracking is left out altogether, because the
        // times could not be interpreted; the returned sentence says so.
        if (utc)
            schema.tracking = tracking;
    }

    if (schema.HasShapes()) {
        // An unknown or missing token leaves the feature type that the schema had.
        if (const auto* type = ValueOfToken(TextOf(root, "FeatureType"), c_featureTypes))
            schema.featureType = type->first;
        if (schema.featureType == FeatureType::Annotation)
            schema.annotation = TextOf(root, "AnnotationExtension");
    }
    return damaged;
}

// Makes the definition state the Global ID field of the schema, or state that there is none. The
// field is stored as a plain GUID field until its token is changed here.
String WithGlobalIdField(StringView definition, const TableSchema& schema) {
    const std::optional<String> field = schema.fields.NameOf(FieldType::GlobalId);
    const String name = field.value_or("");
    // With no such field, and a definition that does not claim one, the text is returned as it
    // came, without parsing.
    if (!field && definition.find("<HasGlobalID>true") == StringView::npos)
        return String(definition);
    pugi::xml_document document;
    if (!document.load_buffer(definition.data(), definition.size(), pugi::parse_default | pugi::parse_declaration))
        throw Error("The definition of the table cannot be read.");
    pugi::xml_node root = document.document_element();
    bool stored = false;
    for (pugi::xml_node info : root.child("GPFieldInfoExs").children("GPFieldInfoEx")) {
        const String type = TextOf(info, "FieldType");
        // FieldTypeGUID becomes FieldTypeGlobalID. A field that already has the new type does not
        // match, so it leaves `stored` false.
        if (field && TextOf(info, "Name") == name && type.ends_with(c_guidType)) {
            info.child("FieldType").text().set(WithTokenValue(type, c_guidType, c_globalIdType).c_str());
            stored = true;
        }
    }
    // Nothing was changed, either because the field already has its type or because the definition
    // does not list it, so the original text is kept character for character.
    if (field && !stored)
        return String(definition);
    // The two elements belong behind OIDFieldName; without it they go where the rules of a table
    // would go.
    pugi::xml_node after = root.child("OIDFieldName") ? root.child("OIDFieldName") : RulesAnchor(root);
    // `after` moves along, so that GlobalIDFieldName ends up behind HasGlobalID, whether that was
    // found or has just been added.
    for (const char* element : {"HasGlobalID", "GlobalIDFieldName"}) {
        if (!root.child(element))
            after = root.insert_child_after(element, after);
        else
            after = root.child(element);
    }
    // Without a field this writes false and an empty name, which takes back what the definition
    // claimed before.
    root.child("HasGlobalID").text().set(field ? "true" : "false");
    root.child("GlobalIDFieldName").text().set(name.c_str());
    return PrintedDefinition(document, "table");
}

// The counterpart of ReadTableRules: takes all stored rules out and writes those of `schema` in
// their place, so running it again does not pile up elements. The schema has to be complete, as a
// rule that is missing from it disappears from the definition.
String WithTableRules(StringView definition, const TableSchema& schema) {
    const bool hasDomains = std::ranges::any_of(schema.fields, [](const Field& f) { return !f.domain.empty(); });
    // Rules in the text count as well as those in the schema: a table whose last domain or subtype
    // was just removed has none left in its schema, yet its old elements still have to go.
    const bool statesAny = std::ranges::any_of(c_ruleElements,
                                               [&](const char* name) {
                                                   return definition.find(Format("<{}", name)) != StringView::npos;
                                               }) ||
                           definition.find("<DomainName") != StringView::npos;
    const bool typed =
        schema.featureType != FeatureType::Simple || definition.find("Annotation</FeatureType>") != StringView::npos;
    // With nothing to write and nothing to remove, the text is returned unparsed and so unchanged.
    if (!hasDomains && !statesAny && !typed && !schema.subtypes.HasField() && !schema.tracking.IsEnabled())
        return String(definition);

    pugi::xml_document document;
    if (!document.load_buffer(definition.data(), definition.size(), pugi::parse_default | pugi::parse_declaration))
        throw Error("The definition of the table cannot be read.");
    pugi::xml_node root = document.document_element();
    // Has to come before the anchor is sought and the new elements are written. Otherwise the old
    // ones would stand beside the new, and the last child taken as anchor could be one that is
    // then removed.
    for (const char* name : c_ruleElements)
        root.remove_child(name);
    WriteFieldDomains(root, schema);
    // One cursor runs through the three calls below, so their order is the order of the elements
    // in the definition and must match that of c_ruleElements.
    pugi::xml_node after = RulesAnchor(root);
    WriteSubtypes(root, after, schema);
    WriteTracking(root, after, schema.tracking);
    // Only a table with shapes has a feature type; for others FeatureType is neither written nor
    // read.
    if (schema.HasShapes())
        WriteFeatureType(root, after, schema);

    return PrintedDefinition(document, "table");
}

}  // namespace kessaline
