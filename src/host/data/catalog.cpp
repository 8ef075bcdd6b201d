/*
 * Paths arrive here as text, are turned into a DatasetLocation by Locate, and the work then goes
 * to the functions that OperationsOf gives for the location's kind, or to the location's
 * workspace. Questions about overwriting compare resolved files on disk, or container and name for
 * data inside a container. Copying, renaming and deleting run inside Attempt, which puts the path
 * into the error, and the selected rows held for a path are dropped after the change has
 * succeeded. The guards at the end share one count for the whole process.
 */
#include "host/data/catalog.h"

#include <atomic>
#include <filesystem>

#include <sys/stat.h>

#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/field_checker.h"
#include "host/data/gdal_formats.h"
#include "host/data/memory/memory_workspace.h"
#include "host/data/postgres/connection.h"
#include "host/data/raster/attribute_table.h"
#include "host/data/run_outputs.h"
#include "host/data/selection_upkeep.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Throws where the workspace holds something of the name that its user may not see.
void RefuseWithheld(const DatasetLocation& location, StringView path) {
    // The workspace is asked only after the lookup found no kind, so a dataset that was found
    // costs no second question.
    if (location.kind || !location.workspace || location.name.empty())
        return;
    if (const std::optional<String> why = location.workspace->Withheld(location.name))
        throw Error(msg::CannotOpen(path).With(*why), E_ACCESSDENIED);
}

// Gives a location whose kind is not null, which callers dereference without a check. The withheld
// check comes first, because a withheld name also has no kind and would otherwise be reported as
// not found instead of access denied.
DatasetLocation LocateExisting(StringView path) {
    DatasetLocation location = Locate(path);
    RefuseWithheld(location, path);
    if (!location.kind)
        throw Error(msg::DatasetNotFound(path));
    return location;
}

/// Finds the place even in a container that cannot be read, for questions that are about paths alone.
DatasetLocation LocateLeniently(StringView path) {
    try {
        return Locate(path);
    } catch (const Error&) {
        // The text is split and the container alone is located, without the name inside it. This
        // second Locate may still throw. The null kind makes the result count as something not
        // known to exist.
        const GPCatalogPath parsed(path);
        DatasetLocation location = Locate(parsed.WorkspacePath());
        // Done before the name is replaced, because the whole located path, its last name
        // included, becomes the workspace part under which the new name stands.
        if (location.InFolder())
            location.workspacePath = location.Path();
        location.name = parsed.NameInWorkspace();
        location.kind = nullptr;
        return location;
    }
}

/// Follows a last name that is a link, unless that would lose the extension which tells the format.
/// `fs::canonical`, where the folder that holds a name that is no link is resolved once while folder kinds are held.
fs::path Canonical(const fs::path& path, std::error_code& failure) {
    // A last name of "." or ".." is left to the full resolution, since joining it to a resolved
    // folder would not give a canonical path.
    if (const fs::path name = path.filename(); path.is_absolute() && !name.empty() && name != "." && name != "..") {
        struct stat own {};
        // lstat looks at the name itself and not at what a link leads to. For an existing name
        // that is no link, resolving its folder is enough: with /data linked to /srv,
        // /data/roads.shp gives /srv/roads.shp. HeldCanonicalPath gives nothing when no holder
        // lives on this thread, and the full resolution follows.
        if (lstat(path.c_str(), &own) == 0 && !S_ISLNK(own.st_mode))
            if (const std::optional<String> folder = HeldCanonicalPath(path.parent_path().string()))
                return fs::path(*folder) / name;
    }
    // The error code is set here alone; the short way above leaves it as the caller passed it, so
    // callers hand in a fresh one.
    return fs::canonical(path, failure);
}

String CanonicalPath(const DatasetLocation& location) {
    const String path = location.Path();
    std::error_code failure;
    // Only an existing dataset in a folder is resolved on disk. Anything in a container, or not
    // there yet, keeps the path that Locate gave it.
    const fs::path target = location.InFolder() && location.kind ? Canonical(path, failure) : fs::path(path);
    // If roads.shp is a link to a file named store/17, following it would lose ".shp", so the
    // link's own path is kept. A folder's format does not hang on its extension, so it is exempt.
    const bool sameFormat = location.kind == &DatasetKind::Folder || target.extension() == fs::path(path).extension();
    return !failure && sameFormat ? target.string() : path;
}

