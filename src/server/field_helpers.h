#pragma once

#include "host/data/edit_session.h"
#include "host/data/table_writer.h"
#include "host/framework/output_schema.h"

/// Fields and ids, as the tools that prepare or read an output need them.
namespace kessaline {

/// The id of the input feature that an output feature came from.
inline const Field c_origFid{.name = "ORIG_FID", .type = FieldType::Integer};

/// Whether a table's field names are cut to 10 characters, and whether its own name carries its owner's.
bool IsShortNameWorkspace(const Table& table);
bool IsQualifiedNameWorkspace(const Table& table);

/// The "FID_" field of `output` that refers back to `input`, under its full or a shortened name.
std::optional<int> FindInputFidField(const Table& input, const Table& output);
/// The only "FID_" field; of several, the one that is `expected` cut short.
std::optional<int> FindFidFieldByPrefix(bool shortNames, const Fields& fields, StringView expected);
/// The first field whose name has the same first `characters` as `name`.
std::optional<int> FindFieldByTruncatedName(size_t characters, const Fields& fields, StringView name);

/// A field of an input as a new table gets it, under the name that the input shows it by.
Field OutputFieldFor(const TableSource& input, int field, const Environment& environment);

/// Adds a field in the place of any that has its name, and returns its position.
int ReplaceField(AutoEditSession& edit, FieldType type, StringView name);
/// `name`, or it followed by the first number from 1 to 9999 that no field has.
String MakeUniqueFieldName(const Fields& fields, StringView name);
/// `name` as the table's format would have it.
String GetCorrectedFieldName(const Table& table, StringView name);

/// Writes 1 into the flag field of the features whose id field holds one of `ids` (or of all, without a set), and 0
/// into that of the others. Returns how many got 1.
int64_t FlagFeaturesInIdSet(AutoEditSession& edit, int idField, int flagField, const IdSet* ids);
/// 0 when the filter admits no row.
ObjectId GetMaxObjectId(const Table& table, const QueryFilter& filter = {});

/// Writes which input features each output feature came from, into a table with "OUTPUT_FID" and "INPUT_FID".
class FidMapTable {
public:
    /// Throws when one of the two fields is missing.
    explicit FidMapTable(TableWriter& table);

    void AddPairs(ObjectId output, const IdSet& inputs);

private:
    TableWriter& m_table;
    int m_outputFidIndex, m_inputFidIndex;
};

/// The names in a list of fields, each once and in their order.
StringArray DistinctFieldNames(const StringArray& names);

}  // namespace kessaline
