#include "host/data/query_table.h"

#include <unordered_map>

#include "host/data/catalog.h"
#include "host/data/key_field.h"
#include "host/data/sql/combinations.h"
#include "host/data/where_clause.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

using Ids = QueryDefinition::Ids;

int PositionIn(const Fields& fields, const String& name, StringView table) {
    if (const auto position = fields.Find(name))
        return *position;
    throw Error(msg::FieldNotFound(name, table));
}

Field AsColumn(Field field, const String& alias) {
    if (field.type == FieldType::Oid)
        field.type = TypeOfIds(field);
    if (field.type == FieldType::GlobalId)
        field.type = FieldType::Guid;
    if (!alias.empty())
        field.alias = alias;
    field.editable = true;
    field.required = false;
    return field;
}

}  // namespace

String QualifiedName(const Table& table) {
    const String withOwner = GPCatalogPath(table.Path()).GetBaseName();
    return withOwner.ends_with('.' + table.Name()) ? withOwner : table.Name();
}

Fields QualifiedFields(std::span<const Layer> members) {
    Fields fields;
    for (const Layer& member : members) {
        const String qualifier = member.table->IsJoin() ? "" : QualifiedName(*member.table) + '.';
        for (const Field& field : member.table->GetFields())
            fields.emplace_back(field).name = qualifier + field.name;
    }
    return fields;
}

/// A number for each combination of rows, by the ids of its rows, which it keeps while the table lives. A combination
/// is most often found where it was found before, so that it is only looked up by its ids where it is not.
class QueryTable::Numbering {
public:
    /// `place` is where the combination was found in this reading, each place after the one before.
    ObjectId NumberOf(std::span<const ObjectId> rowIds, size_t place) {
        if (m_width == 0)
            m_width = rowIds.size();
        const size_t count = m_count;
        if (place < count && std::ranges::equal(RowIdsOf(place), rowIds))
            return static_cast<ObjectId>(place) + 1;
        // Until a combination is first missed at its place, every place of this reading so far held the one that it
        // holds, so that one found after them all is new.
        if (m_isIndexed || place != count) {
            for (; m_indexed < count; ++m_indexed)
                m_byHash.emplace(HashOf(RowIdsOf(m_indexed)), m_indexed);
            m_isIndexed = true;
            const size_t hash = HashOf(rowIds);
            for (auto [at, end] = m_byHash.equal_range(hash); at != end; ++at) {
                if (std::ranges::equal(RowIdsOf(at->second), rowIds))
                    return static_cast<ObjectId>(at->second) + 1;
            }
            m_byHash.emplace(hash, count);
            m_indexed = count + 1;
        }
        if (count % c_chunk == 0)
            m_chunks.emplace_back().reserve(c_chunk * m_width);
        m_chunks.back().insert(m_chunks.back().end(), rowIds.begin(), rowIds.end());
        return static_cast<ObjectId>(++m_count);
    }

    bool IsEmpty() const { return m_count == 0; }

private:
    /// Numbers are held in chunks of this many, so that none is moved as more come.
    static constexpr size_t c_chunk = 1 << 16;

    std::span<const ObjectId> RowIdsOf(size_t number) const {
        return {m_chunks[number / c_chunk].data() + number % c_chunk * m_width, m_width};
    }
    static size_t HashOf(std::span<const ObjectId> rowIds) {
        size_t hash = 0;
        for (ObjectId id : rowIds)
            hash = hash * 1000003 ^ std::hash<ObjectId>()(id);
        return hash;
    }

    size_t m_width = 0;
    size_t m_count = 0;
    /// Those of each number, one after the other.
    std::vector<std::vector<ObjectId>> m_chunks;
    std::unordered_multimap<size_t, size_t> m_byHash;
    size_t m_indexed = 0;
    bool m_isIndexed = false;
};

