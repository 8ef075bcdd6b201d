#include "host/data/dataset_kinds.h"

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/file_stage.h"
#include "host/data/gdal_formats.h"
#include "host/data/gpkg/gpkg_factory.h"
#include "host/data/layer_file.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/owned_files.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/read_notices.h"
#include "host/data/rules/related_copy.h"
#include "host/data/run_facts.h"
#include "host/data/table_writer.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The new name of `name` where `names` gives one: of "owner.mains" that of itself or else that of "mains".
std::optional<String> NewName(const String& name, const std::map<String, String, LessNoCase>& names) {
    if (const auto found = names.find(name); found != names.end())
        return found->second;
    const String bare = UnqualifiedName(name);
    const auto found = bare.size() == name.size() ? names.end() : names.find(bare);
    if (found == names.end())
        return std::nullopt;
    // The owner stays: "owner." before the new name's own.
    return name.substr(0, name.size() - bare.size()) + UnqualifiedName(found->second);
}

void RenameInBody(nlohmann::ordered_json& json, const std::map<String, String, LessNoCase>& names) {
    if (json.is_array()) {
        for (nlohmann::ordered_json& item : json)
            RenameInBody(item, names);
    } else if (json.is_object()) {
        for (auto& [key, value] : json.items()) {
            if (key != "className" || !value.is_string())
                RenameInBody(value, names);
            else if (const auto renamed = NewName(value.get<String>(), names))
                value = *renamed;
        }
    }
}

StringArray MembersOf(const DatasetLocation& at) {
    const String prefix = at.name.empty() ? "" : at.name + '/';
    StringArray paths;
    for (const DatasetEntry& entry : ConnectWorkspace(at)->List()) {
        if (entry.name == prefix + NameWithoutGroup(entry.name))
            paths.push_back(at.workspacePath + '/' + entry.name);
    }
    return paths;
}

void RenameInWorkspace(const DatasetLocation& from, const DatasetLocation& to) {
    RequireUnclaimed(from);
    const GPCatalogPath source(from.Path()), target(to.ownPath);
    const bool staysInPlace =
        to.workspacePath == from.workspacePath &&
        (to.name == NameWithoutGroup(to.name) || EqualsNoCase(source.GetPath(), GPCatalogPath(to.Path()).GetPath()));
    if (!staysInPlace || source.GetExtension() != target.GetExtension())
        throw Error("Renaming changes neither the place nor the format of a dataset. Copy it instead.", E_INVALIDARG);
    DatasetLocation renamed = to;
    renamed.name = target.GetFile();
    CheckNewName(renamed);
    if (!from.InFolder() && !EqualsNoCase(source.GetFile(), renamed.name) && from.workspace->Find(renamed.name))
        throw Error(Format("Another dataset there is named {}.", renamed.name), E_ALREADY_EXISTS);
    if (from.kind != &DatasetKind::FeatureDataset)
        return from.workspace->Rename(from.name, renamed.name);
    // The topologies and networks of a feature dataset name it in their definitions, in the same change.
    auto* holder = from.workspace->Offers<CompositeDatasets>();
    std::vector<std::pair<String, CompositeDefinition>> within;
    for (auto& [name, definition] : CompositesIn(from)) {
        if (holder && EqualsNoCase(definition.group, from.name))
            within.emplace_back(NameWithoutGroup(name), std::move(definition));
    }
    auto* groups = from.workspace->Offers<CommitGroups>();
    const std::unique_ptr<CommitGroup> group = groups && !within.empty() ? groups->BeginCommitGroup() : nullptr;
    from.workspace->Rename(from.name, renamed.name);
    for (auto& [name, definition] : within) {
        definition.group = renamed.name;
        holder->WriteComposite(name, definition);
    }
    if (group)
        group->Publish();
}

/// A topology or network finds its own tables by its name ("checks_DirtyAreas" of "checks"), so they take its new
/// name with it, in the same change where the workspace joins commits.
void RenameComposite(const DatasetLocation& from, const DatasetLocation& to) {
    auto* holder = from.workspace->Offers<CompositeDatasets>();
    const String original = NameWithoutGroup(from.name);
    std::optional<CompositeDefinition> composite = holder ? holder->ReadComposite(original) : std::nullopt;
    if (!composite)
        return RenameInWorkspace(from, to);
    const String name = GPCatalogPath(to.ownPath).GetFile();
    const String prefix = from.name.substr(0, from.name.size() - original.size());
    StringArray renamed;
    for (const String& table : composite->tables) {
        const bool named = table.size() > original.size() && StartsWithNoCase(table, original);
        renamed.push_back(named ? name + table.substr(original.size()) : table);
        if (named && !EqualsNoCase(renamed.back(), table) && from.workspace->Find(renamed.back()))
            throw Error(Format("Another dataset there is named {}.", renamed.back()), E_ALREADY_EXISTS);
    }
    auto* groups = from.workspace->Offers<CommitGroups>();
    const std::unique_ptr<CommitGroup> group = groups ? groups->BeginCommitGroup() : nullptr;
    RenameInWorkspace(from, to);
    std::map<String, String, LessNoCase> names;
    for (size_t t = 0; t < renamed.size(); ++t) {
        if (!EqualsNoCase(renamed[t], composite->tables[t]))
            from.workspace->Rename(prefix + composite->tables[t], renamed[t]);
        names[composite->tables[t]] = renamed[t];
    }
    // A table of its own that is also one of its classes, as a network's orphan junctions, is named so there too.
    RenameInDefinition(*composite, names);
    holder->WriteComposite(name, *composite);
    if (group)
        group->Publish();
}

