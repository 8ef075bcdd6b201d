/*
 * Holds the steps that the topology tools have in common, so that they open, check and name things
 * alike. The functions keep no state: they work on the parameter values and the network passed to
 * them. Those used while validating put a message on a parameter or return it, and those used
 * while running throw. Several open the network's tables anew on each call, so their answers
 * reflect the data at that moment.
 */
#include "tools/topology/topology_parameters.h"

#include <filesystem>

#include "host/data/dataset_kinds.h"
#include "host/data/versioning/versions.h"
#include "host/framework/messages.h"
#include "platform/error.h"
#include "tools/topology/messages.h"

namespace kessaline {

topology::Topology OpenTopology(const ParameterValues& values, int index) {
    const String& path = values.Path(index);
    // The message is built from the path first, and the opening runs inside OnFailure so that a
    // failure is reported with it.
    return OnFailure(msg::CannotOpenTopology(path), [&] { return topology::Topology::Open(path); });
}

int MemberClassId(const topology::Topology& topology, StringView path) {
    // Only the last part of the path is compared, so a member is found by its name wherever the
    // path says it lies.
    const topology::TopologyMember* member = topology.MemberNamed(GPCatalogPath(path).GetFile());
    if (!member)
        throw Error(msg::RuleClassNotMember(path));
    return member->classId;
}

network::GeometricNetwork OpenNetwork(const ParameterValues& values, int index) {
    const String& path = values.Path(index);
    return OnFailure(msg::CannotOpenTopology(path), [&] { return network::GeometricNetwork::Open(path); });
}

std::optional<network::GeometricNetwork> NetworkToValidate(Validation& validation, int index) {
    std::optional<network::GeometricNetwork> net;
    // The assignment happens only if OpenNetwork returns, so a failure that Check takes up leaves
    // the result empty.
    if (validation.Has(index))
        validation.Check(index, [&] { net = OpenNetwork(validation, index); });
    return net;
}

bool IsBeingEdited(const network::GeometricNetwork& net) {
    // The elements and build error tables belong to the network too, so they are examined along
    // with the feature classes.
    StringArray tables{net.ElementsPath(), net.BuildErrorsPath()};
    for (const network::NetworkClass& member : net.Classes())
        tables.push_back(net.ClassPath(member));
    return std::ranges::any_of(tables, [](const String& path) { return OpenTable(path)->IsBeingEditedAnywhere(); });
}

void ReportRebuild(Execution& run, const network::GeometricNetwork& net, std::span<const network::BuildError> errors,
                   size_t flowLost) {
    if (!errors.empty())
        run.Warn(msg::NetworkBuildErrors(errors.size(), net.BuildErrorsPath()));
    if (flowLost > 0)
        run.Warn(Format("{} of the network {} no longer end where they did and have lost their flow. Set the flow "
                        "again with Set Flow Direction.",
                        Counted(static_cast<int64_t>(flowLost), "edge", "edges"), net.Path()));
}

std::optional<Message> RebuildProblem(const network::GeometricNetwork& net) {
    const TablePtr elements = OpenTable(net.ElementsPath());
    if (Versions* versions = elements->GetWorkspace()->Offers<Versions>()) {
        // Ownership is tested for all classes before versioning for any, so a user who lacks
        // ownership is told that first, even if a class is also versioned.
        for (const network::NetworkClass& member : net.Classes()) {
            if (!versions->IsOwner(member.name))
                return msg::OnlyOwnerMay("rebuild");
        }
        for (const network::NetworkClass& member : net.Classes()) {
            if (versions->IsVersioned(member.name))
                return msg::NetworkVersioned(net.Path());
        }
    }
    // This comes last because it may open every table of the network. It also applies where the
    // workspace offers no versions.
    if (IsBeingEdited(net))
        return msg::SchemaLocked(net.Path());
    return std::nullopt;
}

std::optional<Message> LogPathProblem(const ParameterValues& values, int index) {
    const String& path = values.Path(index);
    // An empty path has to be caught first, because is_directory is false for it and it would pass
    // as usable.
    if (path.empty())
        return msg::ValueRequired(values.Parameters()[index].label.text);
    if (std::filesystem::is_directory(path))
        return msg::LogPathIsFolder(path);
    return std::nullopt;
}

StringArray NetworkClassNames(const network::GeometricNetwork& net, bool edges) {
    StringArray names;
    for (const network::NetworkClass& member : net.Classes()) {
        // With edges true this keeps the classes that are not junctions, and with edges false
        // those that are.
        if (member.IsJunction() != edges)
            names.push_back(member.name);
    }
    return names;
}

StringArray SubtypeChoices(const network::GeometricNetwork& net, StringView className) {
    const network::NetworkClass* member = net.ClassNamed(className);
    if (!member)
        return {};
    StringArray names;
    const TablePtr table = OpenTable(net.ClassPath(*member));
    for (const Subtype& subtype : table->Schema().subtypes.subtypes)
        names.push_back(subtype.name);
    // The class name stands in only for a class that was found. An unknown class has already
    // returned an empty list.
    if (names.empty())
        names.push_back(member->name);
    return names;
}

void RequireWholeSubtypes(Validation& validation, const network::GeometricNetwork& net,
                          std::initializer_list<int> classes) {
    for (const int index : classes) {
        if (validation.HasError(index) || !validation.Has(index))
            continue;
        // A class, or entries "<class> : <subtype>".
        for (const String& text : validation.Texts(index)) {
            // "Mains : Steel" gives "Mains". Without the separator, find returns npos and substr
            // keeps the whole text, so a plain class name works too.
            const network::NetworkClass* member = net.ClassNamed(Trim(text.substr(0, text.find(" : "))));
            // A name that is no member yields an empty text and is passed over here.
            const String damaged = member ? OpenTable(net.ClassPath(*member))->DamagedDefinition() : String();
            if (!damaged.empty()) {
                validation.SetBadParameter(index, {0, damaged});
                // One damaged class is enough to refuse the parameter. The loop over the other
                // parameters goes on.
                break;
            }
        }
    }
}

int SubtypeCodeOf(const network::GeometricNetwork& net, const network::NetworkClass& member, StringView subtype) {
    const TablePtr table = OpenTable(net.ClassPath(member));
    for (const Subtype& candidate : table->Schema().subtypes.subtypes) {
        // Names are compared without regard to case, and the first match wins.
        if (EqualsNoCase(candidate.name, subtype))
            return candidate.code;
    }
    return 0;
}

const network::NetworkClass& NetworkClassNamed(const network::GeometricNetwork& net, StringView name) {
    const network::NetworkClass* member = net.ClassNamed(name);
    if (!member)
        throw Error(msg::CannotBeUsedThere(name, Format("it takes no part in the geometric network {}", net.Path())));
    // This refers to the object that ClassNamed found and is no copy, so callers must not keep it
    // beyond the life of that object.
    return *member;
}

String BareClassName(StringView name) {
    // The dot is tested before the colon: a name such as "db.owner.Mains" goes to UnqualifiedName,
    // "Water:Mains" becomes "Mains", and "Mains" stays as it is.
    if (name.find('.') != StringView::npos)
        return UnqualifiedName(name);
    const size_t colon = name.rfind(':');
    return String(colon == StringView::npos ? name : name.substr(colon + 1));
}

}  // namespace kessaline
