#include "host/data/gpkg/gpkg_table.h"

#include <set>

#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/gpkg_cursor.h"
#include "host/data/gpkg/gpkg_editor.h"
#include "host/data/gpkg/gpkg_factory.h"
#include "host/data/gpkg/rtree.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/where_clause.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline::gpkg {

void GpkgTable::Load(const String& entryName) {
    const int64_t version = FileVersion();
    if (m_incarnation && version == m_fileVersion && entryName == m_definition.EntryName())
        return;
    const TableDefinition read = ReadDefinition(m_workspace->Connection(), entryName);
    // Copying, unlike moving, leaves references to the fields valid when nothing has changed.
    m_definition = read;
    m_fileVersion = version;
    if (!m_incarnation)
        m_incarnation = std::make_shared<char>();
}

std::vector<TableIndex> GpkgTable::Indexes() const {
    std::vector<TableIndex> indexes;
    if (m_definition.hasSpatialIndex)
        indexes.push_back({.name = m_definition.SpatialIndexName(),
                           .fields = {m_definition.shapeColumn},
                           .spatial = true,
                           .grid = m_definition.spatialGrid});
    for (const auto& [stored, index] : m_definition.indexes)
        indexes.push_back(index);
    return indexes;
}

WKSEnvelope GpkgTable::Extent() const {
    if (!Schema().HasShapes())
        return {};
    if (m_editor)
        m_editor->CatchUp();
    const auto recorded = RecordedExtent(Connection(), m_definition.name);
    return recorded ? *recorded : MeasureExtent(Connection(), m_definition);
}

RecordedEnvelopes::Lookup GpkgTable::OpenRecordedEnvelopes() const {
    if (!m_definition.hasRowIds)
        return {};
    const auto select = std::make_shared<Statement>(
        Connection(), kessaline::Format("SELECT {} FROM {} WHERE {} = ?", QuoteIdentifier(m_definition.shapeColumn),
                                        m_definition.source, m_definition.id));
    return [select](ObjectId oid) {
        select->BindInteger(1, oid);
        const Bytes blob = select->Step() ? BytesOf(select->Column(0)) : Bytes{};
        const auto envelope = blob.empty() ? std::nullopt : ShapeBlob(blob).recordedEnvelope;
        select->Reset();
        return envelope;
    };
}

bool GpkgTable::IsBeingEditedAnywhere() const {
    // While this process writes the file, the lock is its own.
    if (IsBeingEdited() || m_workspace->Connection().InTransaction())
        return IsBeingEdited();
    try {
        RequireNoGpkgWriter(m_workspace->Path(), Path());
        return false;
    } catch (const Error& error) {
        if (error.GetMessage().id == msg::CannotLockSchema.id)
            return true;
        throw;
    }
}

CursorPtr GpkgTable::Scan(const ScanRequest& request) const {
    Database& database = Connection();
    std::optional<IdSet> ids;
    if (request.extent && m_definition.hasSpatialIndex) {
        if (m_editor)
            m_editor->CatchUp();
        const auto whole = RecordedExtent(database, m_definition.name);
        if (!whole || !request.extent->Contains(*whole))
            ids = SearchSpatialIndex(database, m_definition, *request.extent);
        if (ids && request.ids)
            ids = ids->Intersection(*request.ids);
    }
    return OpenCursor(database, m_definition, request, std::move(ids), m_incarnation);
}

std::optional<int64_t> GpkgTable::StoredRowCount() const {
    return Connection().Value("SELECT count(*) FROM " + m_definition.source).Integer();
}

std::optional<IdSet> GpkgTable::LookUpGuids(int field, std::span<const Guid> guids) const {
    Database& database = Connection();
    if (!m_definition.hasRowIds)
        return std::nullopt;
    const String column = "t." + QuoteIdentifier(m_definition.schema.fields[field].name);
    database.Execute("CREATE TEMP TABLE IF NOT EXISTS kessaline_wanted_guids (guid TEXT PRIMARY KEY) WITHOUT ROWID");
    database.Execute("DELETE FROM temp.kessaline_wanted_guids");
    std::vector<ObjectId> ids;
    {
        Statement insert(database, "INSERT OR IGNORE INTO temp.kessaline_wanted_guids VALUES (?)");
        for (const Guid& guid : guids) {
            const String text = guid.Text();
            insert.BindText(1, text);
            insert.Run();
        }
        std::set<Guid> missing(guids.begin(), guids.end());
        Statement found(database,
                        kessaline::Format("SELECT t.{}, w.guid FROM temp.kessaline_wanted_guids w JOIN {} t ON {} = "
                                          "w.guid",
                                          m_definition.id, m_definition.source, column));
        while (found.Step()) {
            ids.push_back(found.Integer(0));
            missing.erase(*Guid::Parse(TextOf(found.Column(1))));
        }
        // A GUID is held once, so only those not found may be held in a text that another program wrote otherwise:
        // in lower case, without braces or with blanks. A text of 38 characters in braces and in upper case is
        // either as this system writes it or no GUID.
        if (!missing.empty()) {
            Statement other(database, kessaline::Format("SELECT t.{0}, {1} FROM {2} t WHERE {1} IS NOT NULL AND NOT "
                                                        "(length({1}) = 38 AND substr({1}, 1, 1) = '{{' AND "
                                                        "upper({1}) = {1})",
                                                        m_definition.id, column, m_definition.source));
            for (Variant value; other.Step();) {
                ReadValue(other.Column(1), value);
                ConformValue(m_definition.schema.fields[field].type, value);
                if (const std::optional<Guid> guid = Guid::Parse(value.ToText()); guid && missing.contains(*guid))
                    ids.push_back(other.Integer(0));
            }
        }
    }
    database.Execute("DELETE FROM temp.kessaline_wanted_guids");
    return IdSet(std::move(ids));
}

std::unique_ptr<TableEditor> GpkgTable::BeginEdit() {
    return std::make_unique<GpkgEditor>(*this);
}

Database& GpkgTable::Connection() const {
    if (!m_incarnation)
        throw Error(msg::DatasetNotFound(Path()));
    return m_workspace->Connection();
}

int64_t GpkgTable::FileVersion() const {
    return m_workspace->Connection().Value("PRAGMA data_version").Integer();
}

}  // namespace kessaline::gpkg
