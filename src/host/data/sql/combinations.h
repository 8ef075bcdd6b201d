#pragma once

#include <unordered_map>

#include "host/data/layer.h"

namespace kessaline::sql {

/// The combinations of one row from each of several layers that pass a where clause, held in memory. The first layer
/// is read last and once, where equalities tie the others together without it, as its rows meet those of the others,
/// and only its rows that take part are kept, so that the memory is that of the others and the result. A layer is asked
/// only for its rows that pass the conditions of the clause on its fields alone. A field is known by its position among
/// the fields of all the layers, one layer after the other.
class Combinations {
public:
    /// `fields` names those positions for the clause. Only the `wanted` fields, and shapes, can be asked for later.
    /// Where `streaming` lets it, the first layer is not read here but row by row, by `Advance`, and no combination
    /// with its rows is held.
    Combinations(std::span<const Layer> members, const Fields& fields, StringView whereClause, std::vector<bool> wanted,
                 bool streaming = false);
    ~Combinations();
    Combinations(Combinations&&) noexcept;

    /// Whether the combinations come one at a time, from `Advance`, rather than all at once.
    bool IsStreamed() const { return m_stream != nullptr; }
    /// Of streamed combinations: makes the next the current one, in the order in which they would all have been held;
    /// false at their end.
    bool Advance();
    /// The position of the current combination, for `Value`, `Shape` and `RowIds`.
    size_t Current() const;
    /// Of streamed combinations: what makes the current one, so that `Revisit` can make it again.
    struct Origin {
        /// The id of the first layer's row.
        ObjectId rowId = 0;
        /// The combination of the other layers' rows that it joins.
        uint32_t earlier = 0;
    };
    Origin CurrentOrigin() const;
    /// Of streamed combinations: the first layer's rows among `ids` that pass the conditions on its own fields, read
    /// as `Advance` reads them.
    CursorPtr RowsOfFirst(const IdSet& ids) const;
    /// Of streamed combinations: makes a row of those that `RowsOfFirst` gives, with the earlier combination of an
    /// `Origin`, the current one; false where they no longer pass the clause.
    bool Revisit(Row row, uint32_t earlier);

    size_t Count() const { return m_choices.size() / m_members.size(); }
    const Variant& Value(size_t combination, int field) const;
    /// The shape of the row that `field` belongs to.
    const Geometry& Shape(size_t combination, int field) const { return RowOf(combination, m_owners[field]).shape; }
    std::vector<ObjectId> RowIds(size_t combination) const;
    /// The same, into `ids`, which is resized to the number of layers.
    void RowIds(size_t combination, std::vector<ObjectId>& ids) const;

private:
    struct Condition;
    struct Stream;

    struct Member {
        int firstField = 0;
        std::vector<Row> rows;
        bool isJoined = false;
    };

    const Row& RowOf(size_t combination, size_t member) const {
        return m_members[member].rows[m_choices[combination * m_members.size() + member]];
    }
    /// The rows of a member that pass the conditions on its own fields, with the `wanted` fields.
    CursorPtr Search(const Layer& layer, const Member& member, std::span<const Condition> conditions,
                     const std::vector<bool>& wanted, const IdSet* ids = nullptr) const;
    static void Hold(Row& row, const Layer& layer, const Member& member, const std::vector<bool>& wanted);
    static void Keep(Row& row, const Member& member, const std::vector<bool>& wanted);
    /// Whether equalities tie all members but `left` into one, without it.
    bool TiedWithout(size_t left, std::span<const Condition> conditions) const;
    /// Whether an equality ties a member that is not joined yet to one that is.
    bool Ties(const Condition& condition, size_t member) const;
    /// Of those not joined yet, and not `last` while another is left.
    size_t NextMember(std::span<const Condition> conditions, size_t last) const;
    void Join(size_t member, std::span<const Condition> conditions, Cursor& rows, bool streamed, const Layer& layer,
              const std::vector<bool>& wanted);
    /// The fields of the member and of those joined before it that the equalities which tie it to them compare.
    void KeysOf(size_t member, std::span<const Condition> conditions, std::vector<int>& ownKey,
                std::vector<int>& otherKey) const;
    /// Holds the earlier combinations by their key, and leaves the rows of `member` to `Advance`.
    void StartStream(size_t member, std::span<const Condition> conditions, CursorPtr rows, const Layer& layer,
                     const std::vector<bool>& wanted);
    std::vector<const Condition*> Decidable(std::span<const Condition> conditions) const;
    bool Passes(size_t combination, std::span<const Condition* const> conditions, Row& scratch) const;

    Fields m_fields;
    std::vector<Member> m_members;
    /// The member that each field belongs to.
    std::vector<size_t> m_owners;
    /// For each combination, the position of its row in each member.
    std::vector<uint32_t> m_choices;
    std::vector<Condition> m_conditions;
    std::unique_ptr<Stream> m_stream;
};

}  // namespace kessaline::sql