/// Its relationship classes go with it, with their tables and its attachments, which the run says.
void RemoveFromWorkspace(const DatasetLocation& at) {
    RequireUnclaimed(at);
    const String gone = GoneWithText(at, "deleted");
    at.workspace->Delete(at.name);
    if (!gone.empty())
        ReadNotices::PostToRun({0, gone});
}

void DescribeTable(const DatasetLocation& at, DataElement& element) {
    element = Describe(*at.workspace->OpenTable(at.name));
}

/// A class with a table of its own has that table's fields and is versioned as that table is; a class without one
/// has no fields.
/// One whose definition cannot be read is described as a class without a table, so that it can be deleted; a tool
/// that uses it is refused as it finds it.
void DescribeRelationshipClass(const DatasetLocation& at, DataElement& element) {
    auto* classes = at.workspace->Offers<RelationshipClasses>();
    std::optional<RelationshipClass> relation;
    try {
        relation = classes ? classes->FindClass(at.name) : std::nullopt;
    } catch (const Error& error) {
        element.damagedDefinition = error.what();
        return;
    }
    if (relation && relation->HasTable()) {
        const TablePtr table = at.workspace->OpenTable(at.name);
        element.schema = table->Schema();
        element.versioned = table->IsVersioned();
    }
}

/// The rows of a file are written anew, but the description that another program keeps beside them is copied.
void CopyMetadataFile(const DatasetLocation& from, const DatasetLocation& to) {
    if (!from.InFolder() || !to.InFolder())
        return;
    const fs::path main = fs::path(from.workspacePath) / from.name;
    for (const String& file : from.workspace->Offers<FileDatasets>()->FilesOf(from.name)) {
        if (EqualsNoCase(fs::path(file).filename().string(), main.filename().string() + ".xml"))
            fs::copy_file(file, to.ownPath + ".xml", fs::copy_options::overwrite_existing);
    }
}

void CopyTable(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    // A dataset of files is copied into a folder as it is, with its indexes and the widths of its fields.
    if (auto* files = from.workspace->Offers<FileDatasets>();
        files && to.InFolder() && from.factory == to.factory && files->CopyFiles(from.name, to.ownPath))
        return;
    CopyTableWithRelated(from, to, poll);
    CopyMetadataFile(from, to);
}

void DescribeFeatureDataset(const DatasetLocation& at, DataElement& element) {
    element.schema.geometry.spatialReference =
        at.workspace->Offers<FeatureDatasets>()->FeatureDatasetReference(at.name);
}

/// An own table of a topology or network that names classes does so in a text field "ClassName" (a network's build
/// errors), as its body does under the key "className"; the code that follows edits looks them up by that name.
void RenameInOwnTable(const String& path, const std::map<String, String, LessNoCase>& names) {
    const TablePtr table = OpenTable(path);
    const std::optional<int> found = table->GetFields().Find("ClassName");
    if (!found || table->GetFields()[*found].type != FieldType::Text)
        return;
    const int field = *found;
    AutoEditSession edit(table);
    const int fields[] = {field};
    const int64_t changed = edit.UpdateEach({}, fields, fields, [&](Row& row) {
        const std::optional<String> renamed = row[field].IsNull() ? std::nullopt : NewName(row[field].ToText(), names);
        if (renamed)
            row[field] = *renamed;
        return renamed.has_value();
    });
    if (changed > 0)
        edit.Commit();
}

/// A topology or network of a feature dataset that is copied: its definition as the copy is to hold it, and the name
/// that it takes there.
struct CopiedComposite {
    String name;
    CompositeDefinition definition;
    String nameInCopy;
    /// Of each own table that takes the composite's name, its name in the copy and the one it takes.
    std::map<String, String, LessNoCase> own;
};

std::vector<CopiedComposite> CompositesToCopy(const DatasetLocation& from) {
    std::vector<CopiedComposite> composites;
    if (auto* holder = from.workspace->Offers<CompositeDatasets>()) {
        for (const String& member : MembersOf(from)) {
            const String name = NameWithoutGroup(member);
            if (auto definition = holder->ReadComposite(name))
                composites.push_back({.name = name, .definition = std::move(*definition)});
        }
    }
    return composites;
}

/// The name that each of `tables` has in the copy, by its own and, where a database qualifies it, by its bare name:
/// a database lists "owner.checks_DirtyAreas", which a topology names "checks_DirtyAreas".
std::map<String, String, LessNoCase> NamesInCopy(const StringArray& tables, const StringArray& names) {
    std::map<String, String, LessNoCase> renamed;
    for (size_t i = 0; i < tables.size(); ++i) {
        renamed[NameWithoutGroup(tables[i])] = names[i];
        renamed.try_emplace(UnqualifiedName(NameWithoutGroup(tables[i])), UnqualifiedName(names[i]));
    }
    return renamed;
}