/// The files and folders on disk that are, or hold, a dataset, with links resolved.
StringArray FilesOf(const DatasetLocation& location) {
    // A dataset in a container is represented by the container's path, one in a folder by its own
    // path. Workspaces that offer FileDatasets then add the files that belong to the name.
    StringArray files{location.InFolder() ? location.Path() : location.workspacePath};
    if (auto* folder = location.workspace ? location.workspace->Offers<FileDatasets>() : nullptr)
        std::ranges::copy(folder->FilesOf(location.name), std::back_inserter(files));
    for (String& file : files) {
        std::error_code failure;
        // A file that cannot be resolved, such as an output not yet made, stays in the list under
        // its unresolved path so that it can still be compared as text.
        if (const fs::path target = Canonical(file, failure); !failure)
            file = target;
    }
    return files;
}

bool IsSameFile(const String& a, const String& b) {
    std::error_code ignored;
    // Equal text is tested first, so two equal paths match even when nothing exists there; a
    // failure of the file system counts as different.
    return a == b || fs::equivalent(a, b, ignored);
}

/// Reports what `work` throws, also a failure of the file system, as the cause of `message`.
template <class Work>
decltype(auto) Attempt(const Message& message, Work&& work) {
    try {
        return work();
    } catch (const Error& error) {
        // A cancellation, or an error that already has a numbered message, passes unchanged. Only
        // an error with id 0 is taken as a bare cause and put under the given message, keeping its
        // status.
        if (error.IsCancellation() || error.GetMessage().id != 0)
            throw;
        throw Error(message.With(error.what()), error.Status());
    } catch (const fs::filesystem_error& error) {
        throw Error(message.With(Format("{}: {}.", error.path1().string(), error.code().message())));
    }
}

/// A table's new name may leave out the extension of its file.
DatasetLocation LocateNamesake(const DatasetLocation& source, StringView path, bool keepsExtension) {
    if (!source.IsTable())
        return Locate(path);
    const GPCatalogPath from(source.Path()), to(path);
    // Copying or renaming roads.shp to "streets" in a folder gives "streets.shp", so the new name
    // keeps the source's extension.
    if (source.InFolder() && to.Format() == DataFormat::Shp && to.GetExtension().empty())
        return Locate(to.Text() + '.' + from.GetExtension());
    // A rename takes the path as given, while a copy has it completed by whether the source has
    // shapes: a feature class copied to "out/roads" in a plain folder becomes "out/roads.shp".
    return Locate(keepsExtension ? String(path) : QualifyOutputPath(path, source.kind == &DatasetKind::FeatureClass));
}

}  // namespace

String CanonicalPath(StringView path) {
    return CanonicalPath(LocateLeniently(path));
}

// Both directions are needed because containment works one way: writing a folder touches a file in
// it, but writing that file does not touch the whole folder.
bool IsSameOutput(StringView first, StringView second) {
    return WouldOverwrite(first, second) && WouldOverwrite(second, first);
}

bool WouldOverwrite(StringView output, StringView input) {
    const DatasetLocation written = LocateLeniently(output), read = LocateLeniently(input);
    // Data inside a container are compared by container and name, since two tables of one
    // container share its file without overwriting each other. All else is compared by files.
    if (!written.InFolder() && !written.name.empty()) {
        // A container that is read for its only table is touched when that table is.
        const String readName = read.name.empty() && read.kind ? LocateLeniently(SoleTablePath(input)).name : read.name;
        // Folding both names makes "Roads" and "roads" the same table. The test is for lying
        // within, so writing a group such as "transport" also touches "transport/roads".
        return IsSameFile(written.workspacePath, read.workspacePath) &&
               IsWithin(FoldCase(readName), FoldCase(written.name));
    }
    const StringArray readFiles = FilesOf(read);
    for (const String& touched : FilesOf(written)) {
        // Containment is tested on the path text, which catches a file below a written folder;
        // IsSameFile adds files that are one on disk under two spellings.
        if (std::ranges::any_of(readFiles,
                                [&](const String& f) { return IsWithin(f, touched) || IsSameFile(f, touched); }))
            return true;
    }
    return false;
}

