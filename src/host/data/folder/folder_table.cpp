#include "host/data/folder/folder_table.h"

#include "host/data/feature_dataset.h"
#include "host/data/lock_waits.h"
#include "host/data/messages.h"
#include "host/data/owned_files.h"
#include "host/data/read_notices.h"
#include "host/data/selection_upkeep.h"
#include "host/data/workspace_factory.h"
#include "platform/messages.h"

namespace kessaline {

bool FolderTable::CanEdit() const {
    return m_folder->IsWritable() && IsWritablePath(m_files.Main()) && IsWritablePath(m_files.LockFile()) &&
           !m_files.BelongsToShp();
}

void FolderTable::Reload() {
    ReloadQuietly();
    RequireLoaded();
}

void FolderTable::ReloadQuietly() {
    try {
        const FolderLock steady(m_files.Folder());
        m_stamps = m_files.Stamps();
        Load();
        m_failure.reset();
    } catch (const Error& error) {
        m_failure = Error(msg::CannotOpen(Path()).With(error.what()), error.Status());
    }
}

bool FolderTable::Refresh() {
    if (!m_failure && !m_stamps.empty() && m_stamps == m_files.Stamps())
        return false;
    if (!m_stamps.empty())
        ForgetSelectedRows(Path());
    Reload();
    return true;
}

DatasetLock FolderTable::LockForEdit() {
    const Fields before = GetFields();
    DatasetLock lock = AwaitDatasetLock(m_files.LockFile(), Path());
    // What another run changed since the table was read, while this one waited or before it came to the lock, is read
    // anew, unless its fields changed under it and the edit cannot take them as they now are.
    if (Refresh() && GetFields() != before)
        RefuseChangedFields(Path());
    return lock;
}

void FolderTable::RequireLoaded() const {
    if (m_failure)
        throw *m_failure;
}

void FolderTable::SetSchema(TableSchema attributes) {
    m_renamed = {};
    TableSchema schema = WithSystemFieldsBeside(std::move(attributes), Format(), &m_renamed);
    // Copied over the fields that there were, not moved, so that references to them outlive an edit that kept them.
    Fields fields = std::move(m_schema.fields);
    fields.AssignInPlace(schema.fields);
    m_schema = std::move(schema);
    m_schema.fields = std::move(fields);
}

StagedFolderTable::StagedFolderTable(DatasetFiles files) : m_files(std::move(files)), m_stage(m_files.Folder()) {
    m_stage.JoinOpenChanges();
    const DatasetLock failEarly(m_files.ReplacementLockFile(), m_files.Main().string());
    RequireUnsharedFiles(m_files.Main(), m_files.All());
}

std::filesystem::path StagedFolderTable::Incoming(StringView ending) const {
    return m_stage.Incoming(m_files.NewName(ending));
}

void StagedFolderTable::Finish() {
    FinishFiles();
    m_lock.emplace(m_files.ReplacementLockFile(), m_files.Main().string());
}

bool StagedFolderTable::Publish(bool replace) {
    // A sidecar that another dataset of the stem reads, as a .bil does the .prj, would change under it.
    RequireUnsharedFiles(m_files.Main(), m_files.All());
    if (replace)
        m_stage.Publish(m_files.All(), m_files.Name());
    else if (!m_stage.PublishIfFree(m_files.All(), m_files.Name(), {m_files.Name()}))
        return false;
    // Where the files join a change of the folder, they take their place with it.
    FolderChange::Afterwards(m_files.Folder(), [lock = std::make_shared<std::optional<DatasetLock>>(std::move(m_lock)),
                                                published = onPublished] {
        lock->reset();
        published();
    });
    m_lock.reset();
    return true;
}

Field PlaceholderField() {
    return {.name = "Id", .type = FieldType::Integer, .defaultValue = 0};
}

void CheckAlteredField(const Field& definition, const Table& table) {
    if ((!definition.alias.empty() && definition.alias != definition.name) || !definition.nullable ||
        !definition.defaultValue.IsNull() || !definition.domain.empty())
        throw Error(Format("{} cannot keep an alias, a default, a domain or a ban on nulls for the field {}. Copy it "
                           "to a .gpkg first.",
                           table.Path(), definition.name));
}

void WriteNewFile(const std::filesystem::path& path, StringView content) {
    RemoveFile(path);
    File(path, File::Mode::Create).WriteAt(0, content);
}

void WritePrjFile(const std::filesystem::path& path, const SpatialReference& reference,
                  const std::filesystem::path& shapefile) {
    const String text = reference.Wkt(SpatialReference::WktDialect::PrjFile);
    WriteNewFile(path, text);
    // A system that neither version 1 dialect holds, as one whose pole is rotated, is kept in the second version,
    // which our own reader takes and other programs' readers of .prj files do not.
    if (!StartsWithNoCase(text, "PROJCS") && !StartsWithNoCase(text, "GEOGCS") && !StartsWithNoCase(text, "GEOCCS") &&
        !StartsWithNoCase(text, "COMPD_CS") && !StartsWithNoCase(text, "LOCAL_CS"))
        ReadNotices::PostToRun(msg::NotKept(
            ShownPath(shapefile.string()),
            Format("the coordinate system: {} kept in its .prj file only in the second version of well-known text, "
                   "which other programs do not read there",
                   reference.Name()),
            " Write to a .gpkg to keep it for them."));
}

}  // namespace kessaline
