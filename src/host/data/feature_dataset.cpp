#include "host/data/feature_dataset.h"

#include <cctype>
#include <mutex>
#include <span>

#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/edit_session.h"
#include "host/data/files/file_stage.h"
#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/gpkg/shared_transaction.h"
#include "host/data/joined_commits.h"
#include "host/data/messages.h"
#include "host/data/read_notices.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// Of the name of a feature dataset while it is built.
constexpr StringView c_buildingSuffix = "_unfinished";

/// The first of "wanted", "wanted_1", ... that nothing has, other than the dataset that is now called `own` and those
/// that go in the same change (`going`).
String FreeName(Workspace& workspace, const String& wanted, StringView own = {}, const StringArray& going = {}) {
    String name = wanted;
    for (int number = 1; name != own && !FindNoCase(going, name) && workspace.Find(name); ++number)
        name = Format("{}_{}", wanted, number);
    return name;
}

/// The name that a member takes in the dataset that is built: a database's "owner.roads" stays so in its own database,
/// and is "roads" elsewhere: another database puts that in the schema of the user who builds it, which need not be
/// the owner's, and in a file a dot is no part of a name.
String NameInTarget(const String& member, const Workspace& target) {
    const GPCatalogPath path(member);
    const String name = path.GetFile();
    if (path.Format() != DataFormat::Database ||
        (target.Format() == DataFormat::Database && path.WorkspacePath() == target.Path()))
        return name;
    return UnqualifiedName(name);
}

/// The kind of the record of a feature dataset that a run builds in a .gdb under its name while it is built.
constexpr StringView c_madeBuild = "feature dataset build";

/// Removes the datasets of `made` that are there in `container`, the last first.
void RemoveMade(const std::filesystem::path& container, std::span<const String> made) {
    for (auto name = made.rbegin(); name != made.rend(); ++name) {
        const String path = (container / *name).string();
        if (!name->empty() && name->find('/') == String::npos && Locate(path).kind)
            DeleteDataset(path);
    }
}

/// After a kill, a build that was left unfinished goes, with what was written into it and what was made beside it
/// (`MadeBesideBuild`); the change that would have made it whole took effect with the revision of the .gdb that the
/// next opening completes, or not at all, and where it did the build has its own name and nothing goes.
[[maybe_unused]] const bool c_removesUnfinishedBuilds = [] {
    SetMadeStoreRemover(
        c_madeBuild,
        [](const std::filesystem::path& container, const StringArray& details) {
            if (details.empty() || !details[0].ends_with(c_buildingSuffix) || details[0].find('/') != String::npos ||
                !std::filesystem::is_directory(container))
                return;
            const String path = (container / details[0]).string();
            if (Locate(path).kind != &DatasetKind::FeatureDataset)
                return;
            DeleteDataset(path);
            RemoveMade(container, std::span(details).subspan(1));
        },
        true);
    return true;
}();

/// The record of the feature dataset that the writer of `BuildFeatureDatasetAtOnce` on this thread builds in a .gdb:
/// its name while it is built, then what is made beside it.
struct BuildRecord {
    MadeStore& store;
    StringArray details;
};
thread_local BuildRecord* t_building = nullptr;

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

/// The innermost `PathsAsGiven` of this thread.
thread_local PathsAsGiven* t_given = nullptr;

String AbsolutePath(StringView path) {
    return std::filesystem::absolute(String(path).c_str()).lexically_normal().string();
}

bool Within(StringView path, StringView folder) {
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

/// The file name of a path up to its first dot, with the dot: "roads." of ".../roads.shp".
StringView StemOf(StringView path) {
    const StringView name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.find('.');
    return dot == 0 || dot == StringView::npos ? StringView() : name.substr(0, dot + 1);
}

}  // namespace

std::optional<String> PathsAsGiven::AsGiven(const String& absolute, size_t* known) {
    for (const PathsAsGiven* scope = t_given; scope; scope = scope->m_outer) {
        const std::pair<String, String>* nearest = nullptr;
        for (const auto& named : scope->m_paths) {
            if (Within(absolute, named.first) && (!nearest || named.first.size() > nearest->first.size()))
                nearest = &named;
        }
        if (nearest) {
            if (known)
                *known = nearest->first.size();
            return nearest->second + absolute.substr(nearest->first.size());
        }
        // A file beside one that is named, of the same name before its extension, as the .dbf of a .shp.
        for (const auto& [path, given] : scope->m_paths) {
            const StringView stem = StemOf(path);
            const size_t folder = path.size() - StringView(path).substr(path.rfind('/') + 1).size();
            if (!stem.empty() && absolute.size() > folder + stem.size() &&
                absolute.compare(0, folder, path, 0, folder) == 0 && absolute.find('/', folder) == String::npos &&
                StringView(absolute).substr(folder).starts_with(stem) && StemOf(given) == stem) {
                if (known)
                    *known = folder + stem.size();
                return given.substr(0, given.size() - StringView(given).substr(given.rfind('/') + 1).size()) +
                       absolute.substr(folder);
            }
        }
    }
    return std::nullopt;
}

