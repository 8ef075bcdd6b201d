#pragma once

#include <map>
#include <mutex>
#include <set>

#include "host/data/files/file_stage.h"
#include "host/data/gdal/ogr.h"
#include "host/data/table_notes.h"
#include "host/data/workspace.h"

/// A `.gdb` is a folder of numbered tables. The first few list the others and hold a definition, in XML, of each.
namespace kessaline {

/// A table, feature class or feature dataset as the system tables record it.
struct GdbItem {
    String uuid, name;
    /// The feature dataset that it is in, if any.
    String group;
    const DatasetKind* kind = nullptr;
    /// Of a table's files; 0 for a feature dataset.
    int64_t number = 0;
    String definition;

    DatasetEntry Entry() const { return {group.empty() ? name : group + '/' + name, kind}; }
    /// The first text under this tag in the definition; empty when there is none.
    String Property(StringView tag) const;

    /// The name of the table's file with this ending (".gdbtable").
    String File(StringView ending) const;
    /// The file of our own `TableNotes`, which other programs pass over.
    String NotesFile() const;
    /// Where they cannot be read, none, which the run is told once as a warning, and `refusal` is given the sentence
    /// that refuses a change of them, which names the table by `shownTable`, or else by its path in `gdb`; `toKeep`,
    /// for a change that writes them anew, is refused instead, so that what they hold is not written over.
    TableNotes ReadNotes(const std::filesystem::path& gdb, bool toKeep = false, String* refusal = nullptr,
                         StringView shownTable = {}) const;
};

/// Only a private copy may be opened for update, for that changes its files.
GDALDatasetUniquePtr OpenGdbDataset(const std::filesystem::path& gdb, OgrAccess access);
GDALDatasetUniquePtr CreateGdbDataset(const std::filesystem::path& gdb);

std::vector<GdbItem> ReadGdbItems(GDALDataset& dataset);
/// The relationship classes, as items of that kind; a class in a feature dataset has it as its group.
std::vector<GdbItem> ReadGdbRelationshipItems(GDALDataset& dataset);
/// The names of the tables of `items` that the catalogue links to the relationship class `relation` as its tables, by
/// their ids, whatever its definition says.
StringArray ReadGdbTablesOfClass(GDALDataset& dataset, const GdbItem& relation, std::span<const GdbItem> items);

/// The attribute domains, as items of that kind.
std::vector<GdbItem> ReadGdbDomainItems(GDALDataset& dataset);

/// By its name, with or without that of its feature dataset.
const GdbItem* FindGdbItem(std::span<const GdbItem> items, StringView name);
/// The table of that name alone, whatever its feature dataset. Throws when there is none.
GdbItem RequireGdbItem(std::span<const GdbItem> items, StringView name);
GdbItem RequireGdbItem(GDALDataset& dataset, StringView name);

/// A `.gdb` opened for reading, which the tables that one thread reads share while its catalogue stays as it was
/// opened and a table or workspace reads from it: GDAL reads the whole catalogue as it opens one, and a dataset of
/// each table's own read it again for every table. It serves a table only while the table's files are those that it
/// first read there, and to one reader at a time. Reads of its tables, on whatever thread, hold `Reading`.
class SharedGdbDataset {
public:
    SharedGdbDataset(const std::filesystem::path& gdb, std::vector<FileStamp> catalogue);

    /// This thread's, opened anew where the catalogue has changed since it was, or where `anew`. Call with the folder
    /// held steady (`FolderLock`).
    static std::shared_ptr<SharedGdbDataset> OfThread(const std::filesystem::path& gdb, bool anew = false);

    GDALDataset& Dataset() const { return *m_dataset; }
    /// As the catalogue listed them when it was opened.
    std::span<const GdbItem> Items() const { return m_items; }
    const std::vector<FileStamp>& CatalogueStamps() const { return m_catalogue; }
    [[nodiscard]] std::unique_lock<std::recursive_mutex> Reading() const { return std::unique_lock(m_reading); }

private:
    friend class ServedGdbTable;
    enum class Serving { Taken, Busy, Changed, Full };
    Serving Take(int64_t number, const std::vector<FileStamp>& files);
    void LetGo(int64_t number);

