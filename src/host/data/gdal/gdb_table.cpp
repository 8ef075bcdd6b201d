#include "host/data/gdal/gdb_table.h"

#include "host/data/dropped_times.h"
#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/id_walk.h"
#include "host/data/gdal/gdb_rules.h"
#include "host/data/lock_waits.h"
#include "host/data/rules/attribute_domain.h"
#include "platform/guid.h"
#include "platform/messages.h"
#include "platform/results_ahead.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The fields that the first field of an index is.
StringArray IndexedFields(std::span<const TableIndex> indexes) {
    StringArray fields;
    for (const TableIndex& index : indexes) {
        if (!index.fields.empty())
            fields.push_back(index.fields[0]);
    }
    return fields;
}

/// Counts the dates of `rows` that a .gdb keeps without their fractions of a second, of the fields `only` where given.
void CountDroppedFractions(const Fields& fields, std::span<const Row> rows, DroppedTimes& times,
                           std::optional<std::span<const int>> only = std::nullopt) {
    std::vector<int> dates;
    for (int field = 0; field < fields.Count(); ++field) {
        if (fields[field].wholeSeconds && (!only || std::ranges::find(*only, field) != only->end()))
            dates.push_back(field);
    }
    for (const Row& row : rows) {
        for (const int field : dates) {
            if (field < std::ssize(row.values))
                times.CountFractions(field, row[field]);
        }
    }
}

void PostDroppedFractions(const Fields& fields, const fs::path& table, DroppedTimes& times) {
    times.Post([&](int field) { return fields[field].name; }, table.string(), "a .gpkg or a database");
}

class GdbCursor final : public Cursor {
public:
    GdbCursor(std::shared_ptr<GdbTable::Source> source, const ScanRequest& request, const IdSet* ids)
        : m_source(std::move(source)), m_request(request), m_ids(1, (*m_source)->EndId(), ids) {}

    bool Next(Row& row) override {
        while (const std::optional<ObjectId> id = m_ids.Next()) {
            if ((*m_source)->Read(*id, m_request, row))
                return true;
        }
        return false;
    }

private:
    std::shared_ptr<GdbTable::Source> m_source;
    const ScanRequest& m_request;
    IdWalk m_ids;
};

/// The rows go to a `.gdb` of their own, whose table files are moved over when they are complete.
class StagedGdbTable final : public StagedTable {
public:
    StagedGdbTable(const fs::path& gdb, StringView name, const TableSchema& schema, std::span<const TableIndex> indexes,
                   std::function<void(const StringArray&)> onPublished)
        : m_gdb(gdb),
          m_path(gdb / name),
          m_stage(gdb),
          m_layer(m_stage.Scratch("draft.gdb"), fs::path(name).parent_path(), fs::path(name).filename(), schema,
                  gdb / name, IndexedFields(indexes)),
          m_indexes(indexes.begin(), indexes.end()),
          m_onPublished(std::move(onPublished)) {}

    const TableSchema& Schema() const override { return m_layer.Schema(); }
    bool WritesInBackground() const override { return true; }
    /// Its rows and indexes stand in a draft file of their own until it is published.
    bool FinishesApart() const override { return true; }
    /// The driver's features of the batches filled ahead and those let go of, beside the rows waiting to be written,
    /// are most of what the writing holds: in batches of 1,024 rows some 10 MiB more, and no faster.
    size_t BatchRows() const override { return 256; }

    /// The features of a batch are filled on other threads while the rows before are written, and let go of there
    /// once written, which leaves the writing thread the driver's own work alone, one feature at a time.
    void Prepare(std::span<Row> rows) override {
        CountDroppedFractions(m_layer.Schema().fields, rows, m_droppedTimes);
        auto held = std::make_shared<std::vector<Row>>(std::make_move_iterator(rows.begin()),
                                                       std::make_move_iterator(rows.end()));
        m_filling.Start([this, held] {
            Filled filled{held->size(), m_layer.Fill(*held)};
            *held = {};
            return filled;
        });
    }

    void Write(std::span<Row> rows) override {
        // Only batches that hold rows are prepared.
        if (rows.empty())
            return;
        std::optional<Filled> batch = m_filling.Take();
        if (!batch || batch->count != rows.size())
            throw Error(Format("Rows of {} came to be written that were not prepared.", m_layer.Item().name));
        m_layer.InsertAll(batch->features);
        // Letting go of the features takes a third of the time that writing them does, and need not hold up the next
        // batch.
        m_filling.LetGo(std::move(batch->features));
    }