/// The rows of combinations as they are found, or, where their ids do not ascend in that order, the first table's rows
/// read again by their ids, in batches, for the combinations in the order of their ids.
class QueryTable::ResultRows final : public Cursor {
public:
    struct Entry {
        ObjectId id;
        size_t combination;
    };
    struct Revisit {
        ObjectId id;
        sql::Combinations::Origin origin;
    };

    ResultRows(const QueryTable& table, sql::Combinations found)
        : combinations(std::move(found)), m_table(table), m_ids(table.m_definition.ids) {}

    bool Next(Row& row) override {
        ObjectId id = 0;
        size_t combination = 0;
        if (!combinations.IsStreamed()) {
            if (m_next == entries.size())
                return false;
            std::tie(id, combination) = std::pair(entries[m_next].id, entries[m_next].combination);
            ++m_next;
        } else if (isRevisited) {
            if (!NextRevisited(id))
                return false;
            combination = combinations.Current();
        } else {
            do {
                if ((ids && (ids->empty() || (m_last && *m_last >= *std::prev(ids->end())))) || !combinations.Advance())
                    return false;
                const std::optional<ObjectId> found = IdOfCurrent();
                if (!found || (m_last && *found == *m_last))
                    throw m_table.KeyRepeats();
                if (m_last && *found < *m_last)
                    throw ChangedWhileRead();
                id = *(m_last = found);
            } while (ids && !ids->Contains(id));
            combination = combinations.Current();
        }
        row.oid = id;
        row.values.resize(origins.size());
        for (size_t field = 0; field < origins.size(); ++field)
            row[field] = origins[field] ? combinations.Value(combination, *origins[field]) : id;
        row.shape = shapeOrigin ? combinations.Shape(combination, *shapeOrigin) : Geometry();
        return true;
    }

    /// Of a streamed combination, the next found: its id, none where its key is empty.
    std::optional<ObjectId> IdOfCurrent() {
        const size_t place = m_place++;
        if (m_ids == Ids::KeyField)
            return combinations.Value(combinations.Current(), *keyOrigin).ToInteger();
        if (m_ids == Ids::Numbered) {
            combinations.RowIds(combinations.Current(), m_rowIds);
            return m_table.m_numbers->NumberOf(m_rowIds, place);
        }
        return static_cast<ObjectId>(place) + 1;
    }

    /// Reads the streamed combinations for their ids alone: whether they ascend.
    bool Ascend() {
        std::optional<ObjectId> last;
        while (combinations.Advance()) {
            const std::optional<ObjectId> id = IdOfCurrent();
            if (!id || (last && *id <= *last))
                return false;
            last = id;
        }
        return true;
    }

    /// Reads all the streamed combinations for what makes each, and orders them by id.
    void CollectRevisits() {
        isRevisited = true;
        while (combinations.Advance()) {
            const std::optional<ObjectId> id = IdOfCurrent();
            idsAreDistinct &= id.has_value();
            revisits.push_back({id.value_or(-1), combinations.CurrentOrigin()});
        }
        std::ranges::sort(revisits, {}, &Revisit::id);
        idsAreDistinct &= std::ranges::adjacent_find(revisits, {}, &Revisit::id) == revisits.end();
    }

    sql::Combinations combinations;
    /// For each field its position among those of all members; none for the rows' numbers.
    std::vector<std::optional<int>> origins;
    std::optional<int> shapeOrigin;
    std::optional<int> keyOrigin;
    /// In ascending order of id, where the combinations are held.
    std::vector<Entry> entries;
    /// Of streamed combinations whose ids do not ascend as they are found: in ascending order of id.
    std::vector<Revisit> revisits;
    bool isRevisited = false;
    /// Of streamed combinations: those that are asked for.
    std::optional<IdSet> ids;
    bool idsAreDistinct = true;

private:
    static constexpr size_t c_batch = 1 << 14;

    Error ChangedWhileRead() const {
        return Error(kessaline::Format(
            "The tables of {} changed while it was read, so that its rows no longer come in the order of their ids. "
            "Read it again.",
            m_table.Name()));
    }

