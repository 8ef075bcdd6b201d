#include "host/data/gpkg/gpkg_table.h"

#include <bit>
#include <cstring>

#include "host/data/feature_dataset.h"
#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/gpkg_cursor.h"
#include "host/data/gpkg/gpkg_editor.h"
#include "host/data/gpkg/gpkg_factory.h"
#include "host/data/gpkg/rtree.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/read_notices.h"
#include "host/data/where_clause.h"
#include "platform/error.h"
#include "platform/messages.h"
#include "platform/parallel.h"

namespace kessaline::gpkg {
namespace {

/// The GUIDs wanted, by their texts in this system's form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": a table that
/// holds sixteen of each text's digits, which are as random as the GUID, side by side, so that looking up the text of
/// each row of a table reads little more than the text itself, and one slot of the table.
class WantedTexts {
public:
    explicit WantedTexts(std::span<const Guid> guids) : m_bits(std::bit_width(std::max<size_t>(8, guids.size() * 2))) {
        m_slots.resize(size_t{1} << m_bits);
        m_texts.reserve(guids.size());
        for (const Guid& guid : guids) {
            String text = guid.Text();
            if (Find(text))
                continue;
            const uint64_t key = KeyOf(text);
            size_t at = SlotOf(key);
            while (m_slots[at].place != 0)
                at = (at + 1) & (m_slots.size() - 1);
            m_texts.push_back(std::move(text));
            m_slots[at] = {.key = key, .place = m_texts.size()};
        }
    }

    /// How many different GUIDs are wanted.
    size_t Count() const { return m_texts.size(); }

