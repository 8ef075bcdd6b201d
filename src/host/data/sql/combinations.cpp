/*
 * Joins the rows of several layers in memory and keeps the combinations that pass a where clause.
 * The constructor cuts the clause at its ANDs and takes the layers in turn: `Search` opens a
 * member's rows, `Join` finds partners by the values of the equalities that tie them, and `Passes`
 * decides the conditions whose fields are at hand. The result is `m_choices`, a flat table of row
 * positions with one column per member. When streaming, `StartStream` indexes the combinations of
 * the other layers instead, and `Advance` and `Revisit` share one extra slot behind them for the
 * current combination.
 */
#include "host/data/sql/combinations.h"

#include <numeric>
#include <unordered_map>

#include "host/data/key_field.h"
#include "host/data/query_table.h"
#include "host/data/sql/tokens.h"
#include "host/data/where_clause.h"

namespace kessaline::sql {
namespace {

using Tokens = std::span<const SqlToken>;

/// Cuts a valid clause into the terms that it joins by AND, at any depth of parentheses.
void SplitAtAnds(Tokens tokens, std::vector<Tokens>& terms) {
    // The ANDs that join terms at this level. `a = 1 AND (b = 2 AND c = 3)` is cut at the first
    // one; its right half is then found to be enclosed, unwrapped and cut in turn, which gives
    // three terms.
    std::vector<size_t> cuts;
    int depth = 0;
    // `inBetween` marks a BETWEEN whose AND is still to come, as that one separates two bounds and
    // not two terms. `isEnclosed` survives only if the parenthesis opened first is closed by the
    // last token, unlike in `(a = 1) AND (b = 2)`.
    bool inBetween = false, isEnclosed = TokenIs(tokens, 0, "(");
    for (size_t i = 0; i < tokens.size(); ++i) {
        depth += TokenIs(tokens, i, "(") - TokenIs(tokens, i, ")");
        if (depth > 0)
            continue;
        isEnclosed &= i + 1 == tokens.size();
        // OR binds more loosely than AND, so with an OR at this level neither side of an AND has
        // to hold by itself. The clause stays one term, and the cuts found so far are dropped.
        if (TokenIs(tokens, i, "OR"))
            return terms.push_back(tokens);
        inBetween |= TokenIs(tokens, i, "BETWEEN");
        if (TokenIs(tokens, i, "AND") && !std::exchange(inBetween, false))
            cuts.push_back(i);
    }
    // An enclosed clause has no cuts at its own level, so it has to be unwrapped before the next
    // test would take it for a single term.
    if (isEnclosed)
        return SplitAtAnds(tokens.subspan(1, tokens.size() - 2), terms);
    if (cuts.empty())
        return terms.push_back(tokens);
    cuts.push_back(tokens.size());
    for (size_t begin = 0; size_t cut : cuts) {
        SplitAtAnds(tokens.subspan(begin, cut - begin), terms);
        begin = cut + 1;
    }
}

// Equalities between such types can serve as lookup keys. Others are left to the clause, which
// compares by its own rules.
bool AreHashedAlike(FieldType a, FieldType b) {
    return a == b || (IsNumericType(a) && IsNumericType(b));
}

}  // namespace

struct Combinations::Condition {
    /// As the clause has it, with the names qualified.
    String text;
    WhereClause clause;
    /// Whether it only says that two fields are equal.
    bool isEquality = false;
};

/// The first member's rows as they are read, each with the earlier combinations that its key finds.
struct Combinations::Stream {
    size_t member = 0;
    CursorPtr rows;
    // Not owned: it points at the layer given to the constructor, which has to outlive the use of
    // the stream.
    const Layer* layer = nullptr;
    std::vector<bool> wanted;
    std::vector<int> ownKey;
    std::vector<Variant> key;
    // Filled by `StartStream` and not changed afterwards, which keeps `matches`, a pointer into
    // it, valid from one `Advance` to the next.
    std::unordered_map<std::vector<Variant>, std::vector<uint32_t>, VariantHash> byKey;
    std::vector<const Condition*> decidable;
    /// Those of the row read last, from `nextMatch` on, are still to be tried.
    const std::vector<uint32_t>* matches = nullptr;
    size_t nextMatch = 0;
    /// The earlier combination that the current one joins.
    uint32_t joined = 0;
    /// The number of earlier combinations; the current one follows them.
    size_t earlier = 0;
    bool ended = false;
    Row scratch;
};

// `Condition` and `Stream` are complete types only from here on, so these are defined here. A move
// hands over the buffer of `m_conditions`, so the pointers that a stream holds to its elements
// still point at them.
Combinations::~Combinations() = default;
Combinations::Combinations(Combinations&&) noexcept = default;

// `m_choices` starts as one combination of zeros that stands for no layer yet. `Count()` is thus
// 1, and the first `Join` can pair rows with it as with a real one: a layer of 3 rows gives 3
// combinations, after which the zeros are erased.
Combinations::Combinations(std::span<const Layer> members, const Fields& fields, StringView whereClause,
                           std::vector<bool> wanted, bool streaming)
    : m_fields(fields), m_members(members.size()), m_choices(members.size()) {
    const std::vector<SqlToken> tokens = TokenizeSql(whereClause);
    std::vector<Tokens> terms;
    if (!tokens.empty())
        SplitAtAnds(tokens, terms);
    // The ids of each member are values of its rows here, held as `Load` reads them, so that a clause compares a
    // member's id as it compares any other of its numbers.
    Fields valued = fields;
    for (Field& field : valued) {
        if (field.type == FieldType::Oid)
            field.type = TypeOfIds(field);
    }
    std::vector<Condition>& conditions = m_conditions;
    for (Tokens term : terms) {
        String text(whereClause.substr(term.front().begin, term.back().end - term.front().begin));
        WhereClause clause(text, valued);
        const std::vector<int> used = clause.FieldsUsed();
        // What a condition reads has to be fetched, even where the caller did not ask for it.
        for (int field : used)
            wanted[field] = true;
        // An equality is three tokens with `=` in the middle and two different fields, as in
        // `roads.id = lines.road`. `roads.id = 5` uses one field and stays an ordinary condition.
        conditions.push_back({std::move(text), std::move(clause),
                              term.size() == 3 && TokenIs(term, 1, "=") && used.size() == 2 &&
                                  AreHashedAlike(valued[used[0]].type, valued[used[1]].type)});
    }

    for (size_t member = 0; member < members.size(); ++member) {
        // With layers of 3 and 2 fields, the first fields are 0 and 3, and `m_owners` becomes 0,
        // 0, 0, 1, 1.
        m_members[member].firstField = static_cast<int>(m_owners.size());
        m_owners.resize(m_owners.size() + members[member].table->GetFields().size(), member);
    }
    // Where the others are tied together only through the first, they are joined to it in turn, as all their
    // combinations would be far more.
    const size_t streamed = TiedWithout(0, conditions) ? 0 : SIZE_MAX;
    for (size_t joined = 0; joined < members.size(); ++joined) {
        const size_t member = NextMember(conditions, streamed);
        // With no combination of the others left, the first is not read at all.
        if (member == streamed && Count() == 0 && members.size() > 1)
            break;
        CursorPtr rows = Search(members[member], m_members[member], conditions, wanted);
        if (streaming && member == streamed) {
            StartStream(member, conditions, std::move(rows), members[member], wanted);
            return;
        }
        Join(member, conditions, *rows, member == streamed, members[member], wanted);
    }
    if (std::ranges::any_of(m_members, [](const Member& member) { return !member.isJoined; }))
        m_choices.clear();
}

// The reference points into a held row. In a stream, the first layer's row is overwritten by the
// next `Advance` or `Revisit`.
const Variant& Combinations::Value(size_t combination, int field) const {
    static const Variant c_unread;
    const Row& row = RowOf(combination, m_owners[field]);
    const auto at = static_cast<size_t>(field - m_members[m_owners[field]].firstField);
    return at < row.values.size() ? row.values[at] : c_unread;
}

std::vector<ObjectId> Combinations::RowIds(size_t combination) const {
    std::vector<ObjectId> ids;
    RowIds(combination, ids);
    return ids;
}

void Combinations::RowIds(size_t combination, std::vector<ObjectId>& ids) const {
    ids.resize(m_members.size());
    for (size_t member = 0; member < m_members.size(); ++member)
        ids[member] = RowOf(combination, member).oid;
}

CursorPtr Combinations::Search(const Layer& layer, const Member& member, std::span<const Condition> conditions,
                               const std::vector<bool>& wanted, const IdSet* ids) const {
    const Fields& fields = layer.table->GetFields();
    QueryFilter filter = layer.Filter();
    if (ids)
        filter.And(*ids);
    filter.subFields.emplace();
    filter.withShapes = false;
    for (int field = 0; field < fields.Count(); ++field) {
        if (wanted[member.firstField + field]) {
            filter.subFields->push_back(field);
            filter.withShapes |= fields[field].type == FieldType::Geometry;
        }
    }
    // What the member's own store can run of the clause spares reading the rows that fail it; every condition is
    // still decided here, on the fields as the clause reads them.
    const size_t self = m_owners[member.firstField];
    for (const Condition& condition : conditions) {
        const std::vector<int>& used = condition.clause.FieldsUsed();
        const bool ownAlone =
            !used.empty() && std::ranges::all_of(used, [&](int field) { return m_owners[field] == self; });
        // `CheckWhereClause` gives a message when the text cannot be read with the member's own
        // fields and name, and nothing when it can. A term without fields, such as `1 = 0`, is not
        // handed down.
        if (ownAlone && !layer.table->IsJoin() &&
            !CheckWhereClause(condition.text, fields, QualifiedName(*layer.table)))
            filter.And(condition.text);
    }
    return layer.table->Search(filter);
}

// Copies the row's id to the position of the id field, where keys and clauses read it as a value,
// so it has to run before a key is taken from the row. With the id field at position 4, a row of 3
// values grows to 5.
void Combinations::Hold(Row& row, const Layer& layer, const Member& member, const std::vector<bool>& wanted) {
    const Fields& fields = layer.table->GetFields();
    const std::optional<int> idField = fields.Find(FieldType::Oid);
    if (idField && wanted[member.firstField + *idField]) {
        row.values.resize(std::max(row.values.size(), static_cast<size_t>(*idField) + 1));
        row[*idField] = Variant(row.oid);
    }
}

/// A row that is kept holds no room for the fields after the last that is wanted.
void Combinations::Keep(Row& row, const Member& member, const std::vector<bool>& wanted) {
    // With 6 fields of which 0 and 2 are wanted, the row is cut to 3 values. Cutting at the end
    // alone leaves the other positions as they were, which `Value` counts on.
    size_t end = row.values.size();
    while (end > 0 && !wanted[member.firstField + end - 1])
        --end;
    row.values.resize(end);
    row.values.shrink_to_fit();
}

bool Combinations::TiedWithout(size_t left, std::span<const Condition> conditions) const {
    // Each member points to another of its group, and the one that points to itself is the group's
    // root.
    std::vector<size_t> group(m_members.size());
    std::iota(group.begin(), group.end(), 0);
    const auto root = [&](size_t member) {
        while (group[member] != member)
            member = group[member];
        return member;
    };
    for (const Condition& condition : conditions) {
        if (!condition.isEquality)
            continue;
        const size_t a = m_owners[condition.clause.FieldsUsed()[0]], b = m_owners[condition.clause.FieldsUsed()[1]];
        // If `a.x = b.x` and `a.y = c.y` are the equalities, leaving out a keeps b and c in two
        // groups, and the answer is false. A further `b.z = c.z` merges them and makes it true.
        if (a != left && b != left)
            group[root(a)] = root(b);
    }
    size_t groups = 0;
    for (size_t member = 0; member < m_members.size(); ++member)
        groups += member != left && root(member) == member;
    // No group is left when `left` is the sole member, and one when there are two members, so in
    // both cases the first layer can be read last.
    return groups <= 1;
}

// Asked about a member that is still to be joined. Were it marked already, an equality between two
// of its own fields would count as a tie, so `KeysOf` has to run before `isJoined` is set.
bool Combinations::Ties(const Condition& condition, size_t member) const {
    if (!condition.isEquality)
        return false;
    const size_t a = m_owners[condition.clause.FieldsUsed()[0]], b = m_owners[condition.clause.FieldsUsed()[1]];
    return (a == member && m_members[b].isJoined) || (b == member && m_members[a].isJoined);
}

// Prefers a member that an equality ties to the joined ones, since its rows are found by key; one
// without a tie is paired with each combination so far. At the start nothing is joined, so the
// first one left is taken.
size_t Combinations::NextMember(std::span<const Condition> conditions, size_t last) const {
    const auto left = [&](size_t member) { return !m_members[member].isJoined && member != last; };
    for (size_t member = 0; member < m_members.size(); ++member) {
        if (left(member) &&
            std::ranges::any_of(conditions, [&](const Condition& condition) { return Ties(condition, member); }))
            return member;
    }
    for (size_t member = 0; member < m_members.size(); ++member) {
        if (left(member))
            return member;
    }
    return last;
}

// Conditions that passed at an earlier join are returned again, as are those without fields, for
// which `all_of` is true.
std::vector<const Combinations::Condition*> Combinations::Decidable(std::span<const Condition> conditions) const {
    std::vector<const Condition*> decidable;
    for (const Condition& condition : conditions) {
        const std::vector<int>& used = condition.clause.FieldsUsed();
        if (std::ranges::all_of(used, [&](int field) { return m_members[m_owners[field]].isJoined; }))
            decidable.push_back(&condition);
    }
    return decidable;
}

/// Rows are matched by their values in all the fields that tie them; without such fields, all have the same key. The
/// rows of a member that is `streamed` meet the combinations so far, looked up by their key, and are kept only where
/// they take part; those of any other are held, and looked up by theirs.
void Combinations::KeysOf(size_t member, std::span<const Condition> conditions, std::vector<int>& ownKey,
                          std::vector<int>& otherKey) const {
    // A tying equality adds one field to each list, so both have the same length, and equal
    // positions belong to the same equality. When lines are joined to roads by `roads.id =
    // lines.road`, `road` goes to `ownKey` and `id` to `otherKey`.
    for (const Condition& condition : conditions) {
        for (int field : condition.clause.FieldsUsed()) {
            if (Ties(condition, member))
                (m_owners[field] == member ? ownKey : otherKey).push_back(field);
        }
    }
}

void Combinations::StartStream(size_t member, std::span<const Condition> conditions, CursorPtr rows, const Layer& layer,
                               const std::vector<bool>& wanted) {
    auto stream = std::make_unique<Stream>();
    std::vector<int> otherKey;
    KeysOf(member, conditions, stream->ownKey, otherKey);
    stream->key.resize(otherKey.size());
    // Taken before the slot for the current combination is added below, after which `Count()` is
    // one more.
    stream->earlier = Count();
    for (uint32_t combination = 0; combination < stream->earlier; ++combination) {
        std::ranges::transform(otherKey, stream->key.begin(), [&](int field) { return Value(combination, field); });
        // An equality with a null is not true, so such a combination can find no partner. Without
        // ties the key is empty, `none_of` holds, and the combinations share one entry.
        if (std::ranges::none_of(stream->key, &Variant::IsNull))
            stream->byKey[stream->key].push_back(combination);
    }
    // Set once the keys are taken, but before `Decidable` looks, or the conditions on this
    // member's fields would go untested.
    m_members[member].isJoined = true;
    m_members[member].rows.resize(1);
    stream->decidable = Decidable(conditions);
    stream->scratch.values.resize(m_owners.size());
    stream->member = member;
    stream->rows = std::move(rows);
    stream->layer = &layer;
    stream->wanted = wanted;
    m_choices.resize(m_choices.size() + m_members.size());
    m_stream = std::move(stream);
}

// Goes on where the last call stopped: first through the combinations left for the row at hand,
// then to further rows until something passes. It needs `m_stream`, whose presence `IsStreamed`
// tells.
bool Combinations::Advance() {
    Stream& stream = *m_stream;
    const size_t width = m_members.size();
    Member& added = m_members[stream.member];
    Row& row = added.rows.front();
    for (;;) {
        while (stream.matches && stream.nextMatch < stream.matches->size()) {
            stream.joined = (*stream.matches)[stream.nextMatch++];
            // The slot takes the others' positions from the earlier combination, and 0 for the one
            // row that is read over and over. With 2 members, 3 earlier combinations and `joined`
            // at 1, entry 7 is copied from entry 3.
            for (size_t i = 0; i < width; ++i)
                m_choices[stream.earlier * width + i] = i == stream.member ? 0 : m_choices[stream.joined * width + i];
            if (Passes(stream.earlier, stream.decidable, stream.scratch))
                return true;
        }
        stream.matches = nullptr;
        // With no combination of the others, the first is not read at all.
        if (stream.ended || stream.earlier == 0 || !stream.rows->Next(row)) {
            stream.ended = true;
            return false;
        }
        Hold(row, *stream.layer, added, stream.wanted);
        std::ranges::transform(stream.ownKey, stream.key.begin(),
                               [&](int field) { return row[field - added.firstField]; });
        if (std::ranges::any_of(stream.key, &Variant::IsNull))
            continue;
        if (const auto found = stream.byKey.find(stream.key); found != stream.byKey.end()) {
            stream.matches = &found->second;
            stream.nextMatch = 0;
        }
    }
}

size_t Combinations::Current() const {
    return m_stream->earlier;
}

Combinations::Origin Combinations::CurrentOrigin() const {
    return {.rowId = m_members[m_stream->member].rows.front().oid, .earlier = m_stream->joined};
}

CursorPtr Combinations::RowsOfFirst(const IdSet& ids) const {
    const Stream& stream = *m_stream;
    return Search(*stream.layer, m_members[stream.member], m_conditions, stream.wanted, &ids);
}

// Does without the lookup by key, as the equalities are among the conditions that `Passes` tests.
// It overwrites the row that `Advance` works on, so it is not to be called while combinations of
// that row are still to be tried.
bool Combinations::Revisit(Row row, uint32_t earlier) {
    Stream& stream = *m_stream;
    Member& first = m_members[stream.member];
    // Checked before anything is overwritten, so a number out of range leaves the current
    // combination as it was.
    if (earlier >= stream.earlier)
        return false;
    Hold(row, *stream.layer, first, stream.wanted);
    first.rows.front() = std::move(row);
    const size_t width = m_members.size();
    for (size_t i = 0; i < width; ++i)
        m_choices[stream.earlier * width + i] = i == stream.member ? 0 : m_choices[earlier * width + i];
    stream.joined = earlier;
    return Passes(stream.earlier, stream.decidable, stream.scratch);
}

// Extends the earlier combinations by one member. One side is indexed by key and the other runs
// past it: the earlier combinations are indexed when the member is streamed, its own rows
// otherwise.
void Combinations::Join(size_t member, std::span<const Condition> conditions, Cursor& rows, bool streamed,
                        const Layer& layer, const std::vector<bool>& wanted) {
    std::vector<int> ownKey, otherKey;
    KeysOf(member, conditions, ownKey, otherKey);
    Member& added = m_members[member];
    // Both lambdas below fill this one key and return whether it can match, so it has to be used
    // before either is called again.
    std::vector<Variant> key(ownKey.size());
    const auto ownKeyOf = [&](const Row& row) {
        std::ranges::transform(ownKey, key.begin(), [&](int field) { return row[field - added.firstField]; });
        return std::ranges::none_of(key, &Variant::IsNull);
    };
    const auto otherKeyOf = [&](size_t combination) {
        std::ranges::transform(otherKey, key.begin(), [&](int field) { return Value(combination, field); });
        return std::ranges::none_of(key, &Variant::IsNull);
    };
    const size_t width = m_members.size(), earlier = Count();
    std::unordered_map<std::vector<Variant>, std::vector<uint32_t>, VariantHash> byKey;
    if (streamed) {
        for (uint32_t combination = 0; combination < earlier; ++combination) {
            if (otherKeyOf(combination))
                byKey[key].push_back(combination);
        }
    } else {
        for (Row row; rows.Next(row);) {
            Hold(row, layer, added, wanted);
            // The position noted is the one that `push_back` gives the row afterwards. A row with
            // a null in its key is held but not indexed, so no combination finds it.
            if (ownKeyOf(row))
                byKey[key].push_back(static_cast<uint32_t>(added.rows.size()));
            Keep(row, added, wanted);
            added.rows.push_back(std::move(row));
        }
    }

    added.isJoined = true;
    const std::vector<const Condition*> decidable = Decidable(conditions);
    Row scratch{.values = std::vector<Variant>(m_owners.size())};
    // Adds the combination of an earlier one with a row of the member, where it passes.
    const auto combine = [&](size_t combination, uint32_t row) {
        // The combination is appended before it is tested, as `Passes` reads it through
        // `m_choices`, and is taken off again if it fails.
        for (size_t i = 0; i < width; ++i)
            m_choices.push_back(i == member ? row : m_choices[combination * width + i]);
        const bool passes = Passes(Count() - 1, decidable, scratch);
        if (!passes)
            m_choices.resize(m_choices.size() - width);
        return passes;
    };
    if (streamed) {
        for (Row row; rows.Next(row);) {
            Hold(row, layer, added, wanted);
            const auto matches = ownKeyOf(row) ? byKey.find(key) : byKey.end();
            if (matches == byKey.end())
                continue;
            const auto at = static_cast<uint32_t>(added.rows.size());
            // The row has to be among the member's rows before `combine` runs, since `Passes`
            // reads it from there. One that takes no part is moved out again below.
            added.rows.push_back(std::move(row));
            bool takesPart = false;
            for (uint32_t combination : matches->second)
                takesPart |= combine(combination, at);
            if (takesPart) {
                Keep(added.rows.back(), added, wanted);
            } else {
                row = std::move(added.rows.back());
                added.rows.pop_back();
            }
        }
    } else {
        for (size_t combination = 0; combination < earlier; ++combination) {
            if (const auto matches = otherKeyOf(combination) ? byKey.find(key) : byKey.end(); matches != byKey.end()) {
                for (uint32_t row : matches->second)
                    combine(combination, row);
            }
        }
    }
    // The earlier combinations were needed as sources until here. With 4 of them and 3 members,
    // the first 12 entries go and the new combinations move to the front.
    m_choices.erase(m_choices.begin(), m_choices.begin() + earlier * width);
}

// Fills `scratch` with just the fields that a condition reads, at their positions among all the
// layers, which is how the clauses were parsed. Values left there by other conditions are not
// read.
bool Combinations::Passes(size_t combination, std::span<const Condition* const> conditions, Row& scratch) const {
    return std::ranges::all_of(conditions, [&](const Condition* condition) {
        for (int field : condition->clause.FieldsUsed()) {
            scratch[field] = Value(combination, field);
            if (m_fields[field].type == FieldType::Geometry)
                scratch.shape = Shape(combination, field);
        }
        return condition->clause.Matches(scratch);
    });
}

}  // namespace kessaline::sql