    void Finish() override {
        // The features let go of hold the driver's definition of the table, which goes with its file.
        m_filling.Wait();
        for (const TableIndex& index : m_indexes) {
            if (index.spatial || m_layer.CanHold(index))
                m_layer.AddIndex(index);
        }
        m_layer.Finish();
    }

    bool Publish(bool replace) override {
        const GdbItem& draft = m_layer.Item();
        JoinedGdbRevision joined(m_gdb);
        GdbRevision& revision = *joined;
        // One revision of the .gdb is made at a time, so nothing can take the name between this look and the end.
        if (!replace && FindGdbItem(revision.Items(), draft.name))
            return false;
        // The relationship classes and attachments of the table that this one replaces go with it.
        const StringArray removed = RemoveClassesOf(revision, draft.name);
        // A table that replaces one of a topology or network keeps what those note there.
        TableNotes notes = m_layer.Notes();
        for (const GdbItem& old : revision.Items()) {
            if (old.number == 0 || !EqualsNoCase(old.name, draft.name))
                continue;
            if (const TableNotes replaced = revision.ReadNotes(old); notes.composite.empty()) {
                notes.compositeName = replaced.compositeName;
                notes.composite = replaced.composite;
            }
            revision.Remove(old);
        }
        // The driver would compare the coordinate system with the feature dataset's, and more strictly than we have.
        TableSchema schema = Schema();
        if (!draft.group.empty())
            schema.geometry.spatialReference = {};
        CreateGdbLayer(revision.Dataset(), draft.group, draft.name, schema);
        revision.Flush();

        const GdbItem item = RequireGdbItem(revision.Dataset(), draft.name);
        revision.SetDefinition(item, m_layer.Definition());
        if (const StringArray domains = DomainsUsed(Schema()); !domains.empty())
            revision.LinkDomains(item, domains);
        revision.SetNotes(item, notes);
        revision.TakeTableFiles(item, m_layer.Folder(), draft);
        joined.Publish([onPublished = m_onPublished, removed] { onPublished(removed); });
        PostDroppedFractions(m_layer.Schema().fields, m_path, m_droppedTimes);
        return true;
    }

private:
    fs::path m_gdb, m_path;
    FileStage m_stage;
    GdbLayer m_layer;
    std::vector<TableIndex> m_indexes;
    std::function<void(const StringArray&)> m_onPublished;
    /// The features that hold a batch of rows.
    struct Filled {
        size_t count = 0;
        std::vector<std::unique_ptr<OGRFeature>> features;
    };
    /// Filling a feature takes about as long as writing it: four threads keep ahead of the one that writes.
    ResultsAhead<Filled> m_filling{4};
    DroppedTimes m_droppedTimes;
};

}  // namespace

/// Works on a copy of the table in a `.gdb` of its own, which the commit puts in the place of the stored one.
class GdbTable::Editor final : public TableEditor {
public:
    explicit Editor(GdbTable& table)
        : m_table(table), m_gdb(table.m_workspace->Path()), m_lock(LockFiles(table)), m_stage(m_gdb) {
        const fs::path copy = NewScratch();
        MakeFolder(copy);
        const GdbItem& item = table.Layer().Item();
        for (const String& name : GdbTableFiles(m_gdb, item.number))
            CopyFile(m_gdb / name, copy / name);
        {
            const FolderLock steady(m_gdb);
            for (const String& name : GdbSystemFiles(m_gdb))
                CopyFile(m_gdb / name, copy / name);
        }
        if (IsRegularFile(m_gdb / item.NotesFile()))
            CopyFile(m_gdb / item.NotesFile(), copy / item.NotesFile());
        *table.m_source = std::make_unique<GdbLayer>(copy, item.name, OgrAccess::Update, table.Path());
        (*table.m_source)->EditedFrom(m_gdb / item.File(".gdbtable"));
    }

    ~Editor() override {
        if (!m_committed)
            m_table.Reload();
    }