// Completes an output path from its text and the wish for shapes. With shapes "roads" becomes
// "roads.shp"; without them "roads.shp" becomes "roads.dbf"; "roads.tif" stays as it is.
String QualifyOutputPath(StringView path, bool hasShapes) {
    GPCatalogPath parsed(path);
    const DataFormat format = parsed.Format();
    const StringView wanted = hasShapes ? "shp" : "dbf";
    const String extension = parsed.GetExtension();
    // A bare container gets a table named after itself, so "out.gpkg" becomes "out.gpkg/out", with
    // the name first made valid for that format. The format is not Shp, so the next test returns
    // this text.
    if ((format == DataFormat::Gpkg || format == DataFormat::Gdb) && parsed.NameInWorkspace().empty())
        parsed.AppendFile(FieldChecker(format).ValidTableName(parsed.GetBaseName()));
    if (format != DataFormat::Shp || extension == wanted || parsed.Text().empty())
        return parsed.Text();
    if (extension.empty())
        return Format("{}.{}", parsed.Text(), wanted);
    if (extension != "shp" && extension != "dbf")
        return parsed.Text();
    parsed.SetExtension(wanted);
    return parsed.Text();
}

std::optional<String> WhyFormatIsNotWritten(StringView path) {
    constexpr StringView readOnly = "That format can only be read. Write to .gpkg, .gdb, .shp, .dbf or .csv.";
    const GPCatalogPath parsed(path);
    const DataFormat format = parsed.Format();
    if (format == DataFormat::Other)
        return String(readOnly);
    const String extension = parsed.GetExtension();
    // The text format covers csv, txt and tsv alike, so tsv has to be singled out by its
    // extension.
    if (format == DataFormat::Text && EqualsNoCase(extension, "tsv"))
        return String(readOnly);
    // GPCatalogPath::Format falls back to Shp for any extension it does not know, so Shp alone
    // proves nothing and the extension decides. An empty one is accepted because QualifyOutputPath
    // fills it in.
    if (format != DataFormat::Shp || extension.empty() || extension == "shp" || extension == "dbf")
        return std::nullopt;
    if (Gdal().IsReadExtension(extension))
        return String(readOnly);
    return Format("No format has the extension .{}. Write to .gpkg, .gdb, .shp, .dbf or .csv.", extension);
}

bool DatasetExists(StringView path) {
    return Locate(path).kind != nullptr;
}

std::optional<DataElement> Describe(StringView path) {
    const DatasetLocation location = Locate(path);
    RefuseWithheld(location, path);
    if (!location.kind)
        return std::nullopt;
    DataElement element{.path = CanonicalPath(location), .kind = location.kind};
    // A plain file keeps the format Unknown; for the other kinds the factory that found the
    // dataset tells it.
    if (location.kind != &DatasetKind::File)
        element.format = location.factory->format;
    // A kind may have no describe function; its element then holds just path, kind and format.
    if (const auto describe = OperationsOf(*location.kind).describe)
        describe(location, element);
    return element;
}

std::pair<std::optional<DataElement>, TablePtr> DescribeWithRows(StringView path) {
    // One opening serves both results when the path is a table that no link leads away from.
    // Otherwise the description and the rows are fetched separately.
    const DatasetLocation location = Locate(path);
    // Where `OpenTable` would open the same name of the same workspace.
    if (location.IsTable() && CanonicalPath(location) == location.Path()) {
        TablePtr table = location.workspace->OpenTable(location.name);
        // The description is read from the table before the pointer is moved into the result.
        DataElement element = Describe(*table);
        return {std::move(element), std::move(table)};
    }
    std::optional<DataElement> element = Describe(path);
    // Worked out before the element is moved from in the return.
    const bool hasRows = element && (element->Is(DatasetKind::Table) || element->Is(DatasetKind::FeatureClass));
    return {std::move(element), hasRows ? OpenTable(path) : nullptr};
}

// Works from the open table alone, without locating its path again; having shapes or not decides
// the kind.
DataElement Describe(const Table& table) {
    return {.path = table.Path(),
            .kind = table.Schema().HasShapes() ? &DatasetKind::FeatureClass : &DatasetKind::Table,
            .format = table.Format(),
            .schema = table.Schema(),
            .featureType = table.Schema().HasShapes() ? table.Schema().featureType : FeatureType::Simple,
            .indexes = table.Indexes(),
            .versioned = table.IsVersioned(),
            .conflictFilters = table.ConflictFilters(),
            .joined = table.IsJoin(),
            .gridless = table.IsGridless(),
            .damagedDefinition = table.DamagedDefinition()};
}

