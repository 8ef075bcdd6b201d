#include "host/data/feature_dataset.h"

#include <mutex>

#include "host/data/dataset_location.h"
#include "host/data/edit_session.h"
#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/gpkg/shared_transaction.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// Of the name of a feature dataset while it is built.
constexpr StringView c_buildingSuffix = "_unfinished";

/// The first of "wanted", "wanted_1", ... that nothing has, other than the dataset that is now called `own`.
String FreeName(Workspace& workspace, const String& wanted, StringView own = {}) {
    String name = wanted;
    for (int number = 1; name != own && workspace.Find(name); ++number)
        name = Format("{}_{}", wanted, number);
    return name;
}

/// The members of the feature datasets being built, by the paths that they are written at and are to have.
struct StagedMembers {
    std::mutex mutex;
    std::vector<std::pair<String, String>> paths;
};

StagedMembers& Staged() {
    static StagedMembers staged;
    return staged;
}

/// Has messages name the members of a feature dataset that is built by their paths to come, while it lasts.
class ShowFinalPaths {
public:
    ShowFinalPaths(const StringArray& staged, const StringArray& final) {
        const std::scoped_lock lock(Staged().mutex);
        for (size_t i = 0; i < staged.size(); ++i)
            Staged().paths.emplace_back(staged[i], final[i]);
        m_staged = staged;
    }
    ~ShowFinalPaths() {
        const std::scoped_lock lock(Staged().mutex);
        for (const String& path : m_staged) {
            const auto at = std::ranges::find(Staged().paths, path, &std::pair<String, String>::first);
            if (at != Staged().paths.end())
                Staged().paths.erase(at);
        }
    }
    ShowFinalPaths(const ShowFinalPaths&) = delete;
    ShowFinalPaths& operator=(const ShowFinalPaths&) = delete;

private:
    StringArray m_staged;
};

}  // namespace

namespace {

/// Those of the innermost `PathsAsGiven` of this thread: full paths and the texts that name them.
thread_local std::vector<std::pair<String, String>>* t_givenPaths = nullptr;

String AbsolutePath(StringView path) {
    return std::filesystem::absolute(String(path).c_str()).lexically_normal().string();
}

/// Of a path that a parameter of the call names, or one within it, the user's text; none of any other.
std::optional<String> AsGiven(const String& absolute) {
    if (!t_givenPaths)
        return std::nullopt;
    const std::pair<String, String>* nearest = nullptr;
    for (const auto& named : *t_givenPaths) {
        const bool within = absolute.starts_with(named.first) &&
                            (absolute.size() == named.first.size() || absolute[named.first.size()] == '/');
        if (within && (!nearest || named.first.size() > nearest->first.size()))
            nearest = &named;
    }
    if (!nearest)
        return std::nullopt;
    return nearest->second + absolute.substr(nearest->first.size());
}

}  // namespace

String ShownPath(StringView path) {
    const String absolute = AbsolutePath(path);
    {
        const std::scoped_lock lock(Staged().mutex);
        for (const auto& [staged, final] : Staged().paths) {
            if (EqualsNoCase(staged, path) || EqualsNoCase(staged, absolute))
                return final;
        }
    }
    return AsGiven(absolute).value_or(String(path));
}

PathsAsGiven::PathsAsGiven() : m_outer(std::exchange(t_givenPaths, &m_paths)) {}

PathsAsGiven::~PathsAsGiven() {
    t_givenPaths = m_outer;
}

void PathsAsGiven::Add(StringView path, StringView given) {
    given = Trim(given);
    if (!t_givenPaths || path.empty() || given.empty())
        return;
    String absolute = AbsolutePath(path);
    while (absolute.size() > 1 && absolute.ends_with('/'))
        absolute.pop_back();
    // The workspaces that hold it are named as the user named them with it.
    String text(given);
    while (absolute != text) {
        if (std::ranges::find(*t_givenPaths, std::pair{absolute, text}) == t_givenPaths->end())
            t_givenPaths->emplace_back(absolute, text);
        const size_t outer = absolute.rfind('/'), written = text.rfind('/');
        if (outer == String::npos || outer == 0 || written == String::npos ||
            absolute.substr(outer) != text.substr(written))
            break;
        absolute.resize(outer);
        text.resize(written);
        // Not the folder that a relative path starts from, which holds much else.
        const StringView last = StringView(text).substr(text.rfind('/') + 1);
        if (last.empty() || last == "." || last == "..")
            break;
    }
}

std::optional<DataElement> FeatureDatasetOf(StringView path) {
    const GPCatalogPath member(path);
    if (member.NameInWorkspace().find('/') == String::npos)
        return std::nullopt;
    auto parent = Describe(member.GetPath());
    return parent && parent->Is(DatasetKind::FeatureDataset) ? parent : std::nullopt;
}