/// The names in the workspace of a copy that its topologies and networks may not take. What the copy has under its
/// name is its own: the members as copied, and what it names after them; where the writer put them is not taken.
class NamesTakenInCopy {
public:
    NamesTakenInCopy(const DatasetLocation& to, const DatasetLocation& copy, const StringArray& names,
                     const StringArray& written)
        : m_to(to), m_copy(copy), m_written(written) {
        for (const String& name : names) {
            if (!name.empty())
                m_claimed.push_back(name);
        }
    }

    bool Taken(const String& name) const {
        const auto entry = m_copy.workspace->Find(name);
        return FindNoCase(m_claimed, name) ||
               (entry && !(m_to.kind && StartsWithNoCase(entry->name, m_to.name + '/')) &&
                !std::ranges::any_of(m_written, [&](const String& path) { return NamesTable({name}, path); }));
    }

    void Claim(const String& name) { m_claimed.push_back(name); }

    void Release(const String& name) {
        std::erase_if(m_claimed, [&](const String& other) { return EqualsNoCase(other, name); });
    }

private:
    const DatasetLocation& m_to;
    const DatasetLocation& m_copy;
    const StringArray& m_written;
    StringArray m_claimed;
};

/// Names `composite` as the copy names its tables, and finds it a free name there, numbered where the original's is
/// taken; its own tables named after it ("checks_DirtyAreas" of "checks") then take the new name too.
void PlanCopiedComposite(CopiedComposite& composite, const std::map<String, String, LessNoCase>& renamed,
                         const DatasetLocation& to, NamesTakenInCopy& names) {
    CompositeDefinition& definition = composite.definition;
    const String& original = composite.name;
    // Of each own table that is named after the composite, what follows that name.
    std::vector<std::optional<String>> suffixes;
    for (const String& table : definition.tables) {
        suffixes.push_back(table.size() > original.size() && StartsWithNoCase(table, original)
                               ? std::optional(table.substr(original.size()))
                               : std::nullopt);
    }
    RenameInDefinition(definition, renamed);
    definition.group = NameWithoutGroup(to.name);
    const auto free = [&](const String& name) {
        if (names.Taken(name))
            return false;
        for (size_t t = 0; t < definition.tables.size(); ++t) {
            if (suffixes[t] && !EqualsNoCase(name + *suffixes[t], definition.tables[t]) &&
                names.Taken(name + *suffixes[t]))
                return false;
        }
        return true;
    };
    composite.nameInCopy = original;
    for (int number = 1; !free(composite.nameInCopy); ++number)
        composite.nameInCopy = Format("{}_{}", original, number);
    for (size_t t = 0; t < definition.tables.size(); ++t) {
        const String& table = definition.tables[t];
        if (!suffixes[t] || EqualsNoCase(composite.nameInCopy + *suffixes[t], table))
            continue;
        composite.own[table] = composite.nameInCopy + *suffixes[t];
        names.Release(table);
        names.Claim(composite.own[table]);
    }
    // A network's class of junctions is its member too, which a database names with the owner.
    RenameInDefinition(definition, composite.own);
    names.Claim(composite.nameInCopy);
}

/// The names that the copy's workspace gives the tables written at `written` under `names`, by which a topology or
/// network made there names its classes: in a database the owner's "user2.flow" of the "flow" that the copy wrote.
/// The tables of `tables` that are a composite's own keep the names that it gives them after its own.
StringArray NamesInWorkspace(const StringArray& tables, const StringArray& names, const StringArray& written,
                             const StringArray& ownTables) {
    StringArray own = names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty() || NamesTable(ownTables, tables[i]))
            continue;
        const DatasetLocation at = Locate(written[i]);
        if (!at.factory || at.factory->format != DataFormat::Database)
            continue;
        const String stored = NameWithoutGroup(at.name);
        if (EqualsNoCase(UnqualifiedName(stored), UnqualifiedName(names[i])))
            own[i] = stored;
    }
    return own;
}

/// Names the copy's topologies and networks, and the classes that the rows of their own tables name, as the copy
/// names its tables: `names` of the copied `tables`, which the writer put at `written`. Runs before the change that
/// makes the copy whole, while its tables can still be opened to be edited.
void PlanCopiedComposites(std::vector<CopiedComposite>& composites, const DatasetLocation& to,
                          const StringArray& tables, const StringArray& names, const StringArray& written) {
    if (composites.empty())
        return;
    StringArray ownTables;
    for (const CopiedComposite& composite : composites)
        ownTables.insert(ownTables.end(), composite.definition.tables.begin(), composite.definition.tables.end());
    const std::map<String, String, LessNoCase> renamed =
        NamesInCopy(tables, NamesInWorkspace(tables, names, written, ownTables));
    const DatasetLocation copy = Locate(to.Path());
    if (!copy.workspace->Offers<CompositeDatasets>())
        throw Error(Format("{} cannot hold topologies or networks.", copy.workspacePath), E_NOTIMPL);
    NamesTakenInCopy taken(to, copy, names, written);
    for (CopiedComposite& composite : composites)
        PlanCopiedComposite(composite, renamed, to, taken);
    // The rows that name a class name it as the copy does, each source name by its final one.
    std::map<String, String, LessNoCase> classNames = renamed;
    for (const CopiedComposite& composite : composites) {
        for (auto& [source, name] : classNames) {
            if (const auto own = NewName(name, composite.own))
                name = *own;
        }
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        if (!names[i].empty() && NamesTable(ownTables, tables[i]))
            RenameInOwnTable(written[i], classNames);
    }
}

