/*
 * Keeps a geometric network's classes, weights, associations and rules as a JSON body in its
 * workspace, and carries out the operations on them. Create checks a request, fills a network in
 * memory and ends in Build, while Open reads a stored definition back through LoadDefinition and
 * ReadBody. RemoveClass, AddRule and RemoveRules change the lists in memory, then Save writes the
 * definition anew. Flow lies apart, in the elements table, which the two SetFlow methods read and
 * write back. The body describes classes by position and the names stand in the definition's
 * member list, so both must keep one order.
 */
#include "engines/network/network.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "engines/network/logical_network.h"
#include "engines/network/messages.h"
#include "engines/network/network_tables.h"
#include "host/data/composite_fields.h"
#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/edit_session.h"
#include "host/data/table_writer.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "platform/messages.h"

namespace kessaline::network {
namespace {

using Json = nlohmann::ordered_json;

String LastName(StringView path) {
    return GPCatalogPath(path).GetFile();
}

// The store of composite definitions that the location's workspace offers. A location without a
// workspace, or with one that offers no such store, is refused with E_NOTIMPL. The reference comes
// out of the location's workspace, so use it while the location still lives.
CompositeDatasets& HolderOf(const DatasetLocation& location) {
    auto* holder = location.workspace ? location.workspace->Offers<CompositeDatasets>() : nullptr;
    if (!holder)
        throw Error(Format("{} cannot hold geometric networks. Use a .gpkg or a .gdb.", location.workspacePath),
                    E_NOTIMPL);
    return *holder;
}

// Writes the keys that RuleOf reads, so a key changed here must change there. Lists that begin
// with a string become the members of an object, while a junction's two numbers stay an array:
// class 3 with subtype 0 is written as [3,0].
Json RuleJson(const ConnectivityRule& rule) {
    Json junctions = Json::array();
    for (const auto& [classId, subtype] : rule.junctions)
        junctions.push_back({classId, subtype});
    return {{"type", rule.type},
            {"fromClass", rule.fromClass},
            {"fromSubtype", rule.fromSubtype},
            {"toClass", rule.toClass},
            {"toSubtype", rule.toSubtype},
            {"junctions", junctions},
            {"defaultJunction", rule.defaultJunction},
            {"edgeMinimum", rule.edgeMinimum},
            {"edgeMaximum", rule.edgeMaximum},
            {"junctionMinimum", rule.junctionMinimum},
            {"junctionMaximum", rule.junctionMaximum},
            {"isDefault", rule.isDefault}};
}

/// Why a definition's body cannot be read.
struct Unreadable {
    // Thrown by IntAt and RuleOf and caught in ReadBody, which knows the network's path and adds
    // it.
    String why;
};

/// A whole number that an int holds; `fallback` stands for one that is not there.
int IntAt(const Json& object, const char* key, std::optional<int> fallback = std::nullopt) {
    // The library's find returns end() for a value that is no object, so without this check a
    // stray number or list would quietly yield the fallback.
    if (!object.is_object())
        throw Unreadable{"an entry is no object"};
    const auto found = object.find(key);
    // The fallback covers a missing key alone; a key that holds null or a text is still refused
    // below.
    if (found == object.end() && fallback)
        return *fallback;
    if (found == object.end())
        throw Unreadable{Format("\"{}\" is missing", key)};
    // The range is tested on the JSON number before get<int>, which converts without a check:
    // 2147483648 is refused here instead of turning into another number. A value written as 1.0
    // counts as a fraction and is refused too.
    if (!found->is_number_integer() || *found < std::numeric_limits<int>::min() ||
        *found > std::numeric_limits<int>::max())
        throw Unreadable{Format("\"{}\" is no whole number of 32 bits", key)};
    return found->get<int>();
}

// The type and the two classes must be there; a missing subtype reads as 0, and a missing default
// junction or limit as -1. An isDefault that is no boolean makes the library throw, which ReadBody
// turns into its refusal.
ConnectivityRule RuleOf(const Json& json) {
    ConnectivityRule rule{.type = IntAt(json, "type"),
                          .fromClass = IntAt(json, "fromClass"),
                          .fromSubtype = IntAt(json, "fromSubtype", 0),
                          .toClass = IntAt(json, "toClass"),
                          .toSubtype = IntAt(json, "toSubtype", 0),
                          .defaultJunction = IntAt(json, "defaultJunction", -1),
                          .edgeMinimum = IntAt(json, "edgeMinimum", -1),
                          .edgeMaximum = IntAt(json, "edgeMaximum", -1),
                          .junctionMinimum = IntAt(json, "junctionMinimum", -1),
                          .junctionMaximum = IntAt(json, "junctionMaximum", -1),
                          .isDefault = json.value("isDefault", false)};
    for (const Json& junction : json.value("junctions", Json::array())) {
        if (!junction.is_array() || junction.size() != 2)
            throw Unreadable{"a junction of a rule is no pair"};
        // Wrapped in an object so that IntAt checks both numbers and can name the bad one: [3,0]
        // becomes class 3 and subtype 0.
        const Json pair = {{"class", junction[0]}, {"subtype", junction[1]}};
        rule.junctions.emplace_back(IntAt(pair, "class"), IntAt(pair, "subtype"));
    }
    return rule;
}

// Weights of whole numbers take fields of whole numbers alone; Single and Double take these and
// the floating ones as well, so an Integer field can feed a Double weight but not the reverse.
bool IsWeightField(FieldType field, WeightType weight) {
    switch (weight) {
        case WeightType::BitGate:
        case WeightType::Integer:
            return field == FieldType::SmallInteger || field == FieldType::Integer || field == FieldType::BigInteger;
        case WeightType::Single:
        case WeightType::Double:
            return field == FieldType::SmallInteger || field == FieldType::Integer || field == FieldType::BigInteger ||
                   field == FieldType::Single || field == FieldType::Double;
    }
    return false;
}

// The role as the refusal in Create spells it; a value without a case gives an empty text.
StringView RoleName(FeatureType type) {
    switch (type) {
        case FeatureType::SimpleJunction: return "SIMPLE_JUNCTION";
        case FeatureType::SimpleEdge: return "SIMPLE_EDGE";
        case FeatureType::ComplexEdge: return "COMPLEX_EDGE";
    }
    return "";
}

/// A member's Enabled field, its SourceSink field where it has sources and sinks, and the fields that the weights are
/// taken from, which a build and every trace read.
StringArray FieldsReadOf(const CompositeDefinition& definition, StringView member) {
    StringArray fields{String(c_enabledField)};
    // Parsing without exceptions gives a discarded value for a broken body, which is no object, so
    // such a network still names the Enabled field.
    const Json body = Json::parse(definition.body, nullptr, false);
    if (!body.is_object())
        return fields;
    const Json classes = body.value("classes", Json::array());
    // Entry i of the body's classes belongs to member i of the definition, the order that Save
    // writes. The shorter list ends the loop.
    for (size_t i = 0; i < definition.members.size() && i < classes.size(); ++i) {
        if (NamesTable({definition.members[i]}, member) && classes[i].is_object() &&
            classes[i].value("sourcesSinks", false))
            fields.emplace_back(c_sourceSinkField);
    }
    // Associations carry the class name themselves, so they are matched by name and not by
    // position. A field that feeds two weights is listed twice.
    for (const Json& association : body.value("associations", Json::array())) {
        if (association.is_object() && NamesTable({association.value("className", String())}, member))
            fields.push_back(association.value("field", String()));
    }
    return fields;
}

// The initializer registers FieldsReadOf as the program starts; the constant exists for that
// effect and its value is not read.
[[maybe_unused]] const bool c_tellsFieldsRead = [] {
    SetCompositeFieldUse(DatasetKind::GeometricNetwork, FieldsReadOf);
    return true;
}();

}  // namespace

// The request is checked and its names are turned into ids before Build is called, so a refused
// request does not get as far as building. The order of the steps matters: associations look up
// weights and classes that the loops before them have added.
GeometricNetwork GeometricNetwork::Create(StringView featureDatasetPath, StringView name, const BuildRequest& request,
                                          const Poll& poll) {
    const std::optional<DataElement> group = Describe(featureDatasetPath);
    if (!group || !group->Is(DatasetKind::FeatureDataset))
        throw Error(msg::DatasetNotFound(featureDatasetPath));
    GPCatalogPath path(group->path);
    path.AppendFile(name);
    const DatasetLocation location = Locate(path.Text());
    if (location.kind)
        throw Error(msg::AlreadyExists(path.Text()), E_ALREADY_EXISTS);
    CheckNewName(location);
    // Called for its check alone: a workspace that cannot hold networks is refused before the
    // classes are looked at.
    HolderOf(location);

    GeometricNetwork network;
    network.m_path = path.Text();
    network.m_workspacePath = location.workspacePath;
    network.m_group = LastName(group->path);
    network.m_groupPath = group->path;
    network.m_reference = group->schema.geometry.spatialReference;
    // A negative tolerance counts as 0, and 0 turns snapping off in the call of Build below.
    network.m_snapTolerance = std::max(request.snapTolerance, 0.0);

    // At least one class must serve as an edge; an empty list of classes is refused here as well.
    if (std::ranges::none_of(request.classes,
                             [](const SourceClass& c) { return c.type != FeatureType::SimpleJunction; }))
        throw Error(msg::NoNetworkClasses());
    // The names that existing composites hold, as members or as tables of their own. A class among
    // them cannot join this network.
    const StringArray taken = ClassesOfComposites(location.Path());
    for (const SourceClass& source : request.classes) {
        // Only the last part of the given name counts: the class is sought in the feature dataset,
        // wherever a path in the request leads.
        const String classPath = group->path + '/' + LastName(source.name);
        const std::optional<DataElement> element = Describe(classPath);
        if (!element || !element->Is(DatasetKind::FeatureClass))
            throw Error(msg::ClassOutsideFeatureDataset(source.name, group->path));
        const GeometryType shape = element->schema.geometry.type;
        const bool fits =
            source.type == FeatureType::SimpleJunction ? shape == GeometryType::Point : shape == GeometryType::Polyline;
        if (!fits)
            throw Error(msg::CannotServeAs(classPath, RoleName(source.type),
                                           "junctions are point feature classes, edges line feature classes"));
        // The name comes from the located dataset, not from the request. ClassNamed finds a class
        // that the request gives twice, and the list of taken names one that another composite
        // holds.
        const String stored = LastName(Locate(classPath).name);
        if (network.ClassNamed(stored) || FindNoCase(taken, stored))
            throw Error(msg::ClassAlreadyTaken(classPath, network.m_path));
        // Class ids follow the order of the request. Sources and sinks are kept for junction
        // classes alone, whatever the request says of an edge class.
        network.m_classes.push_back(
            {.classId = network.m_nextClassId++,
             .name = stored,
             .type = source.type,
             .sourcesSinks = source.type == FeatureType::SimpleJunction && source.sourcesSinks});
    }
    int nextWeight = 1;
    // Taken by value because the id is overwritten: weights are numbered 1, 2, 3 in the order of
    // the request, whatever ids they came with.
    for (NetworkWeight weight : request.weights) {
        if (std::ranges::any_of(network.m_weights,
                                [&](const NetworkWeight& other) { return EqualsNoCase(other.name, weight.name); }))
            throw Error(msg::WeightDefinedTwice(weight.name));
        if (weight.type == WeightType::BitGate && (weight.bitgateSize < 0 || weight.bitgateSize > 31))
            throw Error(msg::BitgateSizeOutOfRange(weight.bitgateSize));
        weight.id = nextWeight++;
        network.m_weights.push_back(weight);
    }
    for (const AssociationRequest& given : request.associations) {
        const auto found = std::ranges::find_if(network.m_weights, [&](const NetworkWeight& weight) {
            return EqualsNoCase(weight.name, given.weightName);
        });
        if (found == network.m_weights.end())
            throw Error(msg::NotDefined(Format("The weight {} of the network", given.weightName),
                                        "define it in the weights before associating it with a field"));
        const NetworkClass* member = network.ClassNamed(given.className);
        if (!member)
            throw Error(msg::CannotBeUsedThere(given.className,
                                               Format("it takes no part in the geometric network {}", network.m_path)));
        const TablePtr table = OpenTable(network.ClassPath(*member));
        const std::optional<int> field = table->GetFields().Find(given.field);
        if (!field || !IsWeightField(table->GetFields()[*field].type, found->type))
            throw Error(msg::CannotTake(Format("The field {} of {}", given.field, network.ClassPath(*member)),
                                        Format("the weight {}", found->name),
                                        "it is missing, or not of numbers of that type"));
        // Stored with the weight's id and with the class and field names as the member and its
        // table spell them, so the request's own spelling is not carried on.
        network.m_associations.push_back(
            {.weightId = found->id, .className = member->name, .field = table->GetFields()[*field].name});
    }
    // The network's own junction class comes last and takes the id after those of the request. The
    // check below relies on it being at the back, and because it is added after the associations,
    // a request cannot tie a weight to it.
    network.m_classes.push_back(
        {.classId = network.m_nextClassId++, .name = network.JunctionClassName(), .type = FeatureType::SimpleJunction});
    // Its own tables take names of their own: a dataset that has one of them is the user's, and stays.
    for (const String& table :
         {network.ClassPath(network.m_classes.back()), network.ElementsPath(), network.BuildErrorsPath()}) {
        if (const DatasetLocation own = Locate(table); own.kind)
            throw Error(msg::AlreadyExists(own.Path()), E_ALREADY_EXISTS);
    }
    // The edges of the replaced network, under the ids that their classes have now.
    std::vector<Element> before;
    if (request.replaced) {
        // Copied, since the class id of an edge is changed while the replaced network's elements
        // stay as they are.
        for (Element element : request.replaced->elements) {
            if (element.type == ElementType::Edge) {
                // Ids may differ between the two networks, so an edge finds its class by name: if
                // Mains had the id 4 and now has 2, its elements go from 4 to 2.
                const auto name = request.replaced->classNames.find(element.classId);
                const NetworkClass* member =
                    name != request.replaced->classNames.end() ? network.ClassNamed(name->second) : nullptr;
                // An edge whose class the new network does not take has no place in it and is left
                // out.
                if (!member)
                    continue;
                element.classId = member->classId;
            }
            before.push_back(element);
        }
    }
    // Tables need no replacing, since the check above found their names free. The pointer to the
    // local list of elements is good for the length of this call. The build errors that Build
    // returns are not handed on; BuildErrors reads them from their table.
    network.Build({.snap = network.m_snapTolerance > 0,
                   .preserveEnabled = request.preserveEnabled,
                   .keepFlow = request.replaced != nullptr,
                   .zSnap = request.zSnapTolerance,
                   .replaceTables = false,
                   .before = &before},
                  poll);
    return network;
}

// Lists the names that are in use by composites, both member classes and tables the composites
// made. A network's junction class stands in both lists of its definition, so it can appear twice.
StringArray ClassesOfComposites(StringView path, StringView except) {
    StringArray taken;
    for (const auto& [name, definition] : CompositesIn(Locate(path))) {
        // The exception frees the members of that one composite. Its own tables are still added
        // below, so its junction class stays taken even when the composite itself is excepted.
        if (except.empty() || !EqualsNoCase(LastName(name), except))
            taken.insert(taken.end(), definition.members.begin(), definition.members.end());
        taken.insert(taken.end(), definition.tables.begin(), definition.tables.end());
    }
    return taken;
}

// An Error from Locate counts as a plain no, so callers can ask about a path that leads nowhere;
// other exceptions pass through. Kinds are told apart by address.
bool GeometricNetwork::IsNetwork(StringView path) {
    try {
        return Locate(path).kind == &DatasetKind::GeometricNetwork;
    } catch (const Error&) {
        return false;
    }
}

// Throws where nothing is found, where the dataset is of another kind, or where the stored
// definition is missing, of another kind or unreadable.
GeometricNetwork GeometricNetwork::Open(StringView path) {
    const DatasetLocation location = Locate(path);
    if (!location.kind)
        throw Error(msg::DatasetNotFound(path));
    if (location.kind != &DatasetKind::GeometricNetwork)
        throw Error(msg::KindNotRead(path, "give the path of a geometric network in a feature dataset"));
    const std::optional<CompositeDefinition> definition = HolderOf(location).ReadComposite(LastName(location.name));
    if (!definition || definition->kind != &DatasetKind::GeometricNetwork)
        throw Error(msg::KindNotRead(path, "give the path of a geometric network in a feature dataset"));
    GeometricNetwork network;
    // Both paths must be set before LoadDefinition, which builds the path of the feature dataset
    // from one and names the other when it refuses the body.
    network.m_path = location.Path();
    network.m_workspacePath = location.workspacePath;
    network.LoadDefinition(*definition);
    return network;
}

// Returns the first network that has the class among its members, the network's own junction class
// included, and nothing for a path that is no table. A network found is opened in full, so an
// unreadable definition throws here.
std::optional<GeometricNetwork> GeometricNetwork::OfClass(StringView featureClassPath) {
    const DatasetLocation location = Locate(featureClassPath);
    if (!location.IsTable())
        return std::nullopt;
    for (const auto& [name, definition] : CompositesIn(location)) {
        if (definition.kind == &DatasetKind::GeometricNetwork &&
            FindNoCase(definition.members, LastName(location.name)))
            return Open(location.workspacePath + '/' + name);
    }
    return std::nullopt;
}

void GeometricNetwork::LoadDefinition(const CompositeDefinition& definition) {
    m_group = definition.group;
    m_groupPath = m_workspacePath + '/' + m_group;
    ReadBody(definition.body, definition.members);
    const std::optional<DataElement> group = Describe(m_groupPath);
    // The definition does not store the spatial reference: it is taken from the feature dataset at
    // each load, and is a default one where the dataset cannot be described.
    m_reference = group ? group->schema.geometry.spatialReference : SpatialReference();
}

// Fills the lists from the text that BodyText writes. It appends without clearing and throws
// halfway through a bad body, so it must run on a new network that is dropped when it fails, as
// both of its callers do.
void GeometricNetwork::ReadBody(StringView text, const StringArray& members) {
    const auto refuse = [&](StringView why) { throw Error(msg::NetworkDefinitionUnreadable(m_path, why)); };
    try {
        const Json body = Json::parse(text);
        if (!body.is_object())
            refuse("it is no object");
        m_snapTolerance = body.value("snapTolerance", 0.0);
        m_nextClassId = IntAt(body, "nextClassId", 1);
        // An id is handed out by raising this number afterwards, which would overflow at the
        // largest int.
        if (m_nextClassId == std::numeric_limits<int>::max())
            refuse("no class id is left for another class");
        const Json& classes = body.at("classes");
        if (!classes.is_array())
            refuse("its classes are no list");
        // The body holds no class names: entry i takes members[i], and entries beyond the shorter
        // list are left out.
        for (size_t i = 0; i < classes.size() && i < members.size(); ++i) {
            const int type = IntAt(classes[i], "type");
            // Checked before the cast, so that no number outside the three roles gets into
            // m_classes.
            if (type != static_cast<int>(FeatureType::SimpleJunction) &&
                type != static_cast<int>(FeatureType::SimpleEdge) && type != static_cast<int>(FeatureType::ComplexEdge))
                refuse(Format("{} is no feature type", type));
            m_classes.push_back({.classId = IntAt(classes[i], "classId"),
                                 .name = members[i],
                                 .type = static_cast<FeatureType>(type),
                                 .sourcesSinks = classes[i].value("sourcesSinks", false)});
            const int id = m_classes.back().classId;
            // The class is in the list already, so a count of 1 is the class itself and 2 means a
            // repeated id. The largest int is refused because the next line adds 1.
            if (id < 1 || id == std::numeric_limits<int>::max() ||
                std::ranges::count(m_classes, id, &NetworkClass::classId) > 1)
                refuse(Format("the class id {} is not a new one above 0 with room for another after it", id));
            // The next id stays above those in use: a stored 3 with a class of id 7 becomes 8. A
            // stored 9 stays 9, so the id of a class removed earlier is not given out again.
            m_nextClassId = std::max(m_nextClassId, id + 1);
        }
        for (const Json& weight : body.value("weights", Json::array())) {
            const int type = IntAt(weight, "type");
            if (type < static_cast<int>(WeightType::BitGate) || type > static_cast<int>(WeightType::Double))
                refuse(Format("{} is no weight type", type));
            m_weights.push_back({.id = IntAt(weight, "id"),
                                 .name = weight.at("name").get<String>(),
                                 .type = static_cast<WeightType>(type),
                                 .bitgateSize = IntAt(weight, "bitgateSize", 0)});
            if (m_weights.back().bitgateSize < 0 || m_weights.back().bitgateSize > 31)
                refuse(Format("the bitgate size {} is outside 0 to 31", m_weights.back().bitgateSize));
        }
        for (const Json& association : body.value("associations", Json::array())) {
            m_associations.push_back({.weightId = IntAt(association, "weightId"),
                                      .className = association.at("className").get<String>(),
                                      .field = association.at("field").get<String>()});
        }
        for (const Json& rule : body.value("rules", Json::array())) {
            m_rules.push_back(RuleOf(rule));
            const ConnectivityRule& read = m_rules.back();
            if (read.type != c_edgeEdgeRule && read.type != c_edgeJunctionRule)
                refuse(Format("{} is no connectivity rule type", read.type));
            // The default is an index into the rule's junctions, or -1 for none: with two
            // junctions, -1, 0 and 1 pass and 2 is refused. The cast keeps the comparison signed;
            // otherwise -1 would count as a huge number.
            if (read.defaultJunction < -1 || read.defaultJunction >= static_cast<int>(read.junctions.size()))
                refuse(Format("the default junction {} is none of the rule's", read.defaultJunction));
        }
    } catch (const Json::exception& e) {
        // Broken syntax, missing keys and values of the wrong type arrive here from the library
        // and end in the same kind of refusal as the checks above.
        refuse(CauseText(e));
    } catch (const Unreadable& e) {
        refuse(e.why);
    }
}

// Fills just what the body holds. The paths and the spatial reference stay unset, so the result
// serves for looking at a definition and not for opening tables or saving.
GeometricNetwork GeometricNetwork::FromBody(StringView body, const StringArray& members) {
    GeometricNetwork network;
    network.ReadBody(body, members);
    return network;
}

// Writes the whole definition anew from memory. Members follow the order of m_classes, as the
// classes in BodyText do; ReadBody pairs the two by position, so neither may be sorted or filtered
// alone.
void GeometricNetwork::Save() const {
    CompositeDefinition definition{.kind = &DatasetKind::GeometricNetwork, .group = m_group, .body = BodyText()};
    // Names without the feature dataset's path. They must match ElementsPath, BuildErrorsPath and
    // JunctionClassName, or the definition would list tables other than those the network uses.
    definition.tables = {Name() + String(c_elementsSuffix), Name() + String(c_buildErrorsSuffix), JunctionClassName()};
    for (const NetworkClass& member : m_classes)
        definition.members.push_back(member.name);
    HolderOf(Locate(m_path)).WriteComposite(Name(), definition);
}

// The counterpart of ReadBody: enumerations go out as their numbers, so changing the value of an
// enumerator would change the meaning of stored networks. Class names are left to the definition's
// members.
String GeometricNetwork::BodyText() const {
    Json body = {{"snapTolerance", m_snapTolerance}, {"nextClassId", m_nextClassId},  {"classes", Json::array()},
                 {"weights", Json::array()},         {"associations", Json::array()}, {"rules", Json::array()}};
    for (const NetworkClass& member : m_classes) {
        body["classes"].push_back({{"classId", member.classId},
                                   {"type", static_cast<int>(member.type)},
                                   {"sourcesSinks", member.sourcesSinks}});
    }
    for (const NetworkWeight& weight : m_weights) {
        body["weights"].push_back({{"id", weight.id},
                                   {"name", weight.name},
                                   {"type", static_cast<int>(weight.type)},
                                   {"bitgateSize", weight.bitgateSize}});
    }
    for (const WeightAssociation& association : m_associations) {
        body["associations"].push_back(
            {{"weightId", association.weightId}, {"className", association.className}, {"field", association.field}});
    }
    for (const ConnectivityRule& rule : m_rules)
        body["rules"].push_back(RuleJson(rule));
    return body.dump();
}

String GeometricNetwork::Name() const {
    return LastName(m_path);
}

// A name matches in full, by the last part of a path, or, when it has no dot, by the unqualified
// part of the stored name: "mains" finds "ops.mains", but "gis.mains" does not. The first match
// wins. The pointer leads into m_classes and lasts until that list changes.
const NetworkClass* GeometricNetwork::ClassNamed(StringView name) const {
    // In a database, "mains" names "owner.mains".
    const String last = LastName(name);
    const auto found = std::ranges::find_if(m_classes, [&](const NetworkClass& member) {
        return EqualsNoCase(member.name, name) || EqualsNoCase(member.name, last) ||
               (last.find('.') == String::npos && EqualsNoCase(UnqualifiedName(member.name), last));
    });
    return found == m_classes.end() ? nullptr : &*found;
}

// Null for an unknown id. As with ClassNamed, the pointer does not outlast a change of m_classes.
const NetworkClass* GeometricNetwork::ClassWithId(int classId) const {
    const auto found = std::ranges::find(m_classes, classId, &NetworkClass::classId);
    return found == m_classes.end() ? nullptr : &*found;
}

String GeometricNetwork::ClassPath(const NetworkClass& networkClass) const {
    return m_groupPath + '/' + networkClass.name;
}

// Derived from the network's name and stored under no flag: RemoveClass and the edit hooks
// recognise the network's own class by comparing with this name.
String GeometricNetwork::JunctionClassName() const {
    return Name() + "_Junctions";
}

String GeometricNetwork::ElementsPath() const {
    return m_groupPath + '/' + Name() + String(c_elementsSuffix);
}

String GeometricNetwork::BuildErrorsPath() const {
    return m_groupPath + '/' + Name() + String(c_buildErrorsSuffix);
}

// Asks Build to keep the flow and leaves the other options at their defaults. The errors found are
// returned to the caller.
std::vector<BuildError> GeometricNetwork::Rebuild(const Poll& poll) {
    return Build({.keepFlow = true}, poll);
}

// Prepares the same rebuild without finishing it: the caller holds the staged build and must call
// its Commit. The edit hook uses this when all rows of a member were deleted.
GeometricNetwork::StagedBuild GeometricNetwork::StageFollowingEdit() const {
    return Stage({.keepFlow = true}, {});
}

// Class names go along with the elements because a new network may number its classes differently;
// Create translates the ids through them. It reads the elements table, so call it while the old
// network still exists.
ReplacedFlow GeometricNetwork::FlowToKeep() const {
    ReplacedFlow flow{.elements = ReadElements(ElementsPath())};
    for (const NetworkClass& member : m_classes)
        flow.classNames[member.classId] = member.name;
    return flow;
}

// Reads back the errors that were stored, without building again. A row with no OID is given as 0.
std::vector<BuildError> GeometricNetwork::BuildErrors() const {
    std::vector<BuildError> errors;
    const TablePtr table = OpenTable(BuildErrorsPath());
    const int name = table->FieldIndex("ClassName"), oid = table->FieldIndex("OID"),
              problem = table->FieldIndex("Problem");
    CursorPtr rows = table->Search();
    for (Row row; rows->Next(row);)
        errors.push_back({row[name].ToText(), row[oid].ToInteger().value_or(0), row[problem].ToText()});
    return errors;
}

// Changes the definition alone and rewrites no element, so the class must be empty first. The
// network's own junction class is refused, since the network cannot do without it.
void GeometricNetwork::RemoveClass(StringView name) {
    const NetworkClass* member = ClassNamed(name);
    if (!member)
        throw Error(msg::CannotBeUsedThere(name, Format("it takes no part in the geometric network {}", m_path)));
    if (EqualsNoCase(member->name, JunctionClassName()))
        throw Error(msg::OwnJunctionClass(ClassPath(*member)));
    if (OpenTable(ClassPath(*member))->Count() > 0)
        throw Error(
            msg::CannotBeWhile(ClassPath(*member), "removed from the network",
                               "it still holds features. Delete them first, or rebuild the network without it"));
    // Copied out because member points into m_classes, whose entries move during the erasing
    // below.
    const int classId = member->classId;
    const String removed = member->name;
    // A rule goes as a whole when the class is at either end, and also when it is just one of the
    // junctions listed.
    std::erase_if(m_rules, [&](const ConnectivityRule& rule) {
        return rule.fromClass == classId || rule.toClass == classId ||
               std::ranges::any_of(rule.junctions, [&](const auto& junction) { return junction.first == classId; });
    });
    std::erase_if(m_associations,
                  [&](const WeightAssociation& association) { return EqualsNoCase(association.className, removed); });
    std::erase_if(m_classes, [&](const NetworkClass& other) { return other.classId == classId; });
    Save();
}

// A class without subtypes gives 0 for whatever name is asked, the same value that a rule has when
// it names no subtype. Nothing is returned only where the class has subtypes and none bears the
// name.
std::optional<int> GeometricNetwork::SubtypeCode(const NetworkClass& networkClass, StringView subtypeName) const {
    const Subtypes subtypes = OpenTable(ClassPath(networkClass))->Schema().subtypes;
    if (subtypes.subtypes.empty())
        return 0;
    for (const Subtype& subtype : subtypes.subtypes) {
        if (EqualsNoCase(subtype.name, subtypeName))
            return subtype.code;
    }
    return std::nullopt;
}

// A class without subtypes lends its own name. An unknown class, or a code that its subtypes lack,
// gives an empty text.
String GeometricNetwork::SubtypeName(int classId, int code) const {
    const NetworkClass* member = ClassWithId(classId);
    if (!member)
        return {};
    const Subtypes subtypes = OpenTable(ClassPath(*member))->Schema().subtypes;
    if (subtypes.subtypes.empty())
        return member->name;
    const Subtype* subtype = subtypes.Find(code);
    return subtype ? subtype->name : String();
}

void GeometricNetwork::AddRule(const ConnectivityRule& rule) {
    const NetworkClass* from = ClassWithId(rule.fromClass);
    const NetworkClass* to = ClassWithId(rule.toClass);
    const bool edgeEdge = rule.type == c_edgeEdgeRule;
    const auto describe = [&] {
        return Format("{} and {}", from ? from->name : String("?"), to ? to->name : String("?"));
    };
    // The first end must be an edge. For an edge-edge rule the second must be an edge too;
    // otherwise it must be a junction. An id that no class has is refused as well, and shows as
    // "?" in the message.
    if (!from || !to || from->IsJunction() || to->IsJunction() != !edgeEdge)
        throw Error(msg::RuleUnfitting(describe()));
    for (const auto& [junction, subtype] : rule.junctions) {
        const NetworkClass* member = ClassWithId(junction);
        if (!member || !member->IsJunction())
            throw Error(msg::RuleUnfitting(describe()));
    }
    // Tested before the rule is added, so a refused rule changes neither the list nor the stored
    // definition.
    if (std::ranges::any_of(m_rules, [&](const ConnectivityRule& other) { return other.SameEnds(rule); }))
        throw Error(msg::ConnectivityRuleExists(RuleText(rule)));
    m_rules.push_back(rule);
    Save();
}

// Each index must be below the number of rules, as they stood before the call; erase does not
// check it.
void GeometricNetwork::RemoveRules(std::vector<size_t> indexes) {
    // Highest first, so that an erasure does not shift the rules still to go: of 1, 3 and 3, rule
    // 3 goes and then rule 1. Dropping repeats, which works because equal indexes now stand
    // together, keeps the second 3 from taking the rule that moved into its place.
    std::ranges::sort(indexes, std::greater<>());
    indexes.erase(std::ranges::unique(indexes).begin(), indexes.end());
    for (const size_t index : indexes)
        m_rules.erase(m_rules.begin() + static_cast<std::ptrdiff_t>(index));
    Save();
}

// Class and subtype of both ends, such as Mains-Mains-Valves-Gate, where Mains has no subtypes and
// so repeats its name. Junctions and limits are not part of the text.
String GeometricNetwork::RuleText(const ConnectivityRule& rule) const {
    const auto name = [&](int classId) {
        const NetworkClass* member = ClassWithId(classId);
        return member ? member->name : String();
    };
    return Format("{}-{}-{}-{}", name(rule.fromClass), SubtypeName(rule.fromClass, rule.fromSubtype),
                  name(rule.toClass), SubtypeName(rule.toClass, rule.toSubtype));
}

// Gives all edges one flow. Junctions are written back with them unchanged, and the writer's
// Commit comes last.
void GeometricNetwork::SetFlow(Flow flow) {
    std::vector<Element> elements = ReadElements(ElementsPath());
    for (Element& element : elements) {
        if (element.type == ElementType::Edge)
            element.flow = flow;
    }
    TableWriter writer = WriteElements(ElementsPath(), elements, m_reference);
    writer.Commit();
}

void GeometricNetwork::SetFlowFromSourcesAndSinks() {
    const LogicalNetwork graph = Load();
    std::vector<Element> elements = ReadElements(ElementsPath());
    const std::vector<Flow> flows = graph.FlowFromSourcesAndSinks();
    for (Element& element : elements) {
        // Flows are ordered by the graph's edge index, not by element id: if edge 7 has the index
        // 2, it takes flows[2]. EdgeIndex throws for an id that the graph lacks, so the graph and
        // this list must come from the same state of the table.
        if (element.type == ElementType::Edge)
            element.flow = flows[graph.EdgeIndex(element.eid)];
    }
    TableWriter writer = WriteElements(ElementsPath(), elements, m_reference);
    writer.Commit();
}

// Goes through the classes of the type in their order and returns the nearest feature of the first
// class that has one in reach; a nearer feature of a later class is not considered. Of two at the
// same distance in a class, the one read later wins.
std::optional<FeatureRef> GeometricNetwork::FeatureAt(WKSPoint point, FeatureType type) const {
    // The small constant keeps the search box from shrinking to nothing where both tolerances are
    // 0.
    const double tolerance = std::max({m_snapTolerance, m_reference.XYTolerance(), 1e-9});
    const WKSEnvelope box{point.x - tolerance, point.y - tolerance, point.x + tolerance, point.y + tolerance};
    for (const NetworkClass& member : m_classes) {
        if (member.type != type)
            continue;
        std::optional<FeatureRef> best;
        // Starting at the tolerance makes this the limit as well: the box reaches further at its
        // corners, so a feature that the search returns may still be too far away.
        double bestDistance = tolerance;
        CursorPtr rows = OpenTable(ClassPath(member))->Search({.extent = box, .subFields = std::vector<int>{}});
        for (Row row; rows->Next(row);) {
            if (row.shape.IsEmpty())
                continue;
            std::span<const WKSPoint> xy = row.shape.XY();
            if (member.IsJunction()) {
                const double d = std::hypot(xy[0].x - point.x, xy[0].y - point.y);
                if (d <= bestDistance)
                    bestDistance = d, best = FeatureRef{member.classId, row.oid, 0};
                continue;
            }
            // The length of the segments already passed; with the share of the current one it
            // gives the position along the whole line.
            double along = 0, total = row.shape.Length();
            for (size_t i = 0; i + 1 < xy.size(); ++i) {
                const double dx = xy[i + 1].x - xy[i].x, dy = xy[i + 1].y - xy[i].y, length = std::hypot(dx, dy);
                // The nearest point of the segment, as a share of its length held between its two
                // ends. A segment of no length has t = 0, which avoids dividing by zero.
                const double t =
                    length > 0 ? std::clamp(((point.x - xy[i].x) * dx + (point.y - xy[i].y) * dy) / (length * length),
                                            0.0, 1.0)
                               : 0.0;
                const double d = std::hypot(xy[i].x + t * dx - point.x, xy[i].y + t * dy - point.y);
                // The position runs from 0 to 1. On a line from (0,0) over (10,0) to (10,10), the
                // point (10,4) lies on the second segment with t = 0.4, so the position is (10 +
                // 0.4 * 10) / 20 = 0.7. A line without length is not taken, as the division would
                // fail.
                if (d <= bestDistance && total > 0)
                    bestDistance = d, best = FeatureRef{member.classId, row.oid, (along + t * length) / total};
                along += length;
            }
        }
        if (best)
            return best;
    }
    return std::nullopt;
}

// Builds a new graph from the elements as they are stored now. The graph keeps its own copies and
// no link to this network, so later edits show only after another Load.
LogicalNetwork GeometricNetwork::Load(const Poll& poll) const {
    return LogicalNetwork(*this, ReadElements(ElementsPath()), poll);
}

}  // namespace kessaline::network