    ObjectId Insert(const Row& row) override {
        m_rowsWritten = true;
        CountDroppedFractions(Layer().Schema().fields, {&row, 1}, m_droppedTimes);
        return Layer().Insert(row);
    }
    void Update(const Row& row, std::span<const int> fields, bool withShape) override {
        CountDroppedFractions(Layer().Schema().fields, {&row, 1}, m_droppedTimes, fields);
        Layer().Update(row, fields, withShape);
        m_leavesGaps = m_rowsWritten = true;
    }

    /// Each row is read once, where reading the rows and then writing each by its id read each twice.
    std::optional<int64_t> UpdateEach(const IdSet* ids, std::span<const int> reads, std::span<const int> writes,
                                      const std::function<bool(Row&)>& compute, const FieldValues& same,
                                      const WholeRange* /*onlyWithin*/) override {
        std::vector<int> changedFields(writes.begin(), writes.end());
        for (const auto& [field, value] : same)
            changedFields.push_back(field);
        const int64_t changed = Layer().UpdateEach(ids, reads, writes, compute, same, [&](const Row& row) {
            CountDroppedFractions(Layer().Schema().fields, {&row, 1}, m_droppedTimes, changedFields);
        });
        if (changed > 0)
            m_leavesGaps = m_rowsWritten = true;
        return changed;
    }

    void Delete(ObjectId oid) override {
        if (!Layer().Delete(oid))
            throw Error(kessaline::Format("{} has no row with the id {}.", m_table.Path(), oid));
        m_leavesGaps = true;
    }

    void DeleteAll() override {
        for (ObjectId oid = 1; oid < Layer().EndId(); ++oid)
            m_leavesGaps |= Layer().Delete(oid);
    }

    /// The driver makes a field of the format's GUIDs or Global IDs only with a table, so the rows move into a new
    /// one with the field.
    void AddField(const Field& field) override {
        if (field.type != FieldType::GlobalId && field.type != FieldType::Guid) {
            Layer().AddField(field);
        } else {
            TableSchema schema = Layer().Schema();
            schema.fields.push_back(field);
            RebuildAs(schema);
        }
        SchemaChanged();
    }

    void AlterField(int field, const Field& definition) override {
        if (!Layer().AlterField(field, definition))
            Rebuild(field, definition);
        SchemaChanged();
    }

    void DeleteField(int field) override {
        Layer().DeleteField(field);
        SchemaChanged();
    }

    /// The driver makes a spatial index only with a table, and indexes no column of the format's GUIDs, which holds
    /// them as texts only when it makes the table: so the rows move into a new one of the same schema, where the
    /// indexed fields of GUIDs hold texts.
    void AddIndex(const TableIndex& index) override {
        const Fields& fields = Layer().Schema().fields;
        const bool ofGuids = !index.spatial && std::ranges::any_of(index.fields, [&](const String& name) {
            const std::optional<int> field = fields.Find(name);
            return field && fields[*field].type == FieldType::Guid;
        });
        if (ofGuids || (index.spatial && std::ranges::none_of(Layer().Indexes(), &TableIndex::spatial)))
            RebuildAs(Layer().Schema(), {}, {}, index.fields);
        Layer().AddIndex(index);
        // Our notes keep its grid sizes.
        m_schemaChanged |= index.spatial;
    }
    void DeleteIndex(StringView name) override {
        const std::vector<TableIndex> indexes = Layer().Indexes();
        m_schemaChanged |= std::ranges::find(indexes, name, &TableIndex::name)->spatial;
        Layer().DeleteIndex(name);
    }

    void SetSpatialReference(const SpatialReference& reference) override {
        Layer().SetSpatialReference(reference);
        SchemaChanged();
    }

    void SetSubtypes(const Subtypes& subtypes) override {
        Layer().SetSubtypes(subtypes);
        SchemaChanged();
    }

    void SetEditorTracking(const EditorTracking& tracking) override {
        Layer().SetEditorTracking(tracking);
        SchemaChanged();
    }

    void SetFeatureType(FeatureType type, const String& annotation) override {
        Layer().SetFeatureType(type, annotation);
        SchemaChanged();
    }

    void RecalculateExtent() override { Layer().RecalculateExtent(); }
    void Compact() override { m_leavesGaps = true; }