/// The topologies and networks take effect with the members, in the same change where the workspace joins commits.
/// Those of a feature dataset that the copy replaces go with it, and leave their names free.
void WriteCopiedComposites(const std::vector<CopiedComposite>& composites, const DatasetLocation& to) {
    if (composites.empty())
        return;
    const DatasetLocation copy = Locate(to.Path());
    auto* holder = copy.workspace->Offers<CompositeDatasets>();
    for (const CopiedComposite& composite : composites) {
        for (const auto& [table, name] : composite.own)
            copy.workspace->Rename(to.name + '/' + table, name);
        holder->WriteComposite(composite.nameInCopy, composite.definition);
    }
}

/// The members go together, so that each is copied once with the relationship classes between them. Topologies and
/// networks follow their tables, under the names that those have in the copy.
void CopyFeatureDataset(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    const StringArray tables = FeatureClassesOf(from.Path());
    std::vector<CopiedComposite> composites = CompositesToCopy(from);
    // Where the writer put each member.
    StringArray written;
    const auto writeMembers = [&](const StringArray& members, const StringArray& paths) {
        written = paths;
        StringArray sources;
        for (const String& member : members)
            sources.push_back(Locate(member).name);
        CopyMembersWithRelated(from, sources, paths, NameWithoutGroup(to.name), poll);
    };
    BuildFeatureDatasetAtOnce(
        to.Path(), from.workspace->Offers<FeatureDatasets>()->FeatureDatasetReference(from.name), tables, writeMembers,
        [&](const StringArray&) { WriteCopiedComposites(composites, to); },
        [&](const StringArray& names) { PlanCopiedComposites(composites, to, tables, names, written); });
}

StringArray CompositeMembers(const DatasetLocation& at) {
    StringArray paths;
    if (auto* holder = at.workspace->Offers<CompositeDatasets>()) {
        if (const auto composite = holder->ReadComposite(NameWithoutGroup(at.name))) {
            for (const String& member : composite->members)
                paths.push_back(Format("{}/{}/{}", at.workspacePath, composite->group, member));
        }
    }
    return paths;
}

void CopyComposite(const DatasetLocation& from, const DatasetLocation&, const Poll&) {
    throw Error(Format("{} is copied with its feature dataset, and not alone.", from.Path()), E_NOTIMPL);
}

void CopyRelationshipClass(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    CopyRelationshipClassWithTables(from, to, poll);
}

/// The suffixes that, added to its path, give the files that make up a file, a folder or a container.
StringArray FileSuffixes(const DatasetLocation& at) {
    StringArray suffixes{""};
    if (at.factory->format == DataFormat::Gpkg)
        suffixes.insert(suffixes.end(), std::begin(c_gpkgJournalSuffixes), std::end(c_gpkgJournalSuffixes));
    return suffixes;
}

void RequireOnDisk(const DatasetLocation& at) {
    if (at.factory->format == DataFormat::Memory || !(at.InFolder() || at.name.empty()))
        throw Error(Format("{} is not the path of a file or a folder.", at.Path()), E_INVALIDARG);
}

/// Refuses to remove or replace what a process, this one included, is editing or writing into.
void RequireUnused(const DatasetLocation& at, const String& path) {
    RequireNoLockWithin(path, at.Path());
    if (at.factory->format == DataFormat::Gpkg && IsRegularFile(path))
        RequireNoGpkgWriter(path, at.Path());
}

/// A workspace replaces only what is one of its format: a folder that merely has a geodatabase's name holds files that
/// are no dataset's.
void RequireWorkspaceOfItsFormat(const String& path) {
    if (GPCatalogPath(path).Format() == DataFormat::Gdb && !IsGone(fs::path(path)) &&
        !IsWorkspaceOfItsFormat(fs::path(path)))
        throw Error(Format("{} is no geodatabase, as it holds no catalogue of tables, so it is not replaced or deleted "
                           "as one. Delete the files in it yourself, or give another name.",
                           path),
                    E_INVALIDARG);
}

/// Only a file can replace another in one step. Anything else at `to` is first moved to `aside`.
void MoveInPlaceOf(const fs::path& from, const fs::path& to, const fs::path& aside) {
    if (!fs::exists(fs::symlink_status(to)) || !(fs::is_directory(from) || fs::is_directory(to)))
        return fs::rename(from, to);
    fs::rename(to, aside);
    try {
        fs::rename(from, to);
    } catch (...) {
        fs::rename(aside, to);
        throw;
    }
}