StringArray FeatureClassesOf(StringView path) {
    const DatasetLocation at = Locate(path);
    if (at.kind != &DatasetKind::FeatureDataset)
        throw Error(Format("{} is no feature dataset.", path), E_INVALIDARG);
    StringArray paths;
    for (const DatasetEntry& entry : at.workspace->List()) {
        if (entry.kind == &DatasetKind::FeatureClass && StartsWithNoCase(entry.name, at.name + '/'))
            paths.push_back(at.workspacePath + '/' + entry.name);
    }
    return paths;
}

StringArray BuildFeatureDataset(StringView path, const SpatialReference& reference, const StringArray& members,
                                const MemberWriter& write) {
    return BuildFeatureDatasetAtOnce(path, reference, members,
                                     [&](const StringArray& originals, const StringArray& paths) {
                                         for (size_t i = 0; write && i < originals.size(); ++i)
                                             write(originals[i], paths[i]);
                                     });
}

StringArray BuildFeatureDatasetAtOnce(StringView path, const SpatialReference& reference, const StringArray& members,
                                      const MembersWriter& write) {
    DatasetLocation to = Locate(path);
    if (!to.kind)
        CheckNewName(to);
    const bool containerExists = std::filesystem::exists(to.workspacePath);
    const auto claim = ClaimContainer(to);
    Workspace& target = *to.workspace;
    if (!target.Offers<FeatureDatasets>() || to.name.find('/') != String::npos)
        throw Error("A feature dataset can only lie directly in a geodatabase.", E_INVALIDARG);

    // A .gpkg takes the whole build in the one transaction of its file, which a killed process never committed. A new
    // file is made by its first commit.
    std::optional<gpkg::SharedTransaction::Share> enclosing;
    if (auto* file = dynamic_cast<gpkg::GpkgWorkspace*>(&target); file && containerExists) {
        enclosing.emplace(file->Transaction());
        enclosing->Enclose();
    }
    // It is built under a name of its own, which a build that a killed process left behind has too: that goes
    // first. Its members have free names, and all take over those of what it replaces when it is whole.
    const String group = to.name + String(c_buildingSuffix);
    if (const auto left = target.Find(group); left && left->kind == &DatasetKind::FeatureDataset)
        target.Delete(group);
    StringArray names;
    target.Offers<FeatureDatasets>()->CreateFeatureDataset(group, reference);
    try {
        StringArray paths, finals;
        for (const String& member : members) {
            String name = FreeName(target, GPCatalogPath(member).GetFile());
            // Nothing is written yet, so the names handed out here are taken too.
            for (int number = 1; FindNoCase(names, name); ++number)
                name = FreeName(target, Format("{}_{}", GPCatalogPath(member).GetFile(), number));
            names.push_back(name);
            paths.push_back(Format("{}/{}/{}", to.workspacePath, group, name));
            finals.push_back(Format("{}/{}/{}", to.workspacePath, to.name, GPCatalogPath(member).GetFile()));
        }
        const ShowFinalPaths shown(paths, finals);
        if (write && !members.empty())
            write(members, paths);
    } catch (...) {
        target.Delete(group);
        throw;
    }
    if (to.kind)
        target.Delete(to.name);
    target.Rename(group, to.name);
    for (size_t i = 0; i < members.size(); ++i) {
        // A member that the writer found nothing to make of is not there.
        if (!target.Find(names[i])) {
            names[i].clear();
            continue;
        }
        if (const String name = FreeName(target, GPCatalogPath(members[i]).GetFile(), names[i]); name != names[i]) {
            target.Rename(to.name + '/' + names[i], name);
            names[i] = name;
        }
    }
    if (enclosing)
        enclosing->Commit();
    return names;
}

void SetFeatureDatasetReference(StringView path, const SpatialReference& reference) {
    const DatasetLocation group = Locate(path);
    auto* groups = group.workspace ? group.workspace->Offers<RedefinableFeatureDatasets>() : nullptr;
    if (!groups || group.kind != &DatasetKind::FeatureDataset)
        throw Error(Format("{} is no feature dataset whose coordinate system can be changed.", path), E_INVALIDARG);

    // All members are locked and changed before the first is committed.
    std::vector<AutoEditSession> edits;
    for (const String& member : FeatureClassesOf(path))
        edits.emplace_back(OpenTable(member)).SetSpatialReference(reference);
    for (AutoEditSession& edit : edits)
        edit.Commit();
    groups->RedefineFeatureDataset(group.name, reference);
}

}  // namespace kessaline