    void Finish() override {
        if (m_leavesGaps)
            Layer().Compact();
        // The driver widens the extent of the file by what is written, which leaves it as small as the writer before
        // left it: another program may have stored its shapes beyond, rounded on the grid. It is measured anew from
        // the shapes, as cheaply as the copy of the files was made.
        if (m_rowsWritten && Layer().Schema().HasShapes())
            Layer().RecalculateExtent();
        Layer().Finish();
    }

    void Commit() override {
        JoinedGdbRevision joined(m_gdb);
        GdbRevision& revision = *joined;
        const GdbItem item = RequireGdbItem(revision.Dataset(), m_table.Name());
        // What another program damaged in the definition or our notes would be written over.
        if (m_schemaChanged && !Layer().Damaged().empty())
            throw Error(Layer().Damaged(), E_ACCESSDENIED);
        revision.SetDefinition(item, Layer().Definition());
        if (m_schemaChanged) {
            revision.LinkDomains(item, DomainsUsed(Layer().Schema()));
            revision.SetNotes(item, Layer().Notes());
        }
        revision.TakeTableFiles(item, Layer().Folder(), Layer().Item());
        revision.Hold(std::move(m_lock));
        m_committed = true;
        joined.Publish([table = std::static_pointer_cast<GdbTable>(m_table.shared_from_this())] { table->Reload(); });
        PostDroppedFractions(Layer().Schema().fields, m_table.Path(), m_droppedTimes);
    }

private:
    /// The lock of the table's files, which it takes only as it is now. The edit waits for another's as long as
    /// `WaitingForLocks` asks or else as `AwaitDatasetLock` does; rows that another run changed since the table was
    /// read, while this one waited or before it came to the lock, are read anew; a change of fields is refused, unless
    /// `ReadingFieldsAnew` takes it.
    DatasetLock LockFiles(GdbTable& table) const {
        const bool forever = WaitingForLocks::Active();
        const Fields before = table.GetFields();
        for (;;) {
            const fs::path file = m_gdb / table.Layer().Item().File(".gdbtable");
            DatasetLock lock = forever ? DatasetLock(file, table.Path(), true) : AwaitDatasetLock(file, table.Path());
            if (table.Refresh() && table.GetFields() != before)
                RefuseChangedFields(table.Path());
            if (m_gdb / table.Layer().Item().File(".gdbtable") == file)
                return lock;
        }
    }
    GdbLayer& Layer() const { return m_table.Layer(); }
    fs::path NewScratch() { return m_stage.Scratch(kessaline::Format("{}.gdb", ++m_scratchCount)); }

    void SchemaChanged() {
        m_table.m_schema = Layer().Schema();
        m_schemaChanged = true;
    }

    /// Copies the rows, with their ids, into a table in which one field is defined otherwise.
    void Rebuild(int field, const Field& definition) {
        GdbLayer& old = Layer();
        if (!std::ranges::all_of(old.Schema().fields | std::views::drop(old.Schema().HasShapes() ? 2 : 1),
                                 &Field::IsAttribute))
            throw Error(kessaline::Format("The field {} cannot be changed so without losing the computed fields of "
                                          "{}. Add a new field instead.",
                                          definition.name, m_table.Path()));
        TableSchema schema = old.Schema();
        const String oldName = std::exchange(schema.fields[field], definition).name;
        RebuildAs(schema, oldName, definition.name);
    }

    /// Copies the rows, with their ids, into a new table of `schema`, in which the field `oldName` is `newName`, and
    /// whose fields of GUIDs that are or will be `indexed` hold texts.
    void RebuildAs(const TableSchema& schema, StringView oldName = {}, StringView newName = {},
                   const StringArray& indexed = {}) {
        GdbLayer& old = Layer();
        StringArray texts = IndexedFields(old.Indexes());
        texts.insert(texts.end(), indexed.begin(), indexed.end());
        auto rebuilt =
            std::make_unique<GdbLayer>(NewScratch(), old.Item().group, old.Item().name, schema, m_table.Path(), texts);

        const ScanRequest everything{.wantedFields = std::vector(old.Schema().fields.size(), true)};
        // A field that is added last starts with what it holds when it is given nothing.
        const size_t kept = old.Schema().fields.size();
        const Fields& fields = schema.fields;
        Row row;
        for (ObjectId oid = 1; oid < old.EndId(); ++oid) {
            if (!old.Read(oid, everything, row))
                continue;
            row.values.resize(kept);
            for (size_t added = kept; added < fields.size(); ++added)
                row.values.push_back(fields[added].type == FieldType::GlobalId ? Variant(Guid::Create().Text())
                                                                               : fields[added].EmptyValue());
            rebuilt->Insert(row, true);
        }
        for (TableIndex index : old.Indexes()) {
            if (!oldName.empty())
                std::ranges::replace(index.fields, oldName, newName);
            // The driver has made the spatial index of the new table; only its grid moves over.
            rebuilt->AddIndex(index);
        }
        *m_table.m_source = std::move(rebuilt);
    }