    GDALDatasetUniquePtr m_dataset;
    std::vector<GdbItem> m_items;
    std::vector<FileStamp> m_catalogue;
    mutable std::recursive_mutex m_reading;
    /// The files of each table as it first read them, and the tables that are being read.
    std::map<int64_t, std::vector<FileStamp>> m_served;
    std::set<int64_t> m_taken;
};

/// One table's share of the dataset of its `.gdb` that the thread that opened it reads its tables from.
class ServedGdbTable {
public:
    ServedGdbTable() = default;
    ServedGdbTable(ServedGdbTable&& other) noexcept { *this = std::move(other); }
    ServedGdbTable& operator=(ServedGdbTable&& other) noexcept;
    ~ServedGdbTable();

    /// None where the table is being read from this thread's dataset already, or is not in its catalogue: it is then
    /// read from a dataset of its own. Call with the folder held steady (`FolderLock`).
    static ServedGdbTable Serve(const std::filesystem::path& gdb, StringView name);

    explicit operator bool() const { return m_dataset != nullptr; }
    SharedGdbDataset& Shared() const { return *m_dataset; }
    const GdbItem& Item() const { return m_item; }

private:
    ServedGdbTable(std::shared_ptr<SharedGdbDataset> dataset, GdbItem item)
        : m_dataset(std::move(dataset)), m_item(std::move(item)) {}

    std::shared_ptr<SharedGdbDataset> m_dataset;
    GdbItem m_item;
};

/// The words with which GDAL begins the tokens of the definitions that it writes, such as the type of a field, as it
/// spells them in the definition of a workspace that it makes: "<prefix>LocalDatabaseWorkspace".
const String& GdalTokenPrefix();

/// The names of the files of the table with this number, or of all system tables.
StringArray GdbTableFiles(const std::filesystem::path& gdb, int64_t number);
StringArray GdbSystemFiles(const std::filesystem::path& gdb);
/// Changes when the items do.
std::vector<FileStamp> GdbCatalogStamps(const std::filesystem::path& gdb);

/// One change to a `.gdb`, which takes effect wholly, at `Publish`, or not at all. GDAL writes in place and cannot
/// roll back, so it only ever gets a copy of the system tables. One revision of a `.gdb` exists at a time.
class GdbRevision {
public:
    explicit GdbRevision(const std::filesystem::path& gdb);

    /// The copy. Every change made here closes it.
    GDALDataset& Dataset();
    /// Has GDAL write out what was done through `Dataset`.
    void Flush();
    std::vector<GdbItem> Items() { return ReadGdbItems(Dataset()); }

    /// These take the lock of a table that they change, and throw when another has it.
    void Remove(const GdbItem& item);
    void Rename(const GdbItem& item, const String& group, const String& name);
    /// Moves an item that is in no feature dataset, such as a relationship class, into the feature dataset `group`.
    void PlaceInFeatureDataset(const GdbItem& item, const String& group);

    void SetDefinition(const GdbItem& item, const String& definition);
    void SetRelationshipDefinition(const String& name, const String& definition);
    void SetNotes(const GdbItem& item, const TableNotes& notes);
    /// As this revision leaves them: those set here, else those published.
    TableNotes ReadNotes(const GdbItem& item, bool toKeep = false) const;
    /// Records that the table uses these domains and no others, as the catalogue of a `.gdb` does beside the
    /// definition; names of domains that are not there are passed over.
    void LinkDomains(const GdbItem& item, std::span<const String> domains);
    /// Moves the files of the closed table `from` out of another `.gdb`, to be those of `item`.
    void TakeTableFiles(const GdbItem& item, const std::filesystem::path& fromGdb, const GdbItem& from);