bool EnumContainsName(std::span<const String> paths, StringView path) {
    const GPCatalogPath item(CanonicalPath(path));
    return std::ranges::any_of(paths, [&](const String& other) {
        const GPCatalogPath known(CanonicalPath(other));
        // Workspaces must match exactly after links are resolved, names without regard to case:
        // "city.gdb/Roads" finds "city.gdb/roads".
        return known.WorkspacePath() == item.WorkspacePath() &&
               EqualsNoCase(known.NameInWorkspace(), item.NameInWorkspace());
    });
}

StringArray ListChildren(StringView path) {
    const DatasetLocation location = LocateExisting(path);
    const auto children = OperationsOf(*location.kind).children;
    return children ? Attempt(msg::CannotOpen(path), [&] { return children(location); }) : StringArray{};
}

// A missing dataset in a workspace that can be reached still opens that workspace; the call fails
// only when neither a kind nor a workspace was found.
WorkspacePtr OpenWorkspace(StringView path) {
    DatasetLocation location = Locate(path);
    // Links are resolved so that two paths to the same folder ask for the same workspace.
    if (location.kind == &DatasetKind::Folder)
        location.workspacePath = CanonicalPath(location);
    else if (!location.kind && !location.workspace)
        throw Error(msg::DatasetNotFound(location.workspacePath));
    return ConnectWorkspace(location);
}

String SoleTablePath(StringView path) {
    const DatasetLocation location = Locate(path);
    const DataFormat format = location.factory->format;
    if (location.kind != &DatasetKind::Workspace || format == DataFormat::Memory || format == DataFormat::Database)
        return String(path);
    std::vector<DatasetEntry> tables = ConnectWorkspace(location)->List();
    // Feature datasets do not count as tables. With one entry left, "out.gpkg" becomes
    // "out.gpkg/roads"; with none or several the path comes back unchanged.
    std::erase_if(tables, [](const DatasetEntry& entry) { return entry.kind == &DatasetKind::FeatureDataset; });
    return tables.size() == 1 ? location.workspacePath + '/' + tables[0].name : String(path);
}

TablePtr OpenTable(StringView path) {
    DatasetLocation location = LocateExisting(path);
    if (location.kind == &DatasetKind::Workspace) {
        // Holds the workspace while the next line looks it up again. If it has not exactly one
        // table, the location remains a workspace and the code runs on to the error at the end.
        const WorkspacePtr keptOpen = ConnectWorkspace(location);
        location = LocateExisting(SoleTablePath(path));
    } else if (const String target = CanonicalPath(location); target != location.Path()) {
        location = LocateExisting(target);
    }
    if (location.IsTable())
        return location.workspace->OpenTable(location.name);
    // A relationship class can be opened as a table only if its definition says that it has one.
    if (location.kind == &DatasetKind::RelationshipClass) {
        auto* classes = location.workspace->Offers<RelationshipClasses>();
        if (const auto relation = classes ? classes->FindClass(location.name) : std::nullopt;
            !relation || !relation->HasTable())
            throw Error(msg::CannotOpen(path).With("The relationship class has no table of its own."));
        return location.workspace->OpenTable(location.name);
    }
    if (location.kind == &DatasetKind::RasterDataset)
        return OpenRasterAttributeTable(RasterDataset::Open(path));
    if (location.kind == &DatasetKind::File)
        throw Error(msg::DatasetNotFound(path));

    // What is left can hold tables but is none itself, such as a folder, so the error lists the
    // names of its children to choose from.
    StringArray names;
    for (const String& child : ListChildren(path))
        names.push_back(GPCatalogPath(child).GetFile());
    throw Error(msg::CannotOpen(path).With(
        names.empty() ? "It holds no table." : Format("Add the name of one of its tables: {}.", Join(names, ", "))));
}

