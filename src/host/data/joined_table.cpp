/*
 * Shows two tables as one by indexing the destination's rows by key and looking up the key of each
 * source row as it is read. A scan sorts the wanted fields by side, reads the destination to its
 * end into a `JoinIndex`, then returns a cursor that streams the source past it. `JoinedValues`
 * does the same look-up for callers that bring the source rows themselves. Both translate
 * positions in the join to destination fields through the cached layout, which `Current` remakes
 * when the fields of either side or the source's geometry have changed.
 */
#include "host/data/joined_table.h"

#include "host/data/join_index.h"
#include "host/data/key_field.h"

namespace kessaline {
namespace {

/// `suffix` lengthens the table's name.
String QualifiedName(const Table& table, const String& field, StringView suffix = {}) {
    if (!table.IsJoin())
        return Format("{}{}.{}", table.Name(), suffix, field);
    // The fields of a join already read "table.field", so the suffix goes before the last dot:
    // "roads.name" with "_1" becomes "roads_1.name".
    return String(field).insert(field.rfind('.'), suffix);
}

/// What keeps the fields of a table that is joined twice, or to itself, apart from those that are there.
String FreeSuffix(const Table& destination, const Fields& taken) {
    String suffix;
    const auto clashes = [&](const Field& field) {
        return taken.Contains(QualifiedName(destination, field.name, suffix));
    };
    // The empty suffix is tried first, then "_1", "_2" and so on. One clash rejects a suffix for
    // the whole table, so that all its fields keep the same prefix.
    for (int number = 1; std::ranges::any_of(destination.GetFields(), clashes); ++number)
        suffix = Format("_{}", number);
    return suffix;
}

Field AsJoinedField(Field field) {
    // One destination row can stand beside several source rows, so its ids are not unique in the
    // join and must not pass for the join's own.
    if (field.type == FieldType::Oid)
        field.type = TypeOfIds(field);
    if (field.type == FieldType::GlobalId)
        field.type = FieldType::Guid;
    // Even a field that is never null in the destination is null here beside a source row without
    // a match.
    field.nullable = field.editable = true;
    field.required = false;
    return field;
}

class JoinedRows final : public Cursor {
public:
    bool Next(Row& row) override {
        while (source->Next(row)) {
            // Cutting to the source's width first drops the destination values that a reused row
            // still holds; widening then adds nulls. With 3 source fields of 5, places 3 and 4
            // start null for each row.
            row.values.resize(sourceWidth);
            row.values.resize(width);
            // `Fill` comes before `keepAll`, since it also writes the values; the other way round,
            // rows that are all kept would never get them.
            if (!index || index->Fill(row[key], positions, row) || keepAll)
                return true;
        }
        return false;
    }

