#include "host/data/query_table.h"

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

class QueryTable::ResultRows final : public Cursor {
public:
    struct Entry {
        ObjectId id;
        size_t combination;
    };

    explicit ResultRows(sql::Combinations found) : combinations(std::move(found)) {}

    bool Next(Row& row) override {
        ObjectId id = 0;
        size_t combination = 0;
        if (combinations.IsStreamed()) {
            do {
                if ((ids && (ids->empty() || m_streamed >= *std::prev(ids->end()))) || !combinations.Advance())
                    return false;
                id = ++m_streamed;
            } while (ids && !ids->Contains(id));
            combination = combinations.Current();
        } else {
            if (m_next == entries.size())
                return false;
            std::tie(id, combination) = std::pair(entries[m_next].id, entries[m_next].combination);
            ++m_next;
        }
        row.oid = id;
        row.values.resize(origins.size());
        for (size_t field = 0; field < origins.size(); ++field)
            row[field] = origins[field] ? combinations.Value(combination, *origins[field]) : id;
        row.shape = shapeOrigin ? combinations.Shape(combination, *shapeOrigin) : Geometry();
        return true;
    }

    sql::Combinations combinations;
    /// For each field its position among those of all members; none for the rows' numbers.
    std::vector<std::optional<int>> origins;
    std::optional<int> shapeOrigin;
    /// In ascending order of id; none where the combinations are streamed, and numbered as they come.
    std::vector<Entry> entries;
    /// Of streamed combinations: those that are asked for.
    std::optional<IdSet> ids;
    bool idsAreDistinct = true;

private:
    size_t m_next = 0;
    ObjectId m_streamed = 0;
};

QueryTable::QueryTable(QueryDefinition definition) : m_definition(std::move(definition)) {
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

bool QueryTable::KeyIdentifiesRows() const {
    return Evaluate({.wantedFields = std::vector<bool>(GetFields().size()), .withShapes = false})->idsAreDistinct;
}

CursorPtr QueryTable::Scan(const ScanRequest& request) const {
    std::unique_ptr<ResultRows> rows = Evaluate(request);
    if (!rows->idsAreDistinct)
        throw Error(
            kessaline::Format("The key field {} no longer tells the rows of {} apart. Make the query table again.",
                              m_definition.keyField, Name()));
    if (request.ids && rows->combinations.IsStreamed())
        rows->ids = *request.ids;
    else if (request.ids)
        std::erase_if(rows->entries, [&](const ResultRows::Entry& entry) { return !request.ids->Contains(entry.id); });
    return rows;
}

std::unique_ptr<QueryTable::ResultRows> QueryTable::Evaluate(const ScanRequest& request) const {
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

    // Without a key, a row is known by its place among the combinations, which come in the same order each time, so
    // that none need be held.
    auto rows = std::make_unique<ResultRows>(
        sql::Combinations(m_definition.members, all, m_definition.whereClause, wanted, m_definition.ids == Ids::None));
    if (const auto shapeField = GetFields().Find(FieldType::Geometry))
        rows->shapeOrigin = origins[*shapeField];
    const auto idField = GetFields().Find(FieldType::Oid);
    for (size_t i = 0; !rows->combinations.IsStreamed() && i < rows->combinations.Count(); ++i) {
        std::optional<ObjectId> id = i + 1;
        if (m_definition.ids == Ids::KeyField)
            id = rows->combinations.Value(i, *origins[*idField]).ToInteger();
        else if (m_definition.ids == Ids::Numbered)
            id = m_numbers.try_emplace(rows->combinations.RowIds(i), m_numbers.size() + 1).first->second;
        rows->idsAreDistinct &= id.has_value();
        rows->entries.push_back({id.value_or(-1), i});
    }
    std::ranges::sort(rows->entries, {}, &ResultRows::Entry::id);
    rows->idsAreDistinct &=
        std::ranges::adjacent_find(rows->entries, {}, &ResultRows::Entry::id) == rows->entries.end();
    rows->origins = std::move(origins);
    return rows;
}

}  // namespace kessaline