String WithPathsAsGiven(StringView text) {
    if (!t_given || text.find('/') == StringView::npos)
        return String(text);
    const auto nameCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '/' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    // A name may hold blanks, so a path may go on past one: as far as the words of its sentence that follow.
    constexpr size_t c_mostWords = 8;
    String shown;
    size_t copied = 0;
    for (size_t at = text.find('/'); at != StringView::npos; at = text.find('/', at + 1)) {
        if (at < copied || (at > 0 && nameCharacter(text[at - 1])))
            continue;
        // The path runs to a character that no name has, or to a blank that one of the words may follow.
        std::vector<size_t> ends;
        for (size_t end = at;;) {
            while (end < text.size() && nameCharacter(text[end]))
                ++end;
            ends.push_back(end);
            // A word that starts with "/" is a path of its own.
            if (ends.size() == c_mostWords || end + 1 >= text.size() || text[end] != ' ' ||
                !nameCharacter(text[end + 1]) || text[end + 1] == '/')
                break;
            ++end;
        }
        // The longest that names what a parameter names, less a full stop that ends a sentence. A path of several
        // words is one only where the path that a parameter names holds its last blank: where a folder above it is
        // named, the words that follow are the sentence's, not a name's.
        for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
            size_t last = *end;
            while (last > at + 1 && text[last - 1] == '.')
                --last;
            const String path(text.substr(at, last - at));
            const String absolute = AbsolutePath(path);
            const bool words = end + 1 != ends.rend();
            if (words && absolute != path)
                continue;
            size_t known = 0;
            const std::optional<String> given = PathsAsGiven::AsGiven(absolute, &known);
            if (given && words && known <= path.rfind(' '))
                continue;
            if (given) {
                shown.append(text.substr(copied, at - copied)).append(*given);
                copied = last;
                break;
            }
        }
    }
    return shown.append(text.substr(copied));
}

String ShownPath(StringView path) {
    String absolute = AbsolutePath(path);
    String shown(path);
    {
        const std::scoped_lock lock(Staged().mutex);
        for (const auto& [staged, final] : Staged().paths) {
            if (EqualsNoCase(staged, path) || EqualsNoCase(staged, absolute)) {
                shown = final;
                absolute = AbsolutePath(final);
                break;
            }
        }
    }
    // A file that a change writes aside is named by the path that it is to have.
    if (const String published = PublishedPath(absolute.c_str()).string(); published != absolute)
        shown = absolute = published;
    return PathsAsGiven::AsGiven(absolute).value_or(shown);
}

PathsAsGiven::PathsAsGiven() : m_outer(std::exchange(t_given, this)) {}

PathsAsGiven::~PathsAsGiven() {
    t_given = m_outer;
}