    bool NextRevisited(ObjectId& id) {
        while (m_next == m_batchEnd) {
            if (m_batchEnd == revisits.size())
                return false;
            m_batchEnd = std::min(revisits.size(), m_next + c_batch);
            std::vector<ObjectId> rowIds;
            for (size_t i = m_next; i < m_batchEnd; ++i)
                rowIds.push_back(revisits[i].origin.rowId);
            m_batch.clear();
            const CursorPtr rows = combinations.RowsOfFirst(IdSet(std::move(rowIds)));
            for (Row row; rows->Next(row);)
                m_batch.emplace(row.oid, row);
        }
        const Revisit& revisit = revisits[m_next++];
        const auto found = m_batch.find(revisit.origin.rowId);
        if (found == m_batch.end() || !combinations.Revisit(found->second, revisit.origin.earlier))
            throw ChangedWhileRead();
        id = revisit.id;
        return true;
    }

    const QueryTable& m_table;
    Ids m_ids;
    size_t m_next = 0;
    size_t m_place = 0;
    std::optional<ObjectId> m_last;
    std::vector<ObjectId> m_rowIds;
    size_t m_batchEnd = 0;
    std::unordered_map<ObjectId, Row> m_batch;
};

QueryTable::QueryTable(QueryDefinition definition)
    : m_definition(std::move(definition)), m_numbers(std::make_unique<Numbering>()) {
    const Fields all = QualifiedFields(m_definition.members);
    if (const auto fault = CheckWhereClause(m_definition.whereClause, all))
        throw Error(*fault, E_INVALIDARG);

    Fields& fields = m_schema.fields;
    const auto add = [&](const String& name, const String& alias = {}) {
        if (!fields.Contains(name))
            fields.push_back(AsColumn(all[PositionIn(all, name, Name())], alias));
        return *fields.Find(name);
    };
    if (m_definition.ids == Ids::Numbered)
        fields.push_back(
            {.name = "OID", .type = FieldType::Oid, .nullable = false, .required = true, .editable = false});
    for (const QueryDefinition::Column& column : m_definition.columns)
        add(column.field, column.alias);
    for (const Field& field : all) {
        if (m_definition.columns.empty() && !IsComputedMeasure(field))
            add(field.name);
    }
    if (m_definition.ids == Ids::KeyField) {
        const bool isChosen = fields.Contains(m_definition.keyField);
        const int key = add(m_definition.keyField);
        fields[key] = AsKeyField(fields[key]);
        fields[key].editable = isChosen && all[PositionIn(all, m_definition.keyField, Name())].editable;
    }

    const std::optional<String> shapeField = fields.NameOf(FieldType::Geometry);
    for (const Layer& member : m_definition.members) {
        if (shapeField && QualifiedFields({&member, 1}).Contains(*shapeField))
            m_schema.geometry = member.table->Schema().geometry;
    }
}

std::vector<TablePtr> QueryTable::Sources() const {
    std::vector<TablePtr> sources;
    for (const Layer& member : m_definition.members)
        sources.push_back(member.table);
    return sources;
}

QueryTable::~QueryTable() = default;

bool QueryTable::KeyIdentifiesRows() const {
    const std::unique_ptr<ResultRows> rows =
        Evaluate({.wantedFields = std::vector<bool>(GetFields().size()), .withShapes = false});
    const bool isChecked = !rows->combinations.IsStreamed() || rows->isRevisited || !KeyIsFirstId();
    return rows->idsAreDistinct && (isChecked || rows->Ascend());
}

bool QueryTable::KeyIsFirstId() const {
    if (m_definition.ids != Ids::KeyField)
        return false;
    const Fields first = QualifiedFields({&m_definition.members.front(), 1});
    const std::optional<int> key = first.Find(m_definition.keyField);
    return key && first[*key].type == FieldType::Oid;
}