    /// The place among the different GUIDs of the one whose text, in this system's form, this is.
    std::optional<size_t> Find(StringView text) const {
        const uint64_t key = KeyOf(text);
        for (size_t at = SlotOf(key);; at = (at + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[at];
            if (slot.place == 0)
                return std::nullopt;
            if (slot.key == key && m_texts[slot.place - 1] == text)
                return slot.place - 1;
        }
    }

private:
    struct Slot {
        uint64_t key = 0;
        /// One past the place of the GUID; 0 for a free slot.
        size_t place = 0;
    };

    static uint64_t KeyOf(StringView text) {
        uint64_t first = 0, last = 0;
        std::memcpy(&first, text.data() + 1, sizeof first);
        std::memcpy(&last, text.data() + text.size() - 9, sizeof last);
        return first * 0x9E3779B97F4A7C15ULL ^ last;
    }
    size_t SlotOf(uint64_t key) const { return static_cast<size_t>((key * 0xFF51AFD7ED558CCDULL) >> (64 - m_bits)); }

    int m_bits;
    std::vector<Slot> m_slots;
    std::vector<String> m_texts;
};

}  // namespace

void GpkgTable::Load(const String& entryName) {
    const int64_t version = FileVersion();
    if (!m_incarnation || version != m_fileVersion || entryName != m_definition.EntryName()) {
        const TableDefinition read = m_workspace->ReadTable(entryName);
        // Copying, unlike moving, leaves references to the fields valid when nothing has changed.
        m_definition = read;
        m_fileVersion = version;
        if (!m_incarnation)
            m_incarnation = std::make_shared<char>();
    }
    // Told at each opening, since each run is told once.
    for (const String& unreadable : m_definition.unreadable) {
        ReadNotices::PostToRun({0, kessaline::Format("{} The table is read as if it had none; a tool that would change "
                                                     "it is refused, so that what the text holds is not written over.",
                                                     unreadable)});
    }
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
        if ((!whole || !request.extent->Contains(*whole)) && SpatialIndexIsWhole())
            ids = SearchSpatialIndex(database, m_definition, *request.extent);
        if (ids && request.ids)
            ids = ids->Intersection(*request.ids);
    }
    return OpenCursor(database, m_definition, request, std::move(ids), m_incarnation);
}

bool GpkgTable::SpatialIndexIsWhole() const {
    // The index of a table that this process edits is kept up by the edit.
    if (m_editor)
        return true;
    const int64_t version = FileVersion();
    if (m_checkedIndex && m_checkedIndex->first == version)
        return m_checkedIndex->second;
    const std::optional<int64_t> lacking = SpatialIndexShortfall(Connection(), m_definition);
    m_checkedIndex = {version, !lacking};
    if (lacking) {
        ReadNotices::PostToRun(
            {0, kessaline::Format("The spatial index of {} lacks {} of its shapes, as after another program's writes "
                                  "that did not keep it up; its rows are searched without it.",
                                  Path(), *lacking)});
    }
    return !lacking;
}

// Counting steps through every leaf of the table's tree once: with the cache of a scan, so that the count does not
// leave the connection holding a cache full of pages that nothing reads again.
std::optional<int64_t> GpkgTable::StoredRowCount() const {
    Database& database = Connection();
    const Database::Scan once(database);
    return database.Value("SELECT count(*) FROM " + m_definition.source).Integer();
}

std::optional<int64_t> GpkgTable::StoredRowCountUpTo(int64_t atMost) const {
    Database& database = Connection();
    const Database::Scan once(database);
    return database
        .Value(kessaline::Format("SELECT count(*) FROM (SELECT 1 FROM {} LIMIT {})", m_definition.source,
                                 std::max<int64_t>(atMost, 0)))
        .Integer();
}

std::optional<double> GpkgTable::StoredVerticesPerShape(int sampled) const {
    const GeometryDef& geometry = m_definition.schema.geometry;
    if (m_definition.shapeColumn.empty() || geometry.type == GeometryType::Null)
        return std::nullopt;
    // A blob holds its header, an envelope of twice a vertex's size as most writers give it, the part's type and
    // counts, and the vertices.
    const int vertexBytes = 16 + (geometry.hasZ ? 8 : 0) + (geometry.hasM ? 8 : 0), overhead = 8 + 2 * vertexBytes + 13;
    Statement sizes(Connection(),
                    kessaline::Format("SELECT sum(v), count(*) FROM (SELECT max((coalesce(length(t.{}), 0) - {}) / "
                                      "{}.0, 1) AS v FROM {} t LIMIT {})",
                                      QuoteIdentifier(m_definition.shapeColumn), overhead, vertexBytes,
                                      m_definition.source, sampled));
    sizes.Step();
    const int64_t rows = sizes.Integer(1);
    return rows > 0 ? sqlite3_column_double(sizes.Get(), 0) / static_cast<double>(rows) : 1.0;
}

std::optional<std::vector<WKSEnvelope>> GpkgTable::StoredInnerBoxesOfAll(int64_t atMost) const {
    if (!m_definition.hasSpatialIndex || atMost < 0)
        return std::nullopt;
    if (m_editor)
        m_editor->CatchUp();
    if (!SpatialIndexIsWhole())
        return std::nullopt;
    Statement stored(Connection(), kessaline::Format("SELECT minx, maxx, miny, maxy FROM {} LIMIT {}",
                                                     QuoteIdentifier(m_definition.SpatialIndexName()), atMost + 1));
    // The index keeps each side as a 32-bit float rounded outward, less than two of its steps away.
    const auto inward = [&](int column, double toward) {
        const double side = sqlite3_column_double(stored.Get(), column);
        return side + std::copysign(std::abs(side) * 0x1p-20, toward);
    };
    std::vector<WKSEnvelope> boxes;
    while (stored.Step()) {
        if (std::ssize(boxes) == atMost)
            return std::nullopt;
        const WKSEnvelope box{inward(0, 1), inward(2, 1), inward(1, -1), inward(3, -1)};
        // A box too small, or too far out, to be told apart from its rounding tells nothing.
        if (!(box.xMin <= box.xMax && box.yMin <= box.yMax) || !std::isfinite(box.xMax - box.xMin) ||
            !std::isfinite(box.yMax - box.yMin))
            return std::nullopt;
        boxes.push_back(box);
    }
    return boxes;
}

std::optional<IdSet> GpkgTable::IdsWhoseBoxesMayHold(std::span<const WKSEnvelope> boxes, double overhang) const {
    if (!m_definition.hasSpatialIndex)
        return std::nullopt;
    if (m_editor)
        m_editor->CatchUp();
    if (!SpatialIndexIsWhole())
        return std::nullopt;
    Statement search(Connection(),
                     kessaline::Format("SELECT id FROM {} WHERE minx <= ? AND maxx >= ? AND miny <= ? AND maxy >= ?",
                                       QuoteIdentifier(m_definition.SpatialIndexName())));
    std::vector<ObjectId> ids;
    for (const WKSEnvelope& box : boxes) {
        for (int at = 1;
             double side : {box.xMin + overhang, box.xMax - overhang, box.yMin + overhang, box.yMax - overhang})
            search.BindReal(at++, side);
        while (search.Step())
            ids.push_back(search.Integer(0));
    }
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
    return IdSet(std::move(ids));
}

std::optional<int64_t> GpkgTable::CountOfIds(const IdSet& ids) const {
    // Counting the rows steps through the leaves of the table's tree, some 50 times as quickly as a seek finds one.
    constexpr int64_t c_rowsCountedInASeek = 50;
    Database& database = Connection();
    if (!m_definition.hasRowIds || ids.empty())
        return std::nullopt;
    const String& id = m_definition.id;
    Statement range(database, kessaline::Format("SELECT (SELECT min(t.{0}) FROM {1} t), (SELECT max(t.{0}) FROM {1} t)",
                                                id, m_definition.source));
    range.Step();
    if (sqlite3_column_type(range.Get(), 0) == SQLITE_NULL)
        return 0;
    const ObjectId least = range.Integer(0), greatest = range.Integer(1);
    range.Reset();
    const int64_t within =
        std::upper_bound(ids.begin(), ids.end(), greatest) - std::lower_bound(ids.begin(), ids.end(), least);
    const auto span = static_cast<uint64_t>(greatest) - static_cast<uint64_t>(least);
    if (static_cast<uint64_t>(within) * c_rowsCountedInASeek < span)
        return std::nullopt;
    if (static_cast<uint64_t>(*StoredRowCount()) - 1 != span)
        return std::nullopt;
    return within;
}

std::optional<IdSet> GpkgTable::LookUpGuids(int field, std::span<const Guid> guids) const {
    Database& database = Connection();
    if (!m_definition.hasRowIds)
        return std::nullopt;
    const String& name = m_definition.schema.fields[field].name;
    const String column = "t." + QuoteIdentifier(name);
    // A text of 38 characters in braces and in upper case is either as this system writes it or no GUID. A GUID is
    // held once, so only those not found so may be held in a text that another program wrote otherwise: in lower
    // case, without braces or with blanks.
    const auto isOwnForm = [](StringView text) {
        return text.size() == 38 && text.front() == '{' &&
               std::ranges::none_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
    };
    std::vector<ObjectId> ids;
    const WantedTexts wanted(guids);
    // Of each GUID wanted, whether a text in this system's form holds it.
    std::vector<bool> found(wanted.Count());
    size_t foundCount = 0;
    const auto find = [&](size_t at) {
        foundCount += !found[at];
        found[at] = true;
    };
    // The rows whose texts are written otherwise, with the places of the GUIDs that they hold, of which only those
    // not found in this system's form count.
    std::vector<std::pair<ObjectId, size_t>> otherwise;
    const auto matchOtherwise = [&](Statement& rows, std::vector<std::pair<ObjectId, size_t>>& into) {
        Variant value;
        ReadValue(rows.Column(1), value);
        ConformValue(m_definition.schema.fields[field].type, value);
        if (const std::optional<Guid> guid = Guid::Parse(value.ToText())) {
            if (const std::optional<size_t> at = wanted.Find(guid->Text()); at && !found[*at])
                into.emplace_back(rows.Integer(0), *at);
        }
    };
    const bool indexed = !database
                              .Records("SELECT 1 FROM pragma_index_list(?) l WHERE EXISTS (SELECT 1 FROM "
                                       "pragma_index_info(l.name) i WHERE i.seqno = 0 AND i.name = ? COLLATE NOCASE)",
                                       {m_definition.name, name})
                              .empty();
    if (!indexed) {
        // Without an index the column is read once, and each text looked up here, which is faster than letting
        // SQLite look each up in a table of those wanted. Large tables are read in ranges of rows on all threads,
        // each through a connection of its own, where the file's connection has no change under way that they would
        // not see.
        struct Matches {
            std::vector<std::pair<ObjectId, size_t>> own, otherwise;
        };
        // Of the rows whose ids are in the range given, or of all.
        const auto match = [&](Database& connection, std::optional<std::pair<int64_t, int64_t>> range, Matches& into) {
            const String within = range ? kessaline::Format(" AND t.{0} >= ? AND t.{0} < ?", m_definition.id) : "";
            Statement rows(connection, kessaline::Format("SELECT t.{0}, {1} FROM {2} t WHERE {1} IS NOT NULL{3}",
                                                         m_definition.id, column, m_definition.source, within));
            if (range) {
                rows.BindInteger(1, range->first);
                rows.BindInteger(2, range->second);
            }
            while (rows.Step()) {
                sqlite3_value* stored = rows.Column(1);
                if (sqlite3_value_type(stored) == SQLITE_TEXT && isOwnForm(TextOf(stored))) {
                    if (const std::optional<size_t> at = wanted.Find(TextOf(stored)))
                        into.own.emplace_back(rows.Integer(0), *at);
                    continue;
                }
                matchOtherwise(rows, into.otherwise);
            }
        };
        // The first and the last id, each found at one end of the table's tree.
        const Record ends =
            database
                .Records(kessaline::Format("SELECT (SELECT min({0}) FROM {1}), (SELECT max({0}) FROM {1})",
                                           m_definition.id, m_definition.source))
                .at(0);
        constexpr int64_t c_rowsPerRange = 65536, c_farthest = int64_t{1} << 60;
        const int64_t first = ends[0].ToInteger().value_or(0), last = ends[1].ToInteger().value_or(0);
        const int64_t width = first > -c_farthest && last < c_farthest && first <= last ? last - first : 0;
        const int64_t ranges = std::min<int64_t>(ThreadCount(), width / c_rowsPerRange + 1);
        std::vector<std::unique_ptr<Database>> readers;
        for (int64_t i = 0; i < ranges && ranges > 1; ++i) {
            std::unique_ptr<Database> reader = m_workspace->Reader();
            if (!reader)
                break;
            readers.push_back(std::move(reader));
        }
        std::vector<Matches> matches(std::max<size_t>(readers.size(), 1));
        if (readers.size() > 1) {
            const int64_t step = width / static_cast<int64_t>(readers.size()) + 1;
            ParallelFor(readers.size(), [&](size_t i) {
                const int64_t from = first + static_cast<int64_t>(i) * step;
                match(*readers[i], std::pair{from, from + step}, matches[i]);
            });
        } else {
            match(database, std::nullopt, matches[0]);
        }
        for (Matches& part : matches) {
            for (const auto& [id, at] : part.own) {
                ids.push_back(id);
                find(at);
            }
            otherwise.insert(otherwise.end(), part.otherwise.begin(), part.otherwise.end());
        }
    } else {
        database.Execute(
            "CREATE TEMP TABLE IF NOT EXISTS kessaline_wanted_guids (guid TEXT PRIMARY KEY) WITHOUT ROWID");
        database.Execute("DELETE FROM temp.kessaline_wanted_guids");
        {
            Statement insert(database, "INSERT OR IGNORE INTO temp.kessaline_wanted_guids VALUES (?)");
            for (const Guid& guid : guids) {
                const String text = guid.Text();
                insert.BindText(1, text);
                insert.Run();
            }
            Statement matching(database,
                               kessaline::Format("SELECT t.{}, w.guid FROM temp.kessaline_wanted_guids w JOIN "
                                                 "{} t ON {} = w.guid",
                                                 m_definition.id, m_definition.source, column));
            while (matching.Step()) {
                ids.push_back(matching.Integer(0));
                if (const std::optional<size_t> at = wanted.Find(TextOf(matching.Column(1))))
                    find(*at);
            }
            if (foundCount < wanted.Count()) {
                Statement other(database, kessaline::Format("SELECT t.{0}, {1} FROM {2} t WHERE {1} IS NOT NULL AND "
                                                            "NOT (length({1}) = 38 AND substr({1}, 1, 1) = '{{' AND "
                                                            "upper({1}) = {1})",
                                                            m_definition.id, column, m_definition.source));
                while (other.Step())
                    matchOtherwise(other, otherwise);
            }
        }
        database.Execute("DELETE FROM temp.kessaline_wanted_guids");
    }
    for (const auto& [id, at] : otherwise) {
        if (!found[at])
            ids.push_back(id);
    }
    return IdSet(std::move(ids));
}

String GpkgTable::DamagedDefinition() const {
    if (m_definition.unreadable.empty())
        return {};
    return kessaline::Format(
        "{} cannot be changed. {} Mend the text, which the table {} of the file holds in the row of "
        "{}, with a program that writes SQLite, or copy the table, whose rows and fields are "
        "read, and change the copy.",
        ShownPath(Path()), m_definition.unreadable.front(), c_catalogue, m_definition.name);
}

/// An edit would write over what our notes still hold where they cannot be read.
std::unique_ptr<TableEditor> GpkgTable::BeginEdit() {
    if (const String damaged = DamagedDefinition(); !damaged.empty())
        throw Error(damaged, E_ACCESSDENIED);
    return std::make_unique<GpkgEditor>(*this);
}

bool GpkgTable::IsSettledInFile() const {
    return m_incarnation && !IsBeingEditedAnywhere() && !m_workspace->Connection().HasChangesUnderWay();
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