    CursorPtr source;
    int sourceWidth = 0, width = 0, key = 0;
    bool keepAll = true;
    /// Unset when the destination has no say in what is read.
    std::optional<JoinIndex> index;
    // Places in the joined row, in the same order as the fields that the index was given to keep.
    std::vector<int> positions;
};

}  // namespace

JoinedTable::JoinedTable(JoinDefinition definition) : m_definition(std::move(definition)), m_layout(MakeLayout()) {
    // The positions are not used: the look-ups are there to throw at once when a key field is
    // missing.
    m_definition.source->FieldIndex(m_definition.sourceKey);
    m_definition.destination->FieldIndex(m_definition.destinationKey);
}

std::optional<int> JoinedTable::PositionOfDestinationField(int field) const {
    const Layout& layout = Current();
    const auto found = std::ranges::find(layout.origins, field);
    if (found == layout.origins.end())
        return std::nullopt;
    // With 4 source fields and origins {0, 2}, destination field 2 stands at 4 + 1 = 5.
    return layout.sourceFields.Count() + (found - layout.origins.begin());
}

std::optional<int> JoinedTable::DestinationFieldAt(int position) const {
    const Layout& layout = Current();
    const int at = position - layout.sourceFields.Count();
    // Negative for a position among the source's fields.
    if (at < 0 || at >= std::ssize(layout.origins))
        return std::nullopt;
    return layout.origins[static_cast<size_t>(at)];
}

std::vector<TableIndex> JoinedTable::Indexes() const {
    std::vector<TableIndex> indexes = m_definition.source->Indexes();
    for (TableIndex& index : indexes) {
        // The source's indexes name its own fields, while callers know them by the names in the
        // join's schema.
        for (String& field : index.fields)
            field = QualifiedName(*m_definition.source, field);
    }
    return indexes;
}

WKSEnvelope JoinedTable::Extent() const {
    // When all rows are kept, each source row appears exactly once, so the source's extent holds
    // for the join. Otherwise rows may drop out, and the general way is taken.
    return m_definition.type == JoinType::KeepAll ? m_definition.source->Extent() : Table::Extent();
}

std::optional<int64_t> JoinedTable::StoredRowCount() const {
    return m_definition.type == JoinType::KeepAll ? std::optional(m_definition.source->Count()) : std::nullopt;
}

CursorPtr JoinedTable::Scan(const ScanRequest& request) const {
    const Table &source = *m_definition.source, &destination = *m_definition.destination;
    const Layout& layout = Current();
    auto rows = std::make_unique<JoinedRows>();
    rows->sourceWidth = layout.sourceFields.Count();
    rows->width = layout.schema.fields.Count();
    rows->key = source.FieldIndex(m_definition.sourceKey);
    rows->keepAll = m_definition.type == JoinType::KeepAll;

    // The key is read even when nobody asked for it, as the look-up needs it.
    std::vector<int> fromSource{rows->key}, fromDestination;
    for (int field = 0; field < rows->width; ++field) {
        if (request.wantedFields[field] && field < rows->sourceWidth) {
            fromSource.push_back(field);
        } else if (request.wantedFields[field]) {
            // Pushed in step with `positions`, so that the n-th value kept goes to the n-th
            // position.
            fromDestination.push_back(layout.origins[field - rows->sourceWidth]);
            rows->positions.push_back(field);
        }
    }

    // A join that keeps only matches needs the index even with no destination field wanted, to
    // decide which rows stay.
    if (!rows->keepAll || !fromDestination.empty()) {
        const int key = destination.FieldIndex(m_definition.destinationKey);
        QueryFilter filter{.subFields = fromDestination, .withShapes = false};
        // The key joins the filter's copy only. In `fromDestination` it would be a value to keep
        // with no position to go to.
        filter.subFields->push_back(key);
        rows->index.emplace(
            std::move(*destination.Search(filter)),
            JoinIndex::Key{key, layout.destinationFields[key].type, layout.sourceFields[rows->key].type},
            fromDestination, destination.KnownCount().value_or(0));
    }
    rows->source = source.Search({.ids = request.ids ? std::optional(*request.ids) : std::nullopt,
                                  .extent = request.extent,
                                  .subFields = fromSource,
                                  .withShapes = request.withShapes,
                                  .shapesAsStored = request.shapesAsStored});
    return rows;
}

const JoinedTable::Layout& JoinedTable::Current() const {
    const TableSchema& source = m_definition.source->Schema();
    const GeometryDef &now = source.geometry, &then = m_layout.schema.geometry;
    // Source fields are compared under their own names, which is why the layout keeps them apart
    // from the schema's qualified ones. Remaking overwrites `m_layout` in place, so a reference
    // from an earlier call then shows the new layout.
    if (source.fields != m_layout.sourceFields || m_definition.destination->GetFields() != m_layout.destinationFields ||
        std::tie(now.type, now.hasZ, now.hasM, now.spatialReference) !=
            std::tie(then.type, then.hasZ, then.hasM, then.spatialReference))
        m_layout = MakeLayout();
    return m_layout;
}

JoinedTable::Layout JoinedTable::MakeLayout() const {
    const Table &source = *m_definition.source, &destination = *m_definition.destination;
    Layout layout{source.GetFields(), destination.GetFields(), source.Schema()};
    Fields& fields = layout.schema.fields;
    for (Field& field : fields)
        field.name = QualifiedName(source, field.name);

    // Must follow the renaming above, because clashes are looked for among qualified names.
    const String suffix = FreeSuffix(destination, fields);
    layout.joinName = destination.Name() + suffix;
    for (int origin = 0; origin < layout.destinationFields.Count(); ++origin) {
        const Field& field = layout.destinationFields[origin];
        // Skipping the shape makes positions and destination fields diverge: for id, shape, name
        // the origins are {0, 2}.
        if (field.type == FieldType::Geometry)
            continue;
        fields.emplace_back(AsJoinedField(field)).name = QualifiedName(destination, field.name, suffix);
        layout.origins.push_back(origin);
    }
    return layout;
}

JoinedValues::JoinedValues(const JoinedTable& join, std::span<const int> fields) {
    const JoinDefinition& definition = join.Definition();
    const JoinedTable::Layout& layout = join.Current();
    const int sourceWidth = layout.sourceFields.Count();
    m_width = layout.schema.fields.Count();
    m_key = definition.source->FieldIndex(definition.sourceKey);
    m_keepAll = definition.type == JoinType::KeepAll;
    m_sourceFields.push_back(m_key);
    std::vector<int> fromDestination;
    for (int field : fields) {
        if (field < sourceWidth) {
            if (std::ranges::find(m_sourceFields, field) == m_sourceFields.end())
                m_sourceFields.push_back(field);
        } else if (std::ranges::find(m_positions, field) == m_positions.end()) {
            m_positions.push_back(field);
            // `at` throws for a position beyond the join's width.
            fromDestination.push_back(layout.origins.at(static_cast<size_t>(field - sourceWidth)));
        }
    }
    // As a search of the join, which reads the destination only where it has a say in the rows or their values.
    if (!m_keepAll || !fromDestination.empty()) {
        const Table& destination = *definition.destination;
        const int key = destination.FieldIndex(definition.destinationKey);
        QueryFilter filter{.subFields = fromDestination, .withShapes = false};
        filter.subFields->push_back(key);
        m_index.emplace(std::move(*destination.Search(filter)),
                        JoinIndex::Key{key, layout.destinationFields[key].type, layout.sourceFields[m_key].type},
                        fromDestination, destination.KnownCount().value_or(0));
    }
}

bool JoinedValues::Complete(const Row& row, Row& joined) const {
    joined.oid = row.oid;
    // Clears the row before copying, so `joined` must not be the same object as `row`.
    joined.values.assign(static_cast<size_t>(m_width), Variant());
    for (int field : m_sourceFields)
        joined[field] = row[field];
    return !m_index || m_index->Fill(row[m_key], m_positions, joined) || m_keepAll;
}

bool JoinedValues::Fill(const Variant& key, Row& joined) const {
    // A row used again still holds the values of the key before; without this they could remain
    // beside a key that has no match.
    for (int position : m_positions)
        joined[position] = {};
    return !m_index || m_index->Fill(key, m_positions, joined) || m_keepAll;
}

std::vector<const JoinedTable*> JoinChain(const Table& table) {
    std::vector<const JoinedTable*> chain;
    for (const Table* next = &table; const auto* join = dynamic_cast<const JoinedTable*>(next);) {
        chain.push_back(join);
        // Only sources are followed; a join that serves as a destination is not part of the chain.
        // The pointers own nothing and are good only while `table` lives.
        next = join->Definition().source.get();
    }
    return chain;
}

TablePtr BaseTable(const TablePtr& table) {
    const auto chain = JoinChain(*table);
    // The last of the chain is the innermost join, so its source is no join itself.
    return chain.empty() ? table : chain.back()->Definition().source;
}

}  // namespace kessaline