WorkspacePtr CreateWorkspace(StringView path) {
    const DatasetLocation location = Locate(path);
    if (location.kind)
        throw Error(msg::AlreadyExists(path), E_ALREADY_EXISTS);
    // A name left over means that the path leads into a container or a plain folder, and a factory
    // without a create function cannot make a workspace.
    if (!location.factory->create || !location.name.empty())
        throw Error(msg::CannotCreateOutput(path).With("The name of a new workspace must end in .gpkg or .gdb."));
    Attempt(msg::CannotCreateOutput(path), [&] { location.factory->create(location.workspacePath); });
    return ConnectWorkspace(location);
}

void CopyDataset(StringView from, StringView to, const Poll& poll) {
    DatasetLocation source = LocateExisting(from);
    // A whole container copied to a place inside another one stands for its only table: "out.gpkg"
    // to "city.gdb/roads" copies that table. Copied to "new.gpkg" it stays a whole workspace.
    if (source.kind == &DatasetKind::Workspace && !GPCatalogPath(to).NameInWorkspace().empty())
        source = LocateExisting(SoleTablePath(from));
    const DatasetLocation target = LocateNamesake(source, to, false);
    Attempt({0, Format("Cannot copy {} to {}.", from, to)}, [&] {
        // Checked before anything is written. The first test stops a copy that would replace its
        // own source, the second one that would lie inside it, such as a folder copied into
        // itself.
        if (WouldOverwrite(target.Path(), source.Path()) || IsWithin(target.Path(), CanonicalPath(source)))
            throw Error("One is, or lies in, the other.", E_INVALIDARG);
        // Only a folder may be copied to where a folder is, so that a single dataset cannot
        // replace everything in it.
        if (target.kind == &DatasetKind::Folder && source.kind != target.kind)
            throw Error("A folder has that name.", E_ALREADY_EXISTS);
        if (const std::optional<String> why = source.IsTable() ? WhyFormatIsNotWritten(to) : std::nullopt)
            throw Error(*why, E_INVALIDARG);
        OperationsOf(*source.kind).copy(source, target, poll);
    });
    // Reached only when the copy succeeded; a selection on what was at the target before does not
    // fit the new rows.
    ForgetSelectedRows(target.Path());
}

void RenameDataset(StringView from, StringView to) {
    const DatasetLocation source = LocateExisting(from), target = LocateNamesake(source, to, true);
    // Only the case of the name changes when the new one finds the same dataset.
    if (target.kind && target.Path() != source.Path())
        throw Error(msg::AlreadyExists(to), E_ALREADY_EXISTS);
    if (target.ownPath == source.Path())
        return;
    // The dataset under its new name is none of the run's outputs, which a failed run would take back.
    const NotRunOutputs moved;
    Attempt({0, Format("Cannot rename {} to {}.", from, to)},
            [&] { OperationsOf(*source.kind).rename(source, target); });
    // When the target was found before, it was the same dataset under another case, such as Roads
    // to ROADS, and its selection is left alone.
    if (!target.kind)
        ForgetSelectedRows(target.Path());
}

void DeleteDataset(StringView path) {
    const DatasetLocation location = LocateExisting(path);
    Attempt({0, Format("Cannot delete {}.", path)}, [&] { OperationsOf(*location.kind).remove(location); });
    // Selected rows are forgotten after the removal, so a delete that fails leaves the selection
    // as it was.
    ForgetSelectedRows(location.Path());
}

namespace {

// Atomic because guards on different threads change the same count. With two guards alive it is 2,
// and reuse stays off until both are gone.
std::atomic<int> s_reuseGuards = 0;

}  // namespace

WorkspaceReuseGuard::WorkspaceReuseGuard() {
    ++s_reuseGuards;
}

WorkspaceReuseGuard::~WorkspaceReuseGuard() {
    --s_reuseGuards;
}

bool WorkspaceReuseGuard::IsActive() {
    return s_reuseGuards > 0;
}

void ForgetOpenWorkspaces(StringView path) {
    // An empty path is passed on as empty, meaning all workspaces. Through GPCatalogPath it would
    // become ".", the working folder alone.
    ForgetWorkspaces(path.empty() ? String() : CanonicalPath(GPCatalogPath(path).WorkspacePath()));
}

void CloseAllWorkspaces() {
    ClearMemoryWorkspace();
    Connection::CloseIdle();
}

}  // namespace kessaline