/// What was at `to` is gone, or in `bin`.
void MoveFiles(const String& from, const DatasetLocation& to, const fs::path& bin) {
    RequireUnused(to, to.ownPath);
    RequireWorkspaceOfItsFormat(to.ownPath);
    for (const String& suffix : FileSuffixes(to)) {
        if (suffix.empty() || fs::exists(from + suffix))
            MoveInPlaceOf(from + suffix, to.ownPath + suffix, bin / ("replaced" + suffix));
        else
            fs::remove(to.ownPath + suffix);
    }
    ForgetWorkspaces(to.ownPath);
}

void CopyTree(const fs::path& from, const fs::path& to, const Poll& poll) {
    if (poll)
        poll();
    if (!fs::is_directory(fs::symlink_status(from)))
        return fs::copy(from, to, fs::copy_options::copy_symlinks);
    fs::create_directory(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from))
        CopyTree(entry.path(), to / entry.path().filename(), poll);
}

void CopyFiles(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    RequireOnDisk(to);
    RequireWorkspaceOfItsFormat(to.ownPath);
    // A folder is copied as a folder, which a geodatabase's name would make look like a geodatabase that nothing opens.
    if (from.kind == &DatasetKind::Folder && IsGeodatabase(GPCatalogPath(to.ownPath).Format()))
        throw Error(Format("A folder is copied as a folder, and the name {} is that of a geodatabase. Give the copy "
                           "a name without .gpkg or .gdb, or copy the folder's datasets into a geodatabase with Copy "
                           "Features and Copy Raster.",
                           GPCatalogPath(to.ownPath).GetFile()),
                    E_INVALIDARG);
    // A workspace of another format is copied table by table into a new one, which only those formats make.
    if (from.factory != to.factory && from.kind == &DatasetKind::Workspace && (!to.factory->create || !to.name.empty()))
        throw Error(Gdal().IsReadExtension(GPCatalogPath(to.ownPath).GetExtension())
                        ? "That format can only be read. Copy the workspace into a .gpkg or a .gdb."
                        : "The name of a new workspace must end in .gpkg or .gdb.",
                    E_INVALIDARG);
    const TemporaryDirectory staging(fs::path(to.ownPath).parent_path());
    const String copy = staging / ("new." + GPCatalogPath(to.ownPath).GetExtension());
    if (from.factory == to.factory || from.kind != &DatasetKind::Workspace) {
        RequireOnDisk(from);
        for (const String& suffix : FileSuffixes(from)) {
            if (fs::exists(from.Path() + suffix))
                CopyTree(fs::canonical(from.Path() + suffix), copy + suffix, poll);
        }
    } else {
        const WorkspacePtr made = CreateWorkspace(copy);
        // A dataset brings along the tables and relationship classes related to it, under their names, and they are
        // not copied again. Feature datasets come first, with the tables outside them that theirs relate to, then the
        // tables, each with all that classes join to it.
        std::vector<std::pair<int, String>> ranked;
        for (String& member : MembersOf(from)) {
            const DatasetLocation at = Locate(member);
            ranked.emplace_back(at.kind == &DatasetKind::FeatureDataset ? 0 : at.IsTable() ? 1 : 2, std::move(member));
        }
        std::ranges::stable_sort(ranked, std::less(), &std::pair<int, String>::first);
        for (const String& member : ranked | std::views::values) {
            // A database names a table with its owner, which the copy's names leave out.
            const String name = NamingRulesOf(from.factory->format).schemaInTableNames
                                    ? UnqualifiedName(NameWithoutGroup(member))
                                    : NameWithoutGroup(member);
            if (!made->Find(name))
                CopyDataset(member, copy + '/' + name, poll);
        }
        ForgetWorkspaces(copy);
    }
    MoveFiles(copy, to, staging.Path());
}

void RenameFiles(const DatasetLocation& from, const DatasetLocation& to) {
    RequireOnDisk(from);
    RequireOnDisk(to);
    if (from.factory != to.factory)
        throw Error("Renaming does not change the format of a dataset. Copy it instead.", E_INVALIDARG);
    RequireUnused(from, from.ownPath);
    const TemporaryDirectory bin(fs::path(to.ownPath).parent_path());
    MoveFiles(from.ownPath, to, bin.Path());
    ForgetWorkspaces(from.ownPath);
}

void RemoveFiles(const DatasetLocation& at) {
    if (at.factory->format == DataFormat::Memory) {
        const WorkspacePtr memory = ConnectWorkspace(at);
        for (const DatasetEntry& entry : memory->List())
            memory->Delete(entry.name);
        return;
    }
    RequireUnused(at, at.ownPath);
    RequireWorkspaceOfItsFormat(at.ownPath);
    for (const String& suffix : FileSuffixes(at))
        fs::remove_all(at.ownPath + suffix);
    ForgetWorkspaces(at.ownPath);
}

/// The tables of a folder, and whatever else in it is neither hidden nor one of their files.
StringArray ListFolder(const DatasetLocation& at) {
    const WorkspacePtr folder = OpenWorkspace(at.Path());
    std::set<String> paths, tableFiles;
    for (const DatasetEntry& entry : folder->List()) {
        paths.insert(fs::path(folder->Path()) / entry.name);
        for (const String& file : folder->Offers<FileDatasets>()->FilesOf(entry.name))
            tableFiles.insert(file);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder->Path())) {
        if (!entry.path().filename().string().starts_with('.') && !tableFiles.contains(entry.path()))
            paths.insert(entry.path());
    }
    return {paths.begin(), paths.end()};
}