    /// Where to write a file that is to be `name` in the `.gdb`, to take its place with the rest of the revision.
    std::filesystem::path Incoming(StringView name) const { return m_stage.Incoming(name); }

    /// Keeps the lock of a table, which another has no right to change before this is published, until then.
    void Hold(DatasetLock lock) { m_locks.push_back(std::move(lock)); }

    void Publish();
    /// As `Publish`, up to the commit (`FileStage::Prepare`).
    void Prepare(StringView record);
    void CommitPrepared();
    void LeaveToDecider();
    std::filesystem::path PreparedPath() const { return m_stage.PreparedPath(); }
    /// Whether its system tables have gone among the incoming files (`Publish`, `Prepare`), so that the copy no longer
    /// shows the revision.
    bool IsReady() const { return m_ready; }

private:
    /// Puts the system tables that changed among the incoming files.
    void Ready();
    void ChangeRows(const char* table, const char* field, const String& value,
                    const std::function<OGRErr(OGRLayer&, OGRFeature&)>& change);
    void AddLink(const String& origin, const String& destination, StringView type);
    void Lock(const GdbItem& item);
    void Retire(const GdbItem& item);

    std::filesystem::path m_gdb;
    File m_turn;
    FileStage m_stage;
    std::filesystem::path m_copy;
    GDALDatasetUniquePtr m_dataset;
    bool m_ready = false;
    std::vector<DatasetLock> m_locks;
    /// The tables whose locks `Lock` took, which a later change of the same revision has already.
    std::vector<std::filesystem::path> m_locked;
    StringArray m_obsolete;
};

/// While it lives, the changes that this thread makes to a `.gdb` join one revision, which takes effect at `Publish`;
/// ending before that drops them all. A group opened within another for the same `.gdb` is a part of that.
class GdbRevisionGroup {
public:
    explicit GdbRevisionGroup(const std::filesystem::path& gdb);
    GdbRevisionGroup(const GdbRevisionGroup&) = delete;
    GdbRevisionGroup& operator=(const GdbRevisionGroup&) = delete;
    ~GdbRevisionGroup();

    void Publish();
    /// Whether another group of the `.gdb` was open on the thread before, whose revision this one's changes join.
    bool WithinAnother() const { return m_outer != nullptr; }
    /// See `GdbRevision::Prepare`; false within another group, which publishes the change.
    bool Prepare(StringView record);
    void CommitPrepared();
    void LeaveToDecider();
    std::filesystem::path PreparedPath() const;
    /// Where to write a file that is to be `name` in the `.gdb`, to take its place with the group's changes.
    std::filesystem::path Incoming(StringView name) const;

private:
    friend class JoinedGdbRevision;
    friend GdbRevision* RevisionOfThread(const std::filesystem::path& gdb);

    std::filesystem::path m_gdb;
    GdbRevisionGroup* m_outer = nullptr;
    std::optional<GdbRevision> m_revision;
    /// What the changes do once they have taken effect or been dropped, such as reading their tables anew.
    std::vector<std::function<void()>> m_afterwards;
};

/// The revision of the group open for the `.gdb` on this thread, if there is one and it is not yet published or
/// prepared: what its changes have made so far.
GdbRevision* RevisionOfThread(const std::filesystem::path& gdb);

/// The revision that one change of a `.gdb` is made in: that of the group open for it on this thread, else its own.
class JoinedGdbRevision {
public:
    explicit JoinedGdbRevision(const std::filesystem::path& gdb);

    GdbRevision& operator*() const { return *m_revision; }
    GdbRevision* operator->() const { return m_revision; }

    /// Publishes a revision of its own, then does `afterwards`. In a group `afterwards` waits until the group ends,
    /// whether it is published or dropped.
    void Publish(std::function<void()> afterwards);

private:
    GdbRevisionGroup* m_group;
    std::optional<GdbRevision> m_own;
    GdbRevision* m_revision;
};

}  // namespace kessaline
