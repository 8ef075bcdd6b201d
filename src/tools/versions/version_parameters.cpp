/*
 * Turns the parameters of the version tools into opened databases, version names and table names.
 * OfferVersions opens the connection through VersionedDatabase and leaves the listing to
 * OfferVersionsOf, which filters, sorts and offers the names and then checks the given value
 * against them. These two answer errors in opening or listing with a warning on a given value,
 * whereas VersionedDatabase and VersionedInputOf throw when the workspace offers no versions. Both
 * of the latter keep the workspace beside the Versions pointer that they got from it.
 */
#include "tools/versions/version_parameters.h"

#include <set>

#include "host/data/catalog.h"
#include "host/data/dataset_kinds.h"
#include "host/data/versioning/messages.h"
#include "server/messages.h"
#include "tools/versions/messages.h"

namespace kessaline {

// The second initialiser reads m_workspace, so that member has to stay declared before m_versions.
VersionedDatabase::VersionedDatabase(const ParameterValues& values, int connection)
    : m_workspace(OpenWorkspace(values.Path(connection))), m_versions(m_workspace->Offers<Versions>()) {
    if (!m_versions)
        throw Error(msg::NoVersioningCatalogue(values.Path(connection)), E_FAIL);
}

void OfferVersions(Validation& validation, int connection, int version, VersionListOptions options) {
    if (!validation.Has(connection))
        return;
    try {
        const VersionedDatabase database(validation, connection);
        // Errors in listing are handled inside this call, so the catch below is chiefly for a
        // connection that can't be opened.
        OfferVersionsOf(validation, *database, version, options);
    } catch (const Error&) {
        // With no list to offer, no name is among it.
        if (validation.Has(version))
            validation.SetWarningParameter(version, msg::NotOffered(validation.Text(version)));
    }
}

void OfferVersionsOf(Validation& validation, Versions& versions, int version, VersionListOptions options) {
    StringArray names;
    String user;
    try {
        user = versions.ConnectedUser();
        const std::vector<VersionInfo> listed = versions.ListVersions();
        // No set means no filter, while an empty set lets nothing through. A name that isn't found
        // therefore leaves the list unfiltered, but a version without a parent gives an empty
        // list.
        std::optional<std::set<int>> ancestors;
        // Within this statement `version` is the record found and hides the parameter index of the
        // same name.
        if (const std::optional<VersionInfo> version =
                options.ancestorsOf.empty() ? std::nullopt : versions.FindVersion(options.ancestorsOf)) {
            ancestors.emplace();
            // Walks up by parent id: from version 3 with parent 2, whose parent is 1, the set
            // becomes {2, 1}, without 3 itself. The insertion fails on an id already seen, which
            // ends the walk even if the parents form a circle.
            for (std::optional<int> parent = version->parentId; parent && ancestors->insert(*parent).second;) {
                const auto found = std::ranges::find(listed, *parent, &VersionInfo::id);
                parent = found == listed.end() ? std::nullopt : found->parentId;
            }
        }
        for (const VersionInfo& each : listed) {
            if ((options.withDefault || !each.IsDefault()) && (!options.ownedOnly || EqualsNoCase(each.owner, user)) &&
                (!ancestors || ancestors->contains(each.id)))
                names.push_back(each.QualifiedName());
        }
    } catch (const Error&) {
        // Drops a list that may be partly filled. The code goes on with no names, so any given
        // value gets the warning below.
        names.clear();
    }
    std::ranges::stable_sort(names, [](const String& a, const String& b) { return CompareNoCase(a, b) < 0; });
    validation.SetDomain(version, Domain::Suggestions(names));
    const String& given = validation.Text(version);
    // A name without its owner is the user's own, or brv's.
    const auto namesIt = [&](const String& name) {
        // Splits at the last dot: "anna.roads" gives "anna" and "roads". Without a dot, npos makes
        // the owner the whole name, and npos + 1 wraps to 0, so the own name is the whole name
        // too.
        const size_t dot = name.rfind('.');
        const StringView owner = StringView(name).substr(0, dot), own = StringView(name).substr(dot + 1);
        // For the user anna, "roads" matches "anna.roads" but not "bob.roads"; a given text with a
        // dot has to match the full name.
        return EqualsNoCase(name, given) || (given.find('.') == String::npos && EqualsNoCase(own, given) &&
                                             (EqualsNoCase(owner, user) || EqualsNoCase(owner, c_defaultVersionOwner)));
    };
    if (!given.empty() && std::ranges::none_of(names, namesIt))
        validation.SetWarningParameter(version, msg::NotOffered(given));
}

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what lets other files link to it.
const DataType c_tableOrFeatureDataset =
    DataType::Composite({DataType::Table, DataType::FeatureDataset, DataType::RelationshipClass});

VersionedInput VersionedInputOf(const ParameterValues& values, int index) {
    const GPCatalogPath path(values.Path(index));
    VersionedInput input{.workspace = OpenWorkspace(path.WorkspacePath())};
    input.versions = input.workspace->Offers<Versions>();
    if (!input.versions)
        throw Error(msg::NoVersioningCatalogue(path.WorkspacePath()), E_FAIL);
    const String name = path.NameInWorkspace();
    // A name that isn't found isn't refused here: it falls to the last branch and is passed on as
    // a table name.
    const std::optional<DatasetEntry> entry = input.workspace->Find(name);
    // Versions are kept per table, and a table's name in a database is its own, whatever feature dataset holds it.
    if (entry && *entry->kind == DatasetKind::FeatureDataset) {
        // Of the members, the tables: a topology or a network is versioned through the tables it is made of.
        for (const DatasetEntry& member : input.workspace->List()) {
            const bool isTable = *member.kind == DatasetKind::Table || *member.kind == DatasetKind::FeatureClass;
            // The slash keeps a dataset "Roads" from taking in the members of "RoadsOld".
            if (isTable && StartsWithNoCase(member.name, entry->name + '/'))
                input.tables.push_back(NameWithoutGroup(member.name));
        }
    } else if (entry && *entry->kind == DatasetKind::RelationshipClass) {
        // A class stands for its own table; one without a table has nothing to version.
        auto* classes = input.workspace->Offers<RelationshipClasses>();
        const std::optional<RelationshipClass> relation = classes ? classes->FindClass(name) : std::nullopt;
        if (!relation || !relation->HasTable())
            throw Error(msg::CannotBeRegistered(values.Text(index)), E_FAIL);
        // Takes the name from the opened table and not from the parameter. The test above makes
        // sure first that there is a table to open.
        input.tables.push_back(NameWithoutGroup(input.workspace->OpenTable(name)->Name()));
    } else {
        input.tables.push_back(NameWithoutGroup(name));
    }
    return input;
}

bool IsFeatureDatasetMember(const ParameterValues& values, int index) {
    // Its own name, without the feature dataset or the owner.
    const auto own = [](StringView name) { return UnqualifiedName(NameWithoutGroup(name)); };
    const GPCatalogPath path(values.Path(index));
    const String name = path.NameInWorkspace();
    try {
        const WorkspacePtr workspace = OpenWorkspace(path.WorkspacePath());
        return std::ranges::any_of(workspace->List(), [&](const DatasetEntry& entry) {
            // A slash in the name marks a member of a feature dataset. Only the last part of each
            // name is compared, so a path without the dataset still finds its member, and the
            // owner plays no part.
            return *entry.kind != DatasetKind::FeatureDataset && entry.name.find('/') != String::npos &&
                   EqualsNoCase(own(entry.name), own(name));
        });
    } catch (const Error&) {
        // A workspace that can't be opened or listed counts as holding no such member.
        return false;
    }
}

ParameterBuilder ConnectionParameter(ParameterListBuilder& list, StringView name, Label label) {
    return list.Input(name, label, DataType::Workspace).Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
}

// The default here and the fallback in ParseVersionAccess have to stay the same, or the value
// offered and the access applied would differ.
const Domain c_accessKeywords = Domain::Lenient(StringArray{"PRIVATE", "PUBLIC", "PROTECTED"}, "PRIVATE");

VersionAccess ParseVersionAccess(StringView keyword) {
    if (EqualsNoCase(keyword, "PROTECTED"))
        return VersionAccess::Protected;
    return EqualsNoCase(keyword, "PUBLIC") ? VersionAccess::Public : VersionAccess::Private;
}

}  // namespace kessaline