/// Listed once in a run while the folder keeps its entries, which a run asks for again and again.
StringArray FolderContents(const DatasetLocation& at) {
    return AskOfFolder(at.Path(), PathQuestion::FolderContents, [&] { return ListFolder(at); });
}

/// Opening it shows whether it can be read.
void DescribeWorkspace(const DatasetLocation& at, DataElement& element) {
    if (!at.factory->open || at.factory->format == DataFormat::Database)
        return;
    const WorkspacePtr workspace = ConnectWorkspace(at);
    if (auto* domains = workspace->Offers<AttributeDomains>())
        element.domains = domains->Domains();
}

void CopyRaster(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    CopyRasterDataset(from.Path(), to.ownPath, poll);
}

void RenameRaster(const DatasetLocation& from, const DatasetLocation& to) {
    RenameRasterDataset(from.Path(), to.ownPath);
}

void RemoveRaster(const DatasetLocation& at) {
    DeleteRasterDataset(at.Path());
}

/// The catalog of a mosaic dataset, as the table that it is.
DatasetLocation CatalogTableOf(DatasetLocation at) {
    at.kind = &DatasetKind::FeatureClass;
    return at;
}

DatasetLocation SideTableOf(const DatasetLocation& at, StringView suffix) {
    return Locate(at.Path() + String(suffix));
}

/// Where a mosaic dataset's overview, cache and thumbnail folders are, as pairs of old and new places.
std::vector<std::pair<String, String>> MosaicFolders(const DatasetLocation& from, StringView to) {
    return {{DefaultOverviewFolder(from.Path()), DefaultOverviewFolder(to)},
            {DefaultCacheFolder(from.Path()), DefaultCacheFolder(to)},
            {ThumbnailFolder(from.Path()), ThumbnailFolder(to)}};
}

void DescribeMosaic(const DatasetLocation& at, DataElement& element) {
    DescribeTable(CatalogTableOf(at), element);
    element.kind = &DatasetKind::MosaicDataset;
}

/// The tables go one by one, the definition last, so that the copy is a mosaic dataset once it is whole. The items'
/// paths into its own folders then lead into the copy's.
/// The suffixes of the tables beside the catalog, the side tables that it has first and the definition last.
StringArray MosaicSuffixesOf(const DatasetLocation& at) {
    StringArray suffixes;
    for (StringView suffix : c_mosaicSideTableSuffixes) {
        if (at.workspace->Find(at.name + String(suffix)))
            suffixes.emplace_back(suffix);
    }
    for (StringView suffix : c_mosaicTableSuffixes)
        suffixes.emplace_back(suffix);
    return suffixes;
}

void CopyMosaic(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    CopyTable(CatalogTableOf(from), to, poll);
    for (const String& suffix : MosaicSuffixesOf(from))
        CopyDataset(from.Path() + String(suffix), to.ownPath + String(suffix), poll);
    const auto folders = MosaicFolders(from, to.ownPath);
    for (const auto& [old, copy] : folders) {
        if (fs::exists(old)) {
            fs::remove_all(copy);
            fs::create_directories(fs::path(copy).parent_path());
            CopyTree(old, copy, poll);
        }
    }
    RelocateMosaicFiles(to.ownPath, folders);
}

void RenameMosaic(const DatasetLocation& from, const DatasetLocation& to) {
    const auto folders = MosaicFolders(from, to.ownPath);
    for (const String& suffix : MosaicSuffixesOf(from))
        RenameInWorkspace(SideTableOf(from, suffix), Locate(to.ownPath + String(suffix)));
    RenameInWorkspace(CatalogTableOf(from), to);
    for (const auto& [old, renamed] : folders) {
        if (fs::exists(old)) {
            fs::create_directories(fs::path(renamed).parent_path());
            fs::rename(old, renamed);
        }
    }
    RelocateMosaicFiles(to.ownPath, folders);
}

/// The definition goes first, so that what a failure leaves is no longer taken for a mosaic dataset.
void RemoveMosaic(const DatasetLocation& at) {
    const auto folders = MosaicFolders(at, at.Path());
    const StringArray suffixes = MosaicSuffixesOf(at);
    for (auto suffix = suffixes.rbegin(); suffix != suffixes.rend(); ++suffix) {
        if (at.workspace->Find(at.name + String(*suffix)))
            at.workspace->Delete(at.name + String(*suffix));
    }
    RemoveFromWorkspace(CatalogTableOf(at));
    for (const auto& [folder, unused] : folders)
        fs::remove_all(folder);
}

