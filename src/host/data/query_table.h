#pragma once

#include "host/data/layer.h"

namespace kessaline {

/// What makes a query table. Fields are named "table.field".
struct QueryDefinition {
    /// Where the rows' ids come from.
    enum class Ids {
        None,      ///< there is no id field
        KeyField,  ///< `keyField`, which holds whole numbers, becomes the id field
        Numbered,  ///< a new first field "OID" numbers the rows; a row keeps its number while the table lives
    };

    struct Column {
        String field;
        String alias;
    };

    String name;
    /// Each takes part with the rows that it shows.
    std::vector<Layer> members;
    /// None means all the fields of all members.
    std::vector<Column> columns;
    /// It holds the conditions of the join, too.
    String whereClause;
    Ids ids = Ids::None;
    String keyField;
};

/// Whether a field is the length or the area that a format computes, which a query table leaves out.
inline bool IsComputedMeasure(const Field& field) {
    return !field.editable && field.type == FieldType::Double;
}

/// The name of a table as its workspace knows it: in a database, "owner.table".
String QualifiedName(const Table& table);
/// The fields of all members under their qualified names.
Fields QualifiedFields(std::span<const Layer> members);

/// A read-only table with a row for each combination of its members' rows that passes a where clause. It is live:
/// every search sees the members as they are then. Members that the clause ties together by an equality are matched by
/// hashing. The shapes are those of the first shape field among the columns. Where the others are tied together
/// without the first member, the first is read as the rows are asked for and no row of the result is held: a key of
/// the first member's ids, or any key or number that ascends as the rows are found, needs nothing more; numbers hold
/// the ids of the rows of each combination; other keys hold each row's key and what makes it for the time of a search,
/// which reads the first member's rows again by their ids.
class QueryTable final : public Table {
public:
    /// Throws when a field is missing or the clause is not valid.
    explicit QueryTable(QueryDefinition definition);
    ~QueryTable() override;

    std::span<Layer> Members() { return m_definition.members; }
    /// Whether every row has a key value of its own. A search throws when it is not so.
    bool KeyIdentifiesRows() const;

    String Name() const override { return m_definition.name; }
    String Path() const override { return MainSource().Path(); }
    std::shared_ptr<Workspace> GetWorkspace() const override { return MainSource().GetWorkspace(); }
    const TableSchema& Schema() const override { return m_schema; }
    std::vector<TablePtr> Sources() const override;

private:
    class ResultRows;
    class Numbering;

    CursorPtr Scan(const ScanRequest& request) const override;

    const Table& MainSource() const { return *m_definition.members.front().table; }
    /// The rows that `request` asks for, before the ids that it asks for are picked out.
    std::unique_ptr<ResultRows> Evaluate(const ScanRequest& request) const;
    std::unique_ptr<ResultRows> Combine(const ScanRequest& request) const;
    /// Whether the ids of the combinations ascend in the order in which they are found, which is read for the ids
    /// alone.
    bool IdsAscend() const;
    /// Whether the key is the id of the first member, whose rows are read in the order of their ids.
    bool KeyIsFirstId() const;
    Error KeyRepeats() const;

    QueryDefinition m_definition;
    TableSchema m_schema;
    /// The number of each combination that has been seen, by the ids of its rows.
    std::unique_ptr<Numbering> m_numbers;
};

}  // namespace kessaline
