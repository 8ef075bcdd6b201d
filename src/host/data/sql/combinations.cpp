#include "host/data/sql/combinations.h"

#include <unordered_map>

#include "host/data/key_field.h"
#include "host/data/sql/tokens.h"
#include "host/data/where_clause.h"

namespace kessaline::sql {
namespace {

using Tokens = std::span<const SqlToken>;

/// Cuts a valid clause into the terms that it joins by AND, at any depth of parentheses.
void SplitAtAnds(Tokens tokens, std::vector<Tokens>& terms) {
    std::vector<size_t> cuts;
    int depth = 0;
    bool inBetween = false, isEnclosed = TokenIs(tokens, 0, "(");
    for (size_t i = 0; i < tokens.size(); ++i) {
        depth += TokenIs(tokens, i, "(") - TokenIs(tokens, i, ")");
        if (depth > 0)
            continue;
        isEnclosed &= i + 1 == tokens.size();
        if (TokenIs(tokens, i, "OR"))
            return terms.push_back(tokens);
        inBetween |= TokenIs(tokens, i, "BETWEEN");
        if (TokenIs(tokens, i, "AND") && !std::exchange(inBetween, false))
            cuts.push_back(i);
    }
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

bool AreHashedAlike(FieldType a, FieldType b) {
    return a == b || (IsNumericType(a) && IsNumericType(b));
}

}  // namespace

struct Combinations::Condition {
    WhereClause clause;
    /// Whether it only says that two fields are equal.
    bool isEquality = false;
};

Combinations::Combinations(std::span<const Layer> members, const Fields& fields, StringView whereClause,
                           std::vector<bool> wanted)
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
    std::vector<Condition> conditions;
    for (Tokens term : terms) {
        WhereClause clause(whereClause.substr(term.front().begin, term.back().end - term.front().begin), valued);
        const std::vector<int> used = clause.FieldsUsed();
        for (int field : used)
            wanted[field] = true;
        conditions.push_back({std::move(clause), term.size() == 3 && TokenIs(term, 1, "=") && used.size() == 2 &&
                                                     AreHashedAlike(valued[used[0]].type, valued[used[1]].type)});
    }

    for (size_t member = 0; member < members.size(); ++member) {
        m_members[member].firstField = static_cast<int>(m_owners.size());
        m_owners.resize(m_owners.size() + members[member].table->GetFields().size(), member);
        Load(members[member], m_members[member], wanted);
    }
    for (size_t joined = 0; joined < members.size(); ++joined)
        Join(NextMember(conditions), conditions);
}

const Variant& Combinations::Value(size_t combination, int field) const {
    return RowOf(combination, m_owners[field])[field - m_members[m_owners[field]].firstField];
}

std::vector<ObjectId> Combinations::RowIds(size_t combination) const {
    std::vector<ObjectId> ids;
    for (size_t member = 0; member < m_members.size(); ++member)
        ids.push_back(RowOf(combination, member).oid);
    return ids;
}

void Combinations::Load(const Layer& layer, Member& member, const std::vector<bool>& wanted) {
    const Fields& fields = layer.table->GetFields();
    QueryFilter filter = layer.Filter();
    filter.subFields.emplace();
    filter.withShapes = false;
    for (int field = 0; field < fields.Count(); ++field) {
        if (wanted[member.firstField + field]) {
            filter.subFields->push_back(field);
            filter.withShapes |= fields[field].type == FieldType::Geometry;
        }
    }
    const std::optional<int> idField = fields.Find(FieldType::Oid);
    const bool holdsIds = idField && wanted[member.firstField + *idField];
    const CursorPtr rows = layer.table->Search(filter);
    for (Row row; rows->Next(row);) {
        if (holdsIds) {
            row.values.resize(std::max(row.values.size(), static_cast<size_t>(*idField) + 1));
            row[*idField] = Variant(row.oid);
        }
        member.rows.push_back(row);
    }
}

bool Combinations::Ties(const Condition& condition, size_t member) const {
    if (!condition.isEquality)
        return false;
    const size_t a = m_owners[condition.clause.FieldsUsed()[0]], b = m_owners[condition.clause.FieldsUsed()[1]];
    return (a == member && m_members[b].isJoined) || (b == member && m_members[a].isJoined);
}

size_t Combinations::NextMember(std::span<const Condition> conditions) const {
    for (size_t member = 0; member < m_members.size(); ++member) {
        if (!m_members[member].isJoined &&
            std::ranges::any_of(conditions, [&](const Condition& condition) { return Ties(condition, member); }))
            return member;
    }
    return std::ranges::find(m_members, false, &Member::isJoined) - m_members.begin();
}

void Combinations::Join(size_t member, std::span<const Condition> conditions) {
    // Rows are looked up by their values in all the fields that tie them; without such fields, all have the same key.
    std::vector<int> ownKey, otherKey;
    for (const Condition& condition : conditions) {
        for (int field : condition.clause.FieldsUsed()) {
            if (Ties(condition, member))
                (m_owners[field] == member ? ownKey : otherKey).push_back(field);
        }
    }
    Member& added = m_members[member];
    std::unordered_map<std::vector<Variant>, std::vector<uint32_t>, VariantHash> rowsByKey;
    std::vector<Variant> key(ownKey.size());
    for (uint32_t row = 0; row < added.rows.size(); ++row) {
        std::ranges::transform(ownKey, key.begin(),
                               [&](int field) { return added.rows[row][field - added.firstField]; });
        if (std::ranges::none_of(key, &Variant::IsNull))
            rowsByKey[key].push_back(row);
    }

    added.isJoined = true;
    std::vector<const Condition*> decidable;
    for (const Condition& condition : conditions) {
        const std::vector<int>& used = condition.clause.FieldsUsed();
        if (std::ranges::all_of(used, [&](int field) { return m_members[m_owners[field]].isJoined; }))
            decidable.push_back(&condition);
    }

    const size_t width = m_members.size(), earlier = Count();
    Row scratch{.values = std::vector<Variant>(m_owners.size())};
    for (size_t combination = 0; combination < earlier; ++combination) {
        std::ranges::transform(otherKey, key.begin(), [&](int field) { return Value(combination, field); });
        const auto matches = rowsByKey.find(key);
        if (matches == rowsByKey.end())
            continue;
        for (uint32_t row : matches->second) {
            for (size_t i = 0; i < width; ++i)
                m_choices.push_back(i == member ? row : m_choices[combination * width + i]);
            if (!Passes(Count() - 1, decidable, scratch))
                m_choices.resize(m_choices.size() - width);
        }
    }
    m_choices.erase(m_choices.begin(), m_choices.begin() + earlier * width);
}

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