/// A layer file goes with its .sld, and both appear together.
void CopyLayerFile(const DatasetLocation& from, const DatasetLocation& to, const Poll&) {
    RequireOnDisk(from);
    RequireOnDisk(to);
    const fs::path target(to.ownPath);
    const String name = target.filename().string(), symbology = SymbologyFileOf(target).filename().string();
    FileStage stage(target.parent_path());
    fs::copy_file(from.ownPath, stage.Incoming(name));
    const fs::path sld = SymbologyFileOf(from.ownPath);
    const bool withSymbology = fs::exists(sld);
    if (withSymbology)
        fs::copy_file(sld, stage.Incoming(symbology));
    stage.Publish(withSymbology ? StringArray{} : StringArray{symbology}, name);
}

void RemoveLayerFile(const DatasetLocation& at) {
    fs::remove(SymbologyFileOf(at.ownPath));
    fs::remove(at.ownPath);
}

void RenameLayerFile(const DatasetLocation& from, const DatasetLocation& to) {
    CopyLayerFile(from, to, {});
    RemoveLayerFile(from);
}

/// The files that go with a drawing: the .prj and .wld of its name.
StringArray DrawingCompanions(const fs::path& drawing) {
    StringArray companions;
    for (const char* extension : {".prj", ".wld", ".PRJ", ".WLD"}) {
        const fs::path companion = fs::path(drawing).replace_extension(extension);
        if (fs::exists(companion))
            companions.push_back(companion);
    }
    return companions;
}

/// Of the companions of a drawing, by their names in its folder, those that no other dataset there reads.
StringArray RemovableCompanions(const fs::path& drawing) {
    StringArray names;
    for (const String& companion : DrawingCompanions(drawing))
        names.push_back(fs::path(companion).filename().string());
    return RemovableFiles(drawing, std::move(names));
}

/// The drawing and its companions appear together; companions that the source lacks are gone from the target.
void CopyDrawing(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) {
    RequireOnDisk(from);
    RequireOnDisk(to);
    if (from.factory != to.factory ||
        !EqualsNoCase(GPCatalogPath(from.ownPath).GetExtension(), GPCatalogPath(to.ownPath).GetExtension()))
        throw Error(Format("A drawing is copied into a drawing of its own format, not to {}.", to.ownPath),
                    E_INVALIDARG);
    RequireUnused(to, to.ownPath);
    const fs::path target(to.ownPath);
    FileStage stage(target.parent_path());
    fs::copy_file(from.ownPath, stage.Incoming(target.filename().string()));
    std::set<String> incoming;
    for (const String& companion : DrawingCompanions(from.ownPath)) {
        if (poll)
            poll();
        const String name = target.stem().string() + fs::path(companion).extension().string();
        fs::copy_file(companion, stage.Incoming(name));
        incoming.insert(name);
    }
    RequireUnsharedFiles(target, StringArray(incoming.begin(), incoming.end()));
    StringArray obsolete;
    for (const String& existing : RemovableCompanions(target)) {
        if (!incoming.contains(existing))
            obsolete.push_back(existing);
    }
    stage.Publish(obsolete, target.filename().string());
    ForgetWorkspaces(to.ownPath);
}

void RemoveDrawing(const DatasetLocation& at) {
    RequireOnDisk(at);
    RequireUnused(at, at.ownPath);
    for (const String& name : RemovableCompanions(at.ownPath))
        fs::remove(fs::path(at.ownPath).parent_path() / name);
    fs::remove(at.ownPath);
    ForgetWorkspaces(at.ownPath);
}

void RenameDrawing(const DatasetLocation& from, const DatasetLocation& to) {
    CopyDrawing(from, to, {});
    RemoveDrawing(from);
}

constexpr DatasetOperations c_operations[] = {
    {&DatasetKind::Table, DescribeTable, nullptr, CopyTable, RenameInWorkspace, RemoveFromWorkspace},
    {&DatasetKind::FeatureClass, DescribeTable, nullptr, CopyTable, RenameInWorkspace, RemoveFromWorkspace},
    {&DatasetKind::FeatureDataset, DescribeFeatureDataset, MembersOf, CopyFeatureDataset, RenameInWorkspace,
     RemoveFromWorkspace},
    {&DatasetKind::Topology, nullptr, CompositeMembers, CopyComposite, RenameComposite, RemoveFromWorkspace},
    {&DatasetKind::GeometricNetwork, nullptr, CompositeMembers, CopyComposite, RenameComposite, RemoveFromWorkspace},
    {&DatasetKind::RelationshipClass, DescribeRelationshipClass, nullptr, CopyRelationshipClass, RenameInWorkspace,
     RemoveFromWorkspace},
    {&DatasetKind::Workspace, DescribeWorkspace, MembersOf, CopyFiles, RenameFiles, RemoveFiles},
    {&DatasetKind::Folder, nullptr, FolderContents, CopyFiles, RenameFiles, RemoveFiles},
    {&DatasetKind::File, nullptr, nullptr, CopyFiles, RenameFiles, RemoveFiles},
    {&DatasetKind::RasterDataset, nullptr, nullptr, CopyRaster, RenameRaster, RemoveRaster},
    {&DatasetKind::MosaicDataset, DescribeMosaic, nullptr, CopyMosaic, RenameMosaic, RemoveMosaic},
    {&DatasetKind::LayerFile, nullptr, nullptr, CopyLayerFile, RenameLayerFile, RemoveLayerFile},
    {&DatasetKind::CadDrawing, nullptr, MembersOf, CopyDrawing, RenameDrawing, RemoveDrawing},
};

}  // namespace

