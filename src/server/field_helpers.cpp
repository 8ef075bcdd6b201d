/*
 * Finds, adds and fills the fields and ids that tools need in their tables. The search for a
 * "FID_" field goes from strict to loose: FindInputFidField tries the full name, then
 * FindFidFieldByPrefix takes a lone candidate or compares shortened names through
 * FindFieldByTruncatedName. Changes to fields and values go through the caller's AutoEditSession,
 * while FidMapTable inserts its rows through a TableWriter.
 */
#include "server/field_helpers.h"

#include "host/data/field_checker.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

constexpr StringView c_fidPrefix = "FID_";

int RequireField(const TableWriter& table, StringView name) {
    if (const auto position = table.Schema().fields.Find(name))
        return *position;
    throw Error(msg::FieldNotFound(name, table.Path()));
}

}  // namespace

bool IsShortNameWorkspace(const Table& table) {
    return table.Format() == DataFormat::Shp;
}

bool IsQualifiedNameWorkspace(const Table& table) {
    return NamingRulesOf(table.Format()).schemaInTableNames;
}

std::optional<int> FindInputFidField(const Table& input, const Table& output) {
    String name = input.Name();
    // Drops the owner, so that owner.roads is looked for as FID_roads. A name that begins with the
    // dot is left whole.
    if (const size_t dot = name.find('.'); IsQualifiedNameWorkspace(input) && dot != String::npos && dot > 0)
        name.erase(0, dot + 1);
    const String expected = String(c_fidPrefix) + name;
    if (const auto position = output.GetFields().Find(expected))
        return position;
    return FindFidFieldByPrefix(IsShortNameWorkspace(output), output.GetFields(), expected);
}

std::optional<int> FindFidFieldByPrefix(bool shortNames, const Fields& fields, StringView expected) {
    std::vector<int> prefixed;
    for (int position = 0; position < fields.Count(); ++position) {
        if (StartsWithNoCase(fields[position].name, c_fidPrefix))
            prefixed.push_back(position);
    }
    // A lone candidate is taken whatever follows its prefix, even if it differs from `expected`.
    if (prefixed.size() == 1)
        return prefixed.front();
    if (shortNames)
        return FindFieldByTruncatedName(10, fields, expected);

    const size_t length = CharacterCount(expected);
    // Longer beginnings are tried first, so the closest match wins: a name of 30 characters is
    // compared at 28, then 27, down to 15. The test for more than 25 also keeps `length - 2`,
    // which wraps around for very short names, from being used.
    for (size_t characters = length - 2; length > 25 && characters >= 15; --characters) {
        if (const auto position = FindFieldByTruncatedName(characters, fields, expected))
            return position;
    }
    return std::nullopt;
}

std::optional<int> FindFieldByTruncatedName(size_t characters, const Fields& fields, StringView name) {
    // Zero characters would make every name match, so they find nothing. With 10, FID_parcels_2020
    // finds FID_parcel.
    for (int position = 0; characters > 0 && position < fields.Count(); ++position) {
        if (EqualsNoCase(Left(fields[position].name, characters), Left(name, characters)))
            return position;
    }
    return std::nullopt;
}

Field OutputFieldFor(const TableSource& input, int field, const Environment& environment) {
    const String shownName = input.fieldInfo.Of(input.GetFields()[field].name).newName;
    // Planning an output with this one field listed gives it the same treatment as a field of a
    // whole output.
    const OutputSpec spec{.like = {input}, .attributes = AttributeMode::Listed, .listedFields = {shownName}};
    return PlanOutput(spec, {}, false, environment).schema.fields.front();
}

int ReplaceField(AutoEditSession& edit, FieldType type, StringView name) {
    if (name.empty())
        throw Error("A field needs a name.", E_INVALIDARG);
    const Fields& fields = edit.GetTable().GetFields();
    // An object id field of that name is not deleted.
    if (const auto position = fields.Find(name); position && fields[*position].type != FieldType::Oid)
        edit.DeleteField(*position);
    return edit.AddField({.name = String(name), .type = type});
}

String MakeUniqueFieldName(const Fields& fields, StringView name) {
    // Counter 0 stands for the bare name, so Area is tried before Area1. An empty name is never a
    // candidate itself and starts at "1".
    for (int counter = 0; counter <= 9999; ++counter) {
        String candidate = counter == 0 ? String(name) : Format("{}{}", name, counter);
        if (!candidate.empty() && !fields.Contains(candidate))
            return candidate;
    }
    throw Error(Format("No free field name can be made from {}.", name));
}

String GetCorrectedFieldName(const Table& table, StringView name) {
    return FieldChecker(table.Format()).ValidFieldName(name);
}

int64_t FlagFeaturesInIdSet(AutoEditSession& edit, int idField, int flagField, const IdSet* ids) {
    int64_t flagged = 0;
    const CursorPtr cursor = edit.GetTable().Search({.subFields = std::vector{idField}, .withShapes = false});
    for (Row row; cursor->Next(row);) {
        const auto id = row[idField].ToInteger();
        // A null id is flagged only when there is no set.
        const bool flag = !ids || (id && ids->Contains(*id));
        edit.SetValue(row.oid, flagField, flag);
        flagged += flag;
    }
    return flagged;
}

ObjectId GetMaxObjectId(const Table& table, const QueryFilter& filter) {
    const IdSet ids = table.SelectIds(filter);
    // Relies on the set running in ascending order.
    return ids.empty() ? 0 : *std::prev(ids.end());
}

FidMapTable::FidMapTable(TableWriter& table)
    : m_table(table),
      m_outputFidIndex(RequireField(table, "OUTPUT_FID")),
      m_inputFidIndex(RequireField(table, "INPUT_FID")) {}

void FidMapTable::AddPairs(ObjectId output, const IdSet& inputs) {
    // One row serves all pairs, with only the input id changing; no inputs write no row.
    Row row = m_table.NewRow();
    row[m_outputFidIndex] = output;
    for (ObjectId input : inputs) {
        row[m_inputFidIndex] = input;
        m_table.Insert(row);
    }
}

StringArray DistinctFieldNames(const StringArray& names) {
    StringArray distinct;
    for (const String& name : names) {
        // Empty names are dropped, and of names that differ only in case the first spelling stays.
        if (!name.empty() && !FindNoCase(distinct, name))
            distinct.push_back(name);
    }
    return distinct;
}

}  // namespace kessaline
