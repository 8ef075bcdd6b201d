#pragma once

#include "host/data/join_index.h"
#include "host/data/table.h"

namespace kessaline {

enum class JoinType {
    KeepAll = 0,     ///< rows without a match stay, with nulls
    KeepCommon = 1,  ///< only rows with a match
};

/// What makes a join. Either table may be a join itself.
struct JoinDefinition {
    TablePtr source;
    String sourceKey;
    TablePtr destination;
    String destinationKey;
    JoinType type = JoinType::KeepAll;
    /// The definition query that a layer had before it got this join, and gets back when the join is removed.
    String sourceQuery;
};

/// A read-only view of each row of a source beside the row of a destination that has the same key, as `JoinIndex`
/// matches them. It is live: every search sees both tables as they are then.
///
/// Rows keep the source's ids and shapes. Fields are named "table.field", and those of the source keep their
/// positions. The destination's follow, without its shape and with its id as a plain number.
class JoinedTable final : public Table {
public:
    /// Throws when a key field is missing.
    explicit JoinedTable(JoinDefinition definition);

    const JoinDefinition& Definition() const { return m_definition; }
    /// The name of the destination, with a number after it if the source has fields under that name already.
    const String& JoinName() const { return Current().joinName; }
    /// Where a field of the destination stands; none for its shape.
    std::optional<int> PositionOfDestinationField(int field) const;
    /// The field of the destination that a position of the join shows; none for those of the source.
    std::optional<int> DestinationFieldAt(int position) const;

    String Name() const override { return m_definition.source->Name(); }
    String Path() const override { return m_definition.source->Path(); }
    std::shared_ptr<Workspace> GetWorkspace() const override { return m_definition.source->GetWorkspace(); }
    const TableSchema& Schema() const override { return Current().schema; }
    std::vector<TableIndex> Indexes() const override;
    WKSEnvelope Extent() const override;
    std::vector<TablePtr> Sources() const override { return {m_definition.source, m_definition.destination}; }
    DataFormat Format() const override { return m_definition.source->Format(); }
    bool IsJoin() const override { return true; }
    bool IsVersioned() const override { return m_definition.source->IsVersioned(); }

private:
    friend class JoinedValues;

    struct Layout {
        /// The sides as they were when this was made.
        Fields sourceFields, destinationFields;
        TableSchema schema;
        /// For each field after the source's, its position in the destination.
        std::vector<int> origins;
        String joinName;
    };

    CursorPtr Scan(const ScanRequest& request) const override;
    std::optional<int64_t> StoredRowCount() const override;

    const Layout& Current() const;
    Layout MakeLayout() const;

    JoinDefinition m_definition;
    mutable Layout m_layout;
};

/// What a join shows of its destination beside each row of its source, for work that reads the source's rows itself,
/// such as one statement of its store that changes them: rows match as a search of the join matches them. It serves
/// one thread at a time.
class JoinedValues {
public:
    /// `fields` are positions in the join, of either side; the destination's are read now and kept.
    JoinedValues(const JoinedTable& join, std::span<const int> fields);

    /// The positions in the source of the fields of either side that each row of the source must hold: those asked
    /// for, and the key.
    const std::vector<int>& SourceFields() const { return m_sourceFields; }
    /// Makes `joined` the row of the join of `row`, a row of the source: the fields asked for, the others null. False
    /// where the join shows no such row.
    bool Complete(const Row& row, Row& joined) const;
    /// Gives the fields of the destination that were asked for in `joined`, a row of the join as wide as it, as
    /// `Complete` gives them for a row whose key is `key`, and answers as it does. The other fields are left as they
    /// are.
    bool Fill(const Variant& key, Row& joined) const;
    int Width() const { return m_width; }
    /// As `JoinIndex::WholeKeyRange` of the destination's keys; none where the destination is not read.
    std::optional<std::pair<int64_t, int64_t>> WholeKeyRange() const {
        return m_index ? m_index->WholeKeyRange() : std::nullopt;
    }

private:
    int m_width = 0, m_key = 0;
    bool m_keepAll = true;
    std::vector<int> m_sourceFields, m_positions;
    std::optional<JoinIndex> m_index;
};

/// The joins of a table from the outermost inwards, along their sources; none if it is no join.
std::vector<const JoinedTable*> JoinChain(const Table& table);

/// The table without its joins: the one whose rows a join shows, and in which their first fields can be edited.
TablePtr BaseTable(const TablePtr& table);

}  // namespace kessaline