void RenameInDefinition(CompositeDefinition& definition, const std::map<String, String, LessNoCase>& names) {
    for (StringArray* list : {&definition.tables, &definition.members}) {
        for (String& name : *list)
            name = NewName(name, names).value_or(name);
    }
    if (definition.body.empty())
        return;
    try {
        nlohmann::ordered_json body = nlohmann::ordered_json::parse(definition.body);
        RenameInBody(body, names);
        definition.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const nlohmann::ordered_json::exception& error) {
        throw Error(Format("The definition of a topology or network cannot be read: {}", CauseText(error)));
    }
}

std::vector<std::pair<String, CompositeDefinition>> CompositesIn(const DatasetLocation& at) {
    std::vector<std::pair<String, CompositeDefinition>> composites;
    auto* holder = at.workspace ? at.workspace->Offers<CompositeDatasets>() : nullptr;
    if (!holder)
        return composites;
    for (const DatasetEntry& entry : at.workspace->List()) {
        if (!entry.kind->IsComposite())
            continue;
        if (auto definition = holder->ReadComposite(NameWithoutGroup(entry.name)))
            composites.emplace_back(entry.name, std::move(*definition));
    }
    return composites;
}

std::optional<String> CompositeClaiming(const DatasetLocation& at, bool ownTables) {
    if (!at.IsTable())
        return std::nullopt;
    const String name = NameWithoutGroup(at.name);
    for (const auto& [composite, definition] : CompositesIn(at)) {
        if (NamesTable(definition.members, name) || (ownTables && NamesTable(definition.tables, name)))
            return at.workspacePath + '/' + composite;
    }
    return std::nullopt;
}

void RequireUnclaimed(const DatasetLocation& at, bool ownTables) {
    if (const std::optional<String> composite = CompositeClaiming(at, ownTables))
        throw Error(Format("{} belongs to {}. Remove it from that first, or delete that.", at.Path(), *composite),
                    E_INVALIDARG);
}

namespace {

/// The tables of these names in the workspace that hold rows, by their paths, with their rows; one that the workspace
/// lacks holds none.
std::vector<std::pair<String, int64_t>> RowsOfTables(Workspace& workspace, const StringArray& tables) {
    std::vector<std::pair<String, int64_t>> rows;
    for (const String& table : tables) {
        if (!workspace.Find(table))
            continue;
        const TablePtr found = workspace.OpenTable(table);
        if (const int64_t count = found->Count(); count > 0)
            rows.emplace_back(found->Path(), count);
    }
    return rows;
}

}  // namespace

std::vector<std::pair<String, int64_t>> RowsThatFollow(const DatasetLocation& at) {
    auto* classes = at.IsTable() && at.workspace ? at.workspace->Offers<RelationshipClasses>() : nullptr;
    if (!classes)
        return {};
    return RowsOfTables(*at.workspace, classes->TablesFollowedFrom(at.name));
}

String GoneWithText(const DatasetLocation& at, StringView done) {
    auto* classes = at.IsTable() && at.workspace ? at.workspace->Offers<RelationshipClasses>() : nullptr;
    if (!classes)
        return {};
    StringArray names, tables;
    const String own = NameWithoutGroup(at.name);
    for (const RelationshipClass& relation : classes->ClassesOf(at.name)) {
        names.push_back(relation.name);
        if (relation.HasTable())
            tables.push_back(relation.name);
        if (relation.isAttachment && EqualsNoCase(NameWithoutGroup(relation.origin), own))
            tables.push_back(relation.destination);
    }
    if (names.empty())
        return {};
    std::ranges::sort(names, LessNoCase());
    const auto rows = RowsOfTables(*at.workspace, tables);
    return Format("{} was {}, and with it went its relationship classes ({}){}.", ShownPath(at.Path()), done,
                  Join(names, ", "), rows.empty() ? "" : " and " + RowsThatFollowText(rows));
}

String RowsThatFollowText(const std::vector<std::pair<String, int64_t>>& rows) {
    StringArray each;
    for (const auto& [table, count] : rows)
        each.push_back(Format("{} {} of {}", count, count == 1 ? "row" : "rows", ShownPath(table)));
    return Join(each, ", ");
}

String UnqualifiedName(StringView name) {
    return String(name.substr(name.rfind('.') + 1));
}

String NameWithoutGroup(StringView name) {
    return String(name.substr(name.rfind('/') + 1));
}

bool NamesTable(const StringArray& names, StringView table) {
    const String name = NameWithoutGroup(table), unqualified = UnqualifiedName(name);
    return std::ranges::any_of(
        names, [&](const String& listed) { return EqualsNoCase(listed, name) || EqualsNoCase(listed, unqualified); });
}

const DatasetOperations& OperationsOf(const DatasetKind& kind) {
    const auto found = std::ranges::find(c_operations, &kind, &DatasetOperations::kind);
    if (found == std::end(c_operations))
        throw Error(Format("Datasets of the kind {} are not supported.", kind.name), E_NOTIMPL);
    return *found;
}

}  // namespace kessaline