Error QueryTable::KeyRepeats() const {
    return Error(kessaline::Format("The key field {} no longer tells the rows of {} apart. Make the query table again.",
                                   m_definition.keyField, Name()));
}

CursorPtr QueryTable::Scan(const ScanRequest& request) const {
    std::unique_ptr<ResultRows> rows = Evaluate(request);
    if (!rows->idsAreDistinct)
        throw KeyRepeats();
    if (request.ids && rows->isRevisited)
        std::erase_if(rows->revisits,
                      [&](const ResultRows::Revisit& revisit) { return !request.ids->Contains(revisit.id); });
    else if (request.ids && rows->combinations.IsStreamed())
        rows->ids = *request.ids;
    else if (request.ids)
        std::erase_if(rows->entries, [&](const ResultRows::Entry& entry) { return !request.ids->Contains(entry.id); });
    return rows;
}

std::unique_ptr<QueryTable::ResultRows> QueryTable::Evaluate(const ScanRequest& request) const {
    std::unique_ptr<ResultRows> rows = Combine(request);
    if (rows->combinations.IsStreamed()) {
        // Rows come in the order of their ids, which those without a key always are, and the first member's own ids
        // too, as it is read in that order; where a key or the numbers do not ascend in the order in which the
        // combinations are found, only the ids and what makes each combination are held.
        if (m_definition.ids != Ids::None && !KeyIsFirstId() && !IdsAscend())
            rows->CollectRevisits();
        return rows;
    }
    for (size_t i = 0; i < rows->combinations.Count(); ++i) {
        std::optional<ObjectId> id = i + 1;
        if (m_definition.ids == Ids::KeyField)
            id = rows->combinations.Value(i, *rows->keyOrigin).ToInteger();
        else if (m_definition.ids == Ids::Numbered)
            id = m_numbers->NumberOf(rows->combinations.RowIds(i), i);
        rows->idsAreDistinct &= id.has_value();
        rows->entries.push_back({id.value_or(-1), i});
    }
    std::ranges::sort(rows->entries, {}, &ResultRows::Entry::id);
    rows->idsAreDistinct &=
        std::ranges::adjacent_find(rows->entries, {}, &ResultRows::Entry::id) == rows->entries.end();
    return rows;
}

std::unique_ptr<QueryTable::ResultRows> QueryTable::Combine(const ScanRequest& request) const {
    const Fields all = QualifiedFields(m_definition.members);
    std::vector<std::optional<int>> origins;
    std::vector<bool> wanted(all.size());
    for (const Field& field : GetFields()) {
        const bool isId = field.type == FieldType::Oid;
        const bool isWanted =
            field.type == FieldType::Geometry ? request.withShapes : request.wantedFields[origins.size()];
        origins.emplace_back();
        if (!isId || m_definition.ids == Ids::KeyField) {
            origins.back() = PositionIn(all, field.name, Name());
            wanted[*origins.back()] = isWanted || isId;
        }
    }
    // Where the first member can be read as the combinations are asked for, none of them is held: a row is known by
    // its key, its number, or its place among them, which come in the same order each time.
    auto rows = std::make_unique<ResultRows>(
        *this, sql::Combinations(m_definition.members, all, m_definition.whereClause, wanted, true));
    if (const auto shapeField = GetFields().Find(FieldType::Geometry))
        rows->shapeOrigin = origins[*shapeField];
    if (const auto idField = GetFields().Find(FieldType::Oid); idField && m_definition.ids == Ids::KeyField)
        rows->keyOrigin = origins[*idField];
    rows->origins = std::move(origins);
    return rows;
}

bool QueryTable::IdsAscend() const {
    // Numbers that are given for the first time are given in that order.
    if (m_definition.ids == Ids::Numbered && m_numbers->IsEmpty())
        return true;
    return Combine({.wantedFields = std::vector<bool>(GetFields().size()), .withShapes = false})->Ascend();
}

}  // namespace kessaline