    GdbTable& m_table;
    fs::path m_gdb;
    DatasetLock m_lock;
    FileStage m_stage;
    int m_scratchCount = 0;
    bool m_leavesGaps = false, m_rowsWritten = false, m_schemaChanged = false, m_committed = false;
    DroppedTimes m_droppedTimes;
};

GdbTable::GdbTable(WorkspacePtr workspace, DatasetEntry entry)
    : m_workspace(std::move(workspace)), m_entry(std::move(entry)) {
    Reload();
}

GdbLayer& GdbTable::Layer() const {
    if (m_failure)
        throw *m_failure;
    return **m_source;
}

FileStamp GdbTable::StampNow() const {
    return FileStamp::Of(fs::path(m_workspace->Path()) / Layer().Item().File(".gdbtable"));
}

void GdbTable::Reload() {
    try {
        const FolderLock steady(m_workspace->Path());
        m_source =
            std::make_shared<Source>(std::make_unique<GdbLayer>(m_workspace->Path(), Name(), OgrAccess::Read, Path()));
        m_failure.reset();
        m_schema = Layer().Schema();
        m_stamp = StampNow();
    } catch (const Error& error) {
        m_failure = Error(msg::CannotOpen(Path()).With(error.what()), error.Status());
    }
}

bool GdbTable::IsBeingEditedAnywhere() const {
    if (IsBeingEdited())
        return true;
    try {
        RequireNoLockWithin(fs::path(m_workspace->Path()) / Layer().Item().File(".gdbtable"), Path());
        return false;
    } catch (const Error& error) {
        if (error.GetMessage().id == msg::CannotLockSchema.id)
            return true;
        throw;
    }
}

bool GdbTable::Refresh() {
    if (!m_failure && m_stamp == StampNow())
        return false;
    Reload();
    Layer();
    return true;
}

CursorPtr GdbTable::Scan(const ScanRequest& request) const {
    GdbLayer& layer = Layer();
    if (request.ids || !request.extent || request.extent->Contains(layer.Extent()) || IsBeingEdited())
        return std::make_unique<GdbCursor>(m_source, request, request.ids);
    const IdSet near = layer.IdsNear(*request.extent);
    return std::make_unique<GdbCursor>(m_source, request, &near);
}

String GdbTable::UnreadableDomain() const {
    std::vector<FileStamp> stamps = GdbCatalogStamps(m_workspace->Path());
    if (!m_domainCheck || m_domainCheck->first != stamps)
        m_domainCheck.emplace(std::move(stamps), UnreadableDomainOf(m_workspace->Path(), m_schema, Path()));
    // Kept while the catalogue stays, for calls that may name the table otherwise.
    const String& refusal = m_domainCheck->second;
    return refusal.starts_with(Path()) ? ShownPath(Path()) + refusal.substr(Path().size()) : refusal;
}

String GdbTable::DamagedDefinition() const {
    const String& damaged = Layer().Damaged();
    return damaged.empty() ? UnreadableDomain() : damaged;
}

/// Rows are held to the domains of their fields.
std::unique_ptr<TableEditor> GdbTable::BeginEdit() {
    if (const String domain = UnreadableDomain(); !domain.empty())
        throw Error(domain, E_ACCESSDENIED);
    return std::make_unique<Editor>(*this);
}

std::unique_ptr<StagedTable> StageGdbTable(const fs::path& gdb, StringView name, const TableSchema& schema,
                                           std::span<const TableIndex> indexes,
                                           std::function<void(const StringArray&)> onPublished) {
    return std::make_unique<StagedGdbTable>(gdb, name, schema, indexes, std::move(onPublished));
}

}  // namespace kessaline