void PathsAsGiven::Add(StringView path, StringView given) {
    given = Trim(given);
    if (!t_given || path.empty() || given.empty())
        return;
    std::vector<std::pair<String, String>>& paths = t_given->m_paths;
    String absolute = AbsolutePath(path);
    while (absolute.size() > 1 && absolute.ends_with('/'))
        absolute.pop_back();
    // The workspaces that hold it are named as the user named them with it.
    String text(given);
    while (absolute != text) {
        if (std::ranges::find(paths, std::pair{absolute, text}) == paths.end())
            paths.emplace_back(absolute, text);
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

StringArray CompositesOwnTables(StringView path, std::vector<HeldComposite>* composites) {
    DatasetLocation at = Locate(path);
    // A container itself is located without its workspace.
    const bool whole = at.name.empty();
    if (whole && !at.workspace && at.kind == &DatasetKind::Workspace)
        at.workspace = ConnectWorkspace(at);
    StringArray tables;
    for (auto& [name, definition] : CompositesIn(at)) {
        if (!whole && !StartsWithNoCase(name, at.name + '/'))
            continue;
        tables.insert(tables.end(), definition.tables.begin(), definition.tables.end());
        if (composites)
            composites->push_back({at.workspacePath + '/' + name, definition.kind, std::move(definition.tables)});
    }
    return tables;
}

StringArray UsersFeatureClassesOf(StringView path, std::vector<HeldComposite>* composites) {
    StringArray classes = FeatureClassesOf(path);
    const StringArray own = CompositesOwnTables(path, composites);
    std::erase_if(classes, [&](const String& member) { return NamesTable(own, member); });
    return classes;
}

Message CompositeLeftOut(const HeldComposite& composite, StringView into) {
    const bool topology = *composite.kind == DatasetKind::Topology;
    return msg::CompositeLeftOut(ShownPath(composite.path), into,
                                 topology ? "a topology, with its error and dirty area classes"
                                          : "a geometric network, with its element, junction and build error classes",
                                 topology ? "Create Topology" : "Create Geometric Network");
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
                                      const MembersWriter& write, const AlongsideWriter& alongside,
                                      const AlongsideWriter& beforeSwap) {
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
    // A .gdb takes what it replaces, its new name and the tables beside it in one revision. Until then the build is
    // known as this run's, so that the next opening after a kill takes it back.
    const bool inRevision = target.Format() == DataFormat::Gdb;
    std::unique_ptr<MadeStore> building;
    if (inRevision) {
        const std::filesystem::path container = std::filesystem::absolute(to.workspacePath.c_str()).lexically_normal();
        building = std::make_unique<MadeStore>(container.parent_path(), container.filename().string(), c_madeBuild);
        building->Made(StringArray{group});
    }
    std::optional<BuildRecord> record;
    if (building)
        record.emplace(BuildRecord{.store = *building, .details = {group}});
    if (const auto left = target.Find(group); left && left->kind == &DatasetKind::FeatureDataset)
        target.Delete(group);
    StringArray names;
    target.Offers<FeatureDatasets>()->CreateFeatureDataset(group, reference);
    // Where the workspace cannot take the swap back, a failure during it leaves what it did.
    bool swapping = false;
    try {
        StringArray paths, finals;
        for (const String& member : members) {
            const String wanted = NameInTarget(member, target);
            String name = FreeName(target, wanted);
            // Nothing is written yet, so the names handed out here are taken too.
            for (int number = 1; FindNoCase(names, name); ++number)
                name = FreeName(target, Format("{}_{}", wanted, number));
            names.push_back(name);
            paths.push_back(Format("{}/{}/{}", to.workspacePath, group, name));
            finals.push_back(Format("{}/{}/{}", to.workspacePath, to.name, wanted));
        }
        const ShowFinalPaths shown(paths, finals);
        if (write && !members.empty()) {
            const struct Writing {
                BuildRecord* outer;
                ~Writing() { t_building = outer; }
            } writing{std::exchange(t_building, record ? &*record : nullptr)};
            write(members, paths);
        }

        // The members of what it replaces go with it, and leave their names free.
        StringArray going;
        if (to.kind) {
            for (const DatasetEntry& entry : target.List()) {
                if (StartsWithNoCase(entry.name, to.name + '/'))
                    going.push_back(entry.name.substr(to.name.size() + 1));
            }
        }
        StringArray finalNames(members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            // A member that the writer found nothing to make of is not there.
            if (target.Find(names[i]))
                finalNames[i] = FreeName(target, NameInTarget(members[i], target), names[i], going);
        }
        if (beforeSwap)
            beforeSwap(finalNames);
        JoinedCommits whole(inRevision ? &target : nullptr);
        swapping = true;
        if (to.kind)
            target.Delete(to.name);
        for (size_t i = 0; i < members.size(); ++i) {
            if (!finalNames[i].empty() && finalNames[i] != names[i])
                target.Rename(group + '/' + names[i], finalNames[i]);
        }
        target.Rename(group, to.name);
        if (alongside)
            alongside(finalNames);
        whole.Publish();
        names = std::move(finalNames);
    } catch (...) {
        if (!swapping || inRevision) {
            target.Delete(group);
            if (record)
                RemoveMade(std::filesystem::path(to.workspacePath.c_str()), std::span(record->details).subspan(1));
        }
        throw;
    }
    if (enclosing)
        enclosing->Commit();
    // A name is one in the whole geodatabase: a member whose own is taken elsewhere there is told of.
    for (size_t i = 0; i < members.size(); ++i) {
        if (const String wanted = NameInTarget(members[i], target); !names[i].empty() && names[i] != wanted)
            ReadNotices::PostToRun(
                {0, Format("{} is named {} in {}/{}, as a dataset of {} elsewhere is named {} already.",
                           ShownPath(members[i]), names[i], to.workspacePath, to.name, to.workspacePath, wanted)});
    }
    return names;
}

void MadeBesideBuild(const StringArray& names) {
    if (!t_building)
        return;
    t_building->details.insert(t_building->details.end(), names.begin(), names.end());
    t_building->store.Made(t_building->details);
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
