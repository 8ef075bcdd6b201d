/*
 * Writes row and structure changes of one GeoPackage table to SQLite. Single-row edits run through
 * RowStatements, which keeps prepared statements for the current definition, while UpdateEach and
 * DeleteEach hand a whole set of rows to one statement that calls back into C++ functions.
 * Structure changes go through Restructure, which saves the changed definition, reads it back and
 * replaces the row statements. The edits gather ids and extents of changed shapes, which CatchUp
 * applies. Finish has to come before Commit, because it brings the index and extent up to date and
 * puts the triggers back; without Commit, the destructor restores the table's definition.
 */
#include "host/data/gpkg/gpkg_editor.h"

#include "host/data/files/file_stage.h"
#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/coordinate_systems.h"
#include "host/data/gpkg/row_binder.h"
#include "host/data/gpkg/rtree.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/joined_commits.h"
#include "host/data/lock_waits.h"
#include "host/data/where_clause.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

// `call` is a template whose braces receive the quoted column, so "kessaline_as_multi({})" becomes
// SET shape = kessaline_as_multi(shape) in the statement. Rows without a shape are left out, and
// the function is not called for them.
void RewriteShapes(Database& database, const TableDefinition& table, StringView call) {
    const String shape = QuoteIdentifier(table.shapeColumn);
    database.Execute(
        Format("UPDATE {} SET {} = {} WHERE {} NOT NULL", table.source, shape, Format(call, shape), shape));
}

/// Writes a column's values out. Rows that are older than a column do not store it, but show its default.
void StoreValues(Database& database, const TableDefinition& table, const String& column) {
    // Assigning a column to itself looks idle, but it makes SQLite write the row with the value
    // that it shows now. This has to happen before the default changes, or older rows would show
    // the new default instead.
    database.Execute(Format("UPDATE {0} SET {1} = {1}", table.source, QuoteIdentifier(column)));
}

void AddColumn(Database& database, const TableDefinition& table, const Field& field) {
    // SQLite adds a column that forbids null only with a default, which is taken away again if it is not wanted.
    Field filled = field;
    filled.defaultValue = field.type == FieldType::GlobalId ? "" : field.EmptyValue();
    database.Execute(Format("ALTER TABLE {} ADD COLUMN {} {}{}", table.source, QuoteIdentifier(field.name),
                            DeclaredType(field), ColumnConstraints(filled)));
    // Where the temporary default is also the wanted one, the column is finished. Otherwise the
    // values are stored first and the column is declared again second, since older rows would lose
    // their value together with the default.
    if (filled.defaultValue == field.defaultValue)
        return;
    StoreValues(database, table, field.name);
    RedeclareColumn(database, table.name, field.name, DeclaredType(field), ColumnConstraints(field));
}

// The redeclaration and the storing of values work under the old name, so the renaming comes after
// them. A change of name alone skips the redeclaration.
void AlterColumn(Database& database, const TableDefinition& table, const Field& from, const Field& to) {
    const bool constrained = ColumnConstraints(from) != ColumnConstraints(to);
    if (constrained || DeclaredType(from) != DeclaredType(to)) {
        if (from.defaultValue != to.defaultValue)
            StoreValues(database, table, from.name);
        // The type as the file spells it is used again when the field's type stays the same, so
        // that a change of constraints alone does not replace another spelling of that type.
        const String kept =
            database.Value("SELECT type FROM pragma_table_xinfo(?) WHERE name = ?", {table.name, from.name}).ToText();
        RedeclareColumn(database, table.name, from.name,
                        DeclaredType(from) == DeclaredType(to) ? kept : DeclaredType(to),
                        constrained ? std::optional(ColumnConstraints(to)) : std::nullopt);
    }
    if (from.name != to.name) {
        database.Execute(Format("ALTER TABLE {} RENAME COLUMN {} TO {}", table.source, QuoteIdentifier(from.name),
                                QuoteIdentifier(to.name)));
    }
    NoteColumnAltered(database, table.name, from.name, to.name);
}

// Changes `table` in place, so that Restructure saves the wider type along with the altered
// column. Whether the column already held multi shapes has to be asked before its type is
// overwritten; only if it did not are the stored shapes rewritten.
void WidenShapeColumn(Database& database, TableDefinition& table, WkbType type) {
    const bool wasMulti = table.shapeColumnType == WkbTypeOf(table.schema.geometry.type, false);
    table.shapeColumnType = type;
    RedeclareColumn(database, table.name, table.shapeColumn, WkbTypeName(type));
    database.Execute("UPDATE gpkg_geometry_columns SET geometry_type_name = ? WHERE table_name = ? COLLATE NOCASE",
                     {WkbTypeName(type), table.name});
    DeclareShapeType(database, table, type);
    if (!wasMulti)
        RewriteShapes(database, table, "kessaline_as_multi({})");
}

// Positions in m_asked and m_ignored, and in the list of phrases in PostIgnoredWrites, which has
// to keep the same order.
constexpr int c_inserts = 0, c_updates = 1, c_deletes = 2;

}  // namespace

/// The statements that change rows while the table has one definition.
class GpkgEditor::RowStatements {
public:
    // Holds its own copy of the definition, so the SQL, the field numbers and the bound values
    // agree with each other whatever happens to the table's definition. After a change of
    // structure a new object takes its place. m_inserted is computed from m_table, which therefore
    // has to be declared before it.
    RowStatements(Database& database, TableDefinition table)
        : m_database(database), m_table(std::move(table)), m_inserted(InsertedFields(m_table)) {}

    // The statement is prepared at the first row and reused for the following ones. Three inserted
    // fields give VALUES (?, ?, ?), with the parameters in the order of m_inserted.
    void Insert(const Row& row) {
        if (!m_insert) {
            m_insert.emplace(m_database, Format("{} VALUES ({})", InsertHead(m_table, m_inserted, "ABORT"),
                                                Join(StringArray(m_inserted.size(), "?"), ", ")));
        }
        m_binder.Bind(*m_insert, 1, m_table, row, m_inserted);
        m_insert->Run();
    }

    // Statements are kept by the exact list of fields, order included, so {1, 3} and {3, 1} have
    // one each. A caller that writes the same fields row after row prepares its statement once.
    void Update(const Row& row, const std::vector<int>& fields) {
        auto known = m_updates.find(fields);
        if (known == m_updates.end())
            known = m_updates.try_emplace(fields, m_database, UpdateSql(fields)).first;
        Statement& update = known->second;
        // The id is the last parameter, after one for each field: with fields {1, 3} the values
        // are parameters 1 and 2, and the id is parameter 3.
        update.BindInteger(static_cast<int>(fields.size()) + 1, row.oid);
        m_binder.Bind(update, 1, m_table, row, fields);
        update.Run();
    }

    void Delete(ObjectId oid) {
        if (!m_delete)
            m_delete.emplace(m_database, Format("DELETE FROM {} WHERE {} = ?", m_table.source, m_table.id));
        m_delete->BindInteger(1, oid);
        m_delete->Run();
    }

private:
    String UpdateSql(std::span<const int> fields) const {
        StringArray assignments;
        for (int field : fields)
            assignments.push_back(QuoteIdentifier(m_table.schema.fields[field].name) + " = ?");
        // OR ABORT takes precedence over a conflict clause in the table's own declaration. A
        // conflict thus fails the statement rather than, for example, replacing another row.
        return Format("UPDATE OR ABORT {} SET {} WHERE {} = ?", m_table.source, Join(assignments, ", "), m_table.id);
    }

    Database& m_database;
    const TableDefinition m_table;
    const std::vector<int> m_inserted;
    RowBinder m_binder;
    std::optional<Statement> m_insert, m_delete;
    std::map<std::vector<int>, Statement> m_updates;
};

// The share of the transaction is taken in the initializers, so the body already works on the
// locked file. The definition known until then is kept just long enough to compare its fields with
// those that Load finds.
GpkgEditor::GpkgEditor(GpkgTable& table)
    : m_table(table),
      m_database(table.Connection()),
      m_share(table.m_workspace->Transaction()),
      m_definitionBefore(table.m_definition) {
    // Before anything changes.
    if (MayJoinOthers::Active())
        table.m_workspace->RecordChanges();
    // Only now that the file is locked is it certain what the table looks like.
    table.Load(m_definitionBefore.EntryName());
    // Callers name fields by their position. If the fields differ from those the table had before
    // the lock, such a position could mean another column.
    if (table.GetFields() != m_definitionBefore.schema.fields)
        RefuseChangedFields(table.Path());
    m_definitionBefore = table.m_definition;
    m_rows = std::make_shared<RowStatements>(m_database, table.m_definition);
    if (table.m_definition.hasSpatialIndex) {
        // The texts have to be read before the triggers are dropped, since Finish runs them to
        // create the triggers again.
        m_triggers = SpatialIndexTriggers(m_database, table.m_definition);
        m_share.Restructure(
            [table = table.m_definition](Database& database) { DropSpatialIndexTriggers(database, table); });
    }
    // Done last, so that a constructor that throws leaves no pointer to an editor that was never
    // completed; its destructor, which clears the pointer, would not run.
    table.m_editor = this;
}

// The definition that returns is the one loaded under the lock, not the one from before the
// session. m_share is a member and so is destroyed only after this body.
GpkgEditor::~GpkgEditor() {
    m_table.m_editor = nullptr;
    if (!m_committed)
        m_table.m_definition = m_definitionBefore;
}

void GpkgEditor::CountDroppedTimes(const Row& row, std::span<const int> fields, DroppedTimes& times,
                                   int64_t rows) const {
    for (int field : fields) {
        // A row may carry fewer values than the table has fields; positions past its end have
        // nothing to count.
        if (field < std::ssize(row.values))
            CountDroppedTime(field, row[field], times, rows);
    }
}

void GpkgEditor::CountDroppedTime(int field, const Variant& value, DroppedTimes& times, int64_t rows) const {
    const TableDefinition& table = m_table.m_definition;
    if (table.columns[field].dateOnly)
        times.Count(field, value, rows);
    else if (table.schema.fields[field].type == FieldType::Date)
        times.CountMicroseconds(field, value, rows);
}

// Returns the new row's id, or -1 where a trigger of the table ignored the insertion.
ObjectId GpkgEditor::Insert(const Row& row) {
    const std::vector<Column>& columns = m_table.m_definition.columns;
    for (int field = 0; field < std::ssize(columns) && field < std::ssize(row.values); ++field)
        CountDroppedTime(field, row[field], m_droppedTimes);
    // Has to come before the insertion: it may widen the shape column, and that replaces m_rows.
    // The call below then uses statements prepared for the new definition.
    MakeRoomFor(row.shape);
    m_share.Apply(&RowStatements::Insert, m_rows, row);
    ++m_asked[c_inserts];
    // sqlite3_changes leaves out what triggers changed, so 0 means that this row was not inserted.
    // The last insert id would then still be that of an earlier row, so it must not be read.
    if (sqlite3_changes(m_database.Get()) == 0) {
        ++m_ignored[c_inserts];
        return -1;
    }
    const ObjectId oid = sqlite3_last_insert_rowid(m_database.Get());
    NoteShapeChanged(oid, row.shape);
    return oid;
}

void GpkgEditor::Update(const Row& row, std::span<const int> fields, bool withShape) {
    CountDroppedTimes(row, fields, m_droppedTimes);
    // The list is copied because the geometry field may be appended to it. It then serves as the
    // key under which RowStatements::Update finds its statement, with the geometry last.
    m_updatedFields.assign(fields.begin(), fields.end());
    if (withShape) {
        MakeRoomFor(row.shape);
        m_updatedFields.push_back(*m_table.GetFields().Find(FieldType::Geometry));
    }
    m_share.Apply(&RowStatements::Update, m_rows, row, m_updatedFields);
    // Throws for a missing row, so the lines that mark the session as changed and note the shape
    // are reached only for a row that exists.
    RequireRowFound(row.oid, c_updates);
    m_changed = true;
    if (withShape)
        NoteShapeChanged(row.oid, row.shape);
}

namespace {

/// The temporary table of the ids of `ListedIds`.
constexpr StringView c_listedIds = "kessaline_listed_ids";

/// Ids in a temporary table while it lives, for a statement that changes those rows alone.
class ListedIds {
public:
    // The table outlasts this object within the connection, hence IF NOT EXISTS and the emptying
    // before it is filled. The name is fixed, so two lists must not be in use on one connection at
    // the same time.
    ListedIds(Database& database, const IdSet& ids) : m_database(database) {
        m_database.Execute(Format("CREATE TEMP TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY)", c_listedIds));
        m_database.Execute(Format("DELETE FROM temp.{}", c_listedIds));
        Statement insert(m_database, Format("INSERT INTO temp.{} VALUES (?)", c_listedIds));
        for (ObjectId oid : ids) {
            insert.BindInteger(1, oid);
            insert.Run();
        }
    }
    ListedIds(const ListedIds&) = delete;
    ListedIds& operator=(const ListedIds&) = delete;
    ~ListedIds() {
        try {
            m_database.Execute(Format("DELETE FROM temp.{}", c_listedIds));
        } catch (...) {
            // Left for the next list, which empties it first.
        }
    }

private:
    Database& m_database;
};

/// What a statement calls to ask whether a set of ids holds a row's: "kessaline_listed(id)". Each answer looks on
/// from the last, so that rows that come in the order of their ids are answered in a step or two each.
class IdsInOrder {
public:
    // Keeps only positions within `ids`, which therefore has to be in ascending order, outlive
    // this object and stay unchanged meanwhile.
    explicit IdsInOrder(const IdSet& ids) : m_first(ids.begin()), m_last(ids.end()), m_at(m_first) {}

    static void Call(sqlite3_context* context, int /*argumentCount*/, sqlite3_value** arguments) {
        auto& ids = *static_cast<IdsInOrder*>(sqlite3_user_data(context));
        sqlite3_result_int(context, sqlite3_value_type(arguments[0]) == SQLITE_INTEGER &&
                                        ids.Holds(sqlite3_value_int64(arguments[0])));
    }

private:
    // What lies before m_at is smaller than the id last asked for. With ids {3, 7, 9, 20} and m_at
    // on 9, asking for 5 sees that 7 is not below it, searches back and stops on 7: not held.
    // Asking for 20 next walks over 7 and 9 and finds it.
    bool Holds(ObjectId id) {
        if (m_at != m_first && *(m_at - 1) >= id)
            m_at = std::lower_bound(m_first, m_at, id);
        for (int step = 0; m_at != m_last && *m_at < id; ++step) {
            // After eight single steps the gap is taken to be wide, and a binary search covers the
            // rest. Close ids cost a few comparisons, distant ones no long walk.
            if (step == 8) {
                m_at = std::lower_bound(m_at, m_last, id);
                break;
            }
            ++m_at;
        }
        return m_at != m_last && *m_at == id;
    }

    using Position = decltype(std::declval<const IdSet&>().begin());
    Position m_first, m_last, m_at;
};

/// What the statement of `UpdateEach` calls for each row: "kessaline_each(-1, id, read...)" in its WHERE computes the
/// row and answers whether it changes, and "kessaline_each(k)" gives the value of the k-th written field of the row
/// just computed. SQLite goes through the rows in one pass so, each changed row's values right after its WHERE,
/// unless something such as a trigger makes it choose rows first and write them after. Then a row is computed before
/// the last changed one has taken its values, or values are asked of a row that stays as it is, and the statement
/// stops before it has written anything: the values are not at hand.
struct EachRow {
    const TableDefinition& table;
    std::span<const int> reads, writes;
    const std::function<bool(Row&)>& compute;
    /// The fields written that are not read.
    std::vector<int> unread;
    Row row;
    bool computed = false, changes = false, notInOnePass = false;
    /// How many values the row just computed has given.
    size_t given = 0;
    std::exception_ptr failure;
    String date;

    // The flag tells UpdateEach that this stop is no failure of the computation, so that it
    // answers nullopt instead of throwing.
    void NotInOnePass() {
        notInOnePass = true;
        throw Error("The rows are not written as they are read.");
    }

    // A call from WHERE has at least two arguments, -1 and the id, even if no field is read. A
    // single argument is therefore a request for a value.
    void Compute(int argumentCount, sqlite3_value** arguments) {
        if (argumentCount == 1) {
            if (!computed || !changes || given == writes.size())
                NotInOnePass();
            ++given;
            return;
        }
        // With two written fields, a changed row must have given two values before the next row
        // comes. If SQLite chooses rows first, the second row arrives while `given` is still 0,
        // and the statement stops. With no computed fields, 0 equals 0 and any order will do.
        if (computed && changes && given != writes.size())
            NotInOnePass();
        const ObjectId oid = sqlite3_value_int64(arguments[1]);
        computed = false;
        given = 0;
        row.oid = oid;
        // Only the fields read and written hold values, so the others stay null from row to row, and the values
        // read take the place of the last row's.
        row.values.resize(table.schema.fields.size());
        // These fields still hold what `compute` gave them for the row before. Without clearing
        // them, that row's results would appear as this row's values.
        for (int field : unread)
            row[field] = {};
        for (size_t i = 0; i < reads.size(); ++i) {
            // The first two arguments are -1 and the id, so the i-th field read arrives as
            // argument 2 + i.
            ReadValue(arguments[2 + i], row[reads[i]]);
            ConformValue(table.schema.fields[reads[i]].type, row[reads[i]]);
        }
        changes = compute(row);
        computed = true;
    }

    // `k` counts within `writes` and is not a field number: with writes {4, 2}, k = 1 gives the
    // value of field 2. The -1 of the WHERE call asks for the yes or no instead.
    void Result(sqlite3_context* context, int k) {
        if (k < 0)
            return sqlite3_result_int(context, changes ? 1 : 0);
        const int field = writes[static_cast<size_t>(k)];
        // The row's values stay as they are until the statement has written the row and reads the next.
        GiveResult(context, row[field], table.columns[field].dateOnly, date);
    }

    // An exception must not pass through SQLite's C code. It is kept in `failure` and reported to
    // SQLite as an error, which ends the statement; UpdateEach can then throw the original again.
    static void Call(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
        auto& each = *static_cast<EachRow*>(sqlite3_user_data(context));
        try {
            each.Compute(argumentCount, arguments);
            each.Result(context, sqlite3_value_int(arguments[0]));
        } catch (...) {
            each.failure = std::current_exception();
            sqlite3_result_error(context, "The value of a row cannot be computed.", -1);
        }
    }
};

}  // namespace

// Returns how many rows changed, or nullopt if the edit cannot be made as one statement. In that
// case no row stays written and nothing has been counted, so the caller can write the rows another
// way.
std::optional<int64_t> GpkgEditor::UpdateEach(const IdSet* ids, std::span<const int> reads, std::span<const int> writes,
                                              const std::function<bool(Row&)>& compute, const FieldValues& same,
                                              const WholeRange* onlyWithin) {
    const TableDefinition& table = m_table.m_definition;
    if (!m_share.Alone() || (writes.empty() && same.empty()))
        return std::nullopt;
    Row sameRow{.values = std::vector<Variant>(table.schema.fields.size())};
    std::vector<int> sameFields;
    for (const auto& [field, value] : same) {
        sameRow[field] = value;
        sameFields.push_back(field);
    }
    // Shapes need MakeRoomFor and a note for the spatial index, which this path does not provide,
    // and SQLite does not let a generated column be assigned.
    for (const std::span<const int> written : {writes, std::span<const int>(sameFields)}) {
        for (int field : written) {
            if (table.schema.fields[field].type == FieldType::Geometry || table.columns[field].generated)
                return std::nullopt;
        }
    }
    StringArray arguments{"-1", table.id};
    for (int field : reads)
        arguments.push_back(QuoteIdentifier(table.schema.fields[field].name));
    // The same values are parameters of the statement, the others the row's own.
    StringArray assignments;
    // These come first and are the statement's only parameters, so binding from 1 in the order of
    // sameFields fits. With one such field a, computed fields b and c, and b read, the SQL is SET
    // a = ?, b = kessaline_each(0), c = kessaline_each(1) WHERE kessaline_each(-1, id, b).
    for (int field : sameFields)
        assignments.push_back(QuoteIdentifier(table.schema.fields[field].name) + " = ?");
    for (size_t k = 0; k < writes.size(); ++k)
        assignments.push_back(
            Format("{} = kessaline_each({})", QuoteIdentifier(table.schema.fields[writes[k]].name), k));
    // The rows of a set of ids are sought in their order, from a table of them. Those that SQL can tell to lie
    // outside the range, by a number or null, are passed over without a call; texts and bytes, which sort after
    // numbers, are for the row to decide.
    StringArray conditions;
    if (ids)
        conditions.push_back(Format("{} IN (SELECT id FROM temp.{})", table.id, c_listedIds));
    if (onlyWithin) {
        const String column = QuoteIdentifier(table.schema.fields.at(onlyWithin->field).name);
        // With a range of 10 to 20, a number such as 25 is passed over, as is null, for which the
        // condition is not true. A 15 or a text goes on to the function.
        conditions.push_back(
            Format("({0} BETWEEN {1} AND {2} OR {0} >= '')", column, onlyWithin->least, onlyWithin->greatest));
    }
    conditions.push_back(Format("kessaline_each({})", Join(arguments, ", ")));
    const String sql =
        Format("UPDATE OR ABORT {} SET {} WHERE {}", table.source, Join(assignments, ", "), Join(conditions, " AND "));
    // Counted only where the statement writes the rows: otherwise they are written one by one, and counted so.
    DroppedTimes dropped;
    int64_t asked = 0;
    const std::function<bool(Row&)> counted = [&](Row& row) {
        const bool changes = compute(row);
        if (changes)
            CountDroppedTimes(row, writes, dropped);
        // Counts the rows that were meant to change. Those that the statement then did not change
        // were kept by the table's triggers.
        asked += changes;
        return changes;
    };
    EachRow each{.table = table, .reads = reads, .writes = writes, .compute = counted};
    std::ranges::copy_if(writes, std::back_inserter(each.unread),
                         [&](int field) { return std::ranges::find(reads, field) == reads.end(); });
    sqlite3* database = m_database.Get();
    // The function takes any number of arguments, since it is called with one in SET and with more
    // in WHERE. It is declared after `each`, so it is gone before the object it points to.
    const ScopedFunction computing(m_database, "kessaline_each", -1, &each, EachRow::Call);
    // The statement's changes are undone when it stops.
    bool ran = true;
    int64_t changed = 0;
    m_share.Apply([&] {
        std::optional<ListedIds> listed;
        if (ids)
            listed.emplace(m_database, *ids);
        try {
            Statement statement(m_database, sql);
            RowBinder binder;
            binder.Bind(statement, 1, table, sameRow, sameFields);
            statement.Run();
            // Has to be read before `listed` goes out of scope, because its destructor runs a
            // DELETE that would replace the count.
            changed = sqlite3_changes64(database);
        } catch (...) {
            // Asked first, because a stop for this reason also leaves an exception in `failure`.
            // Otherwise an error from `compute` is thrown again as it was, instead of SQLite's
            // general message about it.
            if (each.notInOnePass)
                ran = false;
            else if (each.failure)
                std::rethrow_exception(each.failure);
            else
                throw;
        }
    });
    if (!ran)
        return std::nullopt;
    m_changed = m_changed || changed > 0;
    m_asked[c_updates] += asked;
    // If `compute` chose 10 rows and the statement changed 7, the other 3 count as ignored.
    m_ignored[c_updates] += std::max<int64_t>(asked - changed, 0);
    // The shared values are the same in each row, so they are counted once and multiplied by the
    // rows changed. The computed ones were counted row by row during the statement.
    CountDroppedTimes(sameRow, sameFields, dropped, changed);
    m_droppedTimes.Add(dropped);
    return changed;
}

void GpkgEditor::Delete(ObjectId oid) {
    // Goes by the id alone; the empty shape noted afterwards puts the id on the list for the
    // spatial index.
    m_share.Apply(&RowStatements::Delete, m_rows, oid);
    RequireRowFound(oid, c_deletes);
    NoteShapeChanged(oid, {});
}

// Either each id is accounted for or nothing is deleted and an error names one that has no row.
// False means that the edit was not tried, because others share the transaction.
bool GpkgEditor::DeleteEach(const IdSet& ids) {
    if (!m_share.Alone())
        return false;
    const TableDefinition& table = m_table.m_definition;
    const auto wanted = static_cast<int64_t>(ids.size());
    int64_t deleted = 0, kept = 0;
    m_share.Apply([&] {
        // Ids that stand for much of the table are sought as the statement reads it, else each is sought by itself.
        constexpr int64_t c_leastScanned = 4096, c_shareScanned = 8;
        // 5000 ids in a table whose ids run from 1 to 30000 give 40000 against 29999, so the table
        // is read through. With ids up to 100000 they are sought one by one. Smaller sets are
        // decided without the query for the range.
        const bool scanned = wanted >= c_leastScanned &&
                             wanted * c_shareScanned >=
                                 m_database.Value(Format("SELECT max({0}) - min({0}) FROM {1}", table.id, table.source))
                                     .ToInteger()
                                     .value_or(0);
        std::optional<ListedIds> held;
        IdsInOrder inOrder(ids);
        // Filled before the savepoint, so that rolling back to it does not empty the list.
        if (!scanned)
            held.emplace(m_database, ids);
        const ScopedFunction listing(m_database, "kessaline_listed", 1, scanned ? &inOrder : nullptr, IdsInOrder::Call);
        const String listed = scanned ? Format("kessaline_listed({})", table.id)
                                      : Format("{} IN (SELECT id FROM temp.{})", table.id, c_listedIds);
        // Where a row is not there, or the statement fails, nothing is deleted.
        m_database.Execute("SAVEPOINT kessaline_delete_each");
        bool whole = false;
        try {
            m_database.Execute(Format("DELETE FROM {} WHERE {}", table.source, listed));
            deleted = sqlite3_changes64(m_database.Get());
            // The table's own triggers may keep rows.
            if (deleted < wanted)
                kept = m_database.Value(Format("SELECT count(*) FROM {} WHERE {}", table.source, listed)).Integer();
            // Of 10 ids, 7 deleted and 2 still there leave one without a row, so the deletion is
            // not whole. Comparing only the deleted rows would mistake those kept by triggers for
            // missing ones.
            whole = deleted + kept == wanted;
        } catch (...) {
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE is what closes
            // it.
            m_database.Execute("ROLLBACK TO kessaline_delete_each");
            m_database.Execute("RELEASE kessaline_delete_each");
            throw;
        }
        if (!whole)
            m_database.Execute("ROLLBACK TO kessaline_delete_each");
        m_database.Execute("RELEASE kessaline_delete_each");
        if (!whole) {
            // Where the table was scanned, there is no list yet, and the search for the missing id
            // needs one. It runs after the rollback, since before it the deleted rows would look
            // missing too.
            if (!held)
                held.emplace(m_database, ids);
            const Variant missing =
                m_database.Value(Format("SELECT id FROM temp.{} WHERE id NOT IN (SELECT {} FROM {}) LIMIT 1",
                                        c_listedIds, table.id, table.source));
            throw Error(Format("{} has no row {}.", m_table.Path(), missing.ToText()), E_INVALIDARG);
        }
    });
    m_asked[c_deletes] += wanted;
    m_ignored[c_deletes] += kept;
    m_changed = true;
    if (m_table.Schema().HasShapes()) {
        // Rows kept by triggers are noted as well, because the statement does not tell which ones
        // they were.
        for (ObjectId oid : ids)
            m_changedShapes.Add(oid);
    }
    return true;
}

// The rows are counted before and after: what is left counts as ignored.
void GpkgEditor::DeleteAll() {
    const String count = "SELECT count(*) FROM " + m_table.m_definition.source;
    const int64_t before = m_database.Value(count).Integer();
    m_share.Restructure([table = m_table.m_definition](Database& database) {
        database.Execute("DELETE FROM " + table.source);
        // The table's own triggers may keep rows.
        const bool kept = database.Value(Format("SELECT EXISTS (SELECT 1 FROM {})", table.source)) == 1;
        if (table.hasSpatialIndex)
            RebuildSpatialIndex(database, table);
        RecordExtent(database, table.name, kept ? MeasureExtent(database, table) : WKSEnvelope{});
    });
    m_asked[c_deletes] += before;
    m_ignored[c_deletes] += m_database.Value(count).Integer();
    // The index and the extent were just made anew from what remains, so changes noted earlier
    // have nothing more to add.
    m_changedShapes.Clear();
    m_newExtent = {};
    m_changed = true;
}

void GpkgEditor::AddField(const Field& field) {
    Restructure([field](Database& database, TableDefinition& table) {
        AddColumn(database, table, field);
        table.schema.fields.push_back(field);
    });
}

void GpkgEditor::AlterField(int field, const Field& definition) {
    Restructure([field, definition](Database& database, TableDefinition& table) {
        // `from` refers to the entry in the table's fields, so the new definition may replace it
        // only after the column has been altered.
        AlterColumn(database, table, table.schema.fields[field], definition);
        table.schema.fields[field] = definition;
    });
}

void GpkgEditor::DeleteField(int field) {
    Restructure([field](Database& database, TableDefinition& table) {
        // A reference into the list, so the entry is erased last. Later fields then move down by
        // one position.
        const String& name = table.schema.fields[field].name;
        database.Execute(Format("ALTER TABLE {} DROP COLUMN {}", table.source, QuoteIdentifier(name)));
        NoteColumnDropped(database, table.name, name);
        table.schema.fields.erase(table.schema.fields.begin() + field);
    });
}

void GpkgEditor::AddIndex(const TableIndex& index) {
    Restructure([index](Database& database, TableDefinition& table) {
        if (!index.spatial)
            return CreateIndex(database, table, index);
        // Only the index is built here. Its triggers wait for Finish, which creates them if the
        // session began without any to put back.
        RebuildSpatialIndex(database, table);
        table.hasSpatialIndex = true;
        table.spatialGrid = index.grid;
    });
}

void GpkgEditor::DeleteIndex(StringView name) {
    Restructure([name = String(name)](Database& database, TableDefinition& table) {
        const auto named = std::ranges::find(table.indexes, name, [](const auto& entry) { return entry.second.name; });
        // A name that no attribute index bears is taken to mean the spatial index. The map's key
        // is the index's name in the database, which may differ from the one asked for.
        if (named == table.indexes.end()) {
            table.spatialGrid = {};
            return DropSpatialIndex(database, table);
        }
        database.Execute("DROP INDEX " + QuoteIdentifier(named->first));
        table.indexes.erase(named);
    });
}

void GpkgEditor::SetSpatialReference(const SpatialReference& reference) {
    Restructure([reference, srsId = ChooseSrsId(&m_database, reference)](Database& database, TableDefinition& table) {
        table.schema.geometry.spatialReference = reference;
        // If the table already uses this id, only the definition takes the new reference; the
        // registries and the stored shapes already carry the id.
        if (std::exchange(table.srsId, srsId) == srsId)
            return;
        AddCoordinateSystem(database, srsId, reference);
        for (StringView registry : {"gpkg_contents", "gpkg_geometry_columns"})
            database.Execute(Format("UPDATE {} SET srs_id = ? WHERE table_name = ? COLLATE NOCASE", registry),
                             {srsId, table.name});
        // The doubled braces come out of this Format as a single pair, which RewriteShapes fills
        // with the column: for id 4326 the template is "kessaline_with_srs({}, 4326)".
        RewriteShapes(database, table, Format("kessaline_with_srs({{}}, {})", srsId));
    });
}

void GpkgEditor::SetSubtypes(const Subtypes& subtypes) {
    // No column or row is touched; the change lies in the definition alone, which Restructure
    // saves. The feature type and editor tracking below work the same way.
    Restructure([subtypes](Database&, TableDefinition& table) { table.schema.subtypes = subtypes; });
}

void GpkgEditor::SetFeatureType(FeatureType type, const String& annotation) {
    Restructure([type, annotation](Database&, TableDefinition& table) {
        table.schema.featureType = type;
        table.schema.annotation = annotation;
    });
}

void GpkgEditor::SetEditorTracking(const EditorTracking& tracking) {
    Restructure([tracking](Database&, TableDefinition& table) { table.schema.tracking = tracking; });
}

// Measures the rows afresh, so the extent can shrink, which CatchUp does not do. The noted ids
// stay, because the spatial index has yet to take them in.
void GpkgEditor::RecalculateExtent() {
    m_share.Restructure([table = m_table.m_definition](Database& database) {
        RecordExtent(database, table.name, MeasureExtent(database, table));
    });
    m_newExtent = {};
    m_changed = true;
}

void GpkgEditor::Finish() {
    if (!m_changed)
        return;
    // Comes before the triggers return and before the extent is read, which has to include the
    // session's shapes.
    CatchUp();
    m_share.Restructure([table = m_table.m_definition, triggers = m_triggers](Database& database) {
        RecordExtent(database, table.name, RecordedExtent(database, table.name).value_or(WKSEnvelope{}));
        if (!table.hasSpatialIndex)
            return;
        // The second value of each record is the trigger's text. Saved texts are preferred to new
        // ones, so the table gets back the triggers it came with.
        for (const Record& trigger : triggers)
            database.Execute(trigger[1].Text());
        if (triggers.empty())
            CreateSpatialIndexTriggers(database, table);
    });
}

void GpkgEditor::Commit() {
    // A session that changed nothing rolls back, so that the file stays as it is to the byte.
    if (!m_changed)
        return;
    m_share.Commit();
    // Set only once the commit has succeeded. If it throws, the destructor still restores the
    // definition, and the run is told nothing about writes that did not last.
    m_committed = true;
    PostIgnoredWrites();
    m_droppedTimes.Post([&](int field) { return m_table.m_definition.schema.fields[field].name; }, m_table.Path(),
                        "a DATETIME column");
}

void GpkgEditor::CatchUp() {
    if (m_changedShapes.Size() == 0)
        return;
    m_share.Restructure(
        [table = m_table.m_definition, ids = std::move(m_changedShapes), added = m_newExtent](Database& database) {
            const std::optional<WKSEnvelope> measured =
                table.hasSpatialIndex ? UpdateSpatialIndex(database, table, ids) : std::nullopt;
            const auto recorded = RecordedExtent(database, table.name);
            // The recorded extent is preferred, then the one that came with the index update; only
            // without both are the rows measured. The result is then widened by the new shapes and
            // so never shrinks when rows are deleted.
            WKSEnvelope extent = recorded ? *recorded : measured ? *measured : MeasureExtent(database, table);
            extent.Include(added);
            RecordExtent(database, table.name, extent);
        });
    // The ids were moved into the call above; clearing makes the set certain to be empty for the
    // next changes.
    m_changedShapes.Clear();
}

// `change` works on a copy, and the table takes over what is read back from the database rather
// than that copy. The row statements are made anew, since their SQL and field numbers belong to
// the old definition.
void GpkgEditor::Restructure(std::function<void(Database&, TableDefinition&)> change) {
    m_share.Restructure([change = std::move(change), before = m_table.m_definition](Database& database) {
        MendMisspeltTriggers(database);
        TableDefinition table = before;
        change(database, table);
        SaveDefinition(database, table);
    });
    m_changed = true;
    const TableDefinition read = ReadDefinition(m_database, m_definitionBefore.EntryName());
    m_table.m_definition = read;
    m_rows = std::make_shared<RowStatements>(m_database, read);
}

/// Other programs' tables are often declared for single or straight shapes only, which ours never are.
void GpkgEditor::MakeRoomFor(const Geometry& shape) {
    const WkbType declared = m_table.m_definition.shapeColumnType;
    if (shape.IsEmpty())
        return;
    // A shape that the declared type cannot take widens the column once; later shapes of that kind
    // then find it wide enough. An empty shape asks for nothing.
    if (const WkbType needed = ColumnTypeFor(shape, declared); needed != declared) {
        Restructure(
            [needed](Database& database, TableDefinition& table) { WidenShapeColumn(database, table, needed); });
    } else if (shape.HasCurves() && ShapeTypeOf(declared) == GeometryType::Null && !m_declaredCurves) {
        // The column's type stays as it is here, so the definition and the row statements can stay
        // too. The flag keeps this from being repeated for each curved row.
        m_share.Restructure([table = m_table.m_definition, type = WkbTypeOf(shape.Type(), true)](Database& database) {
            DeclareShapeType(database, table, type);
        });
        m_declaredCurves = true;
    }
}

void GpkgEditor::NoteShapeChanged(ObjectId oid, const Geometry& shape) {
    m_changed = true;
    if (!m_table.Schema().HasShapes())
        return;
    // The id is enough for the index, which is updated from the table later. The extent is
    // gathered at once, while the shape is at hand.
    m_changedShapes.Add(oid);
    m_newExtent.Include(shape.Envelope());
}

// Has to follow the statement directly, as sqlite3_changes speaks of the latest one. Zero changes
// are ambiguous, so a count tells a row that is not there, which throws, from one that a trigger
// kept.
void GpkgEditor::RequireRowFound(ObjectId oid, int kind) {
    ++m_asked[kind];
    if (sqlite3_changes(m_database.Get()) > 0)
        return;
    const TableDefinition& table = m_table.m_definition;
    if (m_database.Value(Format("SELECT count(*) FROM {} WHERE {} = ?", table.source, table.id), {oid}) == 0)
        throw Error(Format("{} has no row {}.", m_table.Path(), oid), E_INVALIDARG);
    ++m_ignored[kind];
}

void GpkgEditor::PostIgnoredWrites() const {
    StringArray ignored;
    for (int kind : {c_inserts, c_updates, c_deletes}) {
        constexpr const char* c_writes[] = {"rows to insert", "rows to update", "rows to delete"};
        // Three ignored insertions out of ten read "3 of the 10 rows to insert". Kinds without
        // ignored rows are not mentioned.
        if (m_ignored[kind] > 0)
            ignored.push_back(Format("{} of the {} {}", m_ignored[kind], m_asked[kind], c_writes[kind]));
    }
    if (!ignored.empty() && m_notices) {
        m_notices->Post(
            {0, Format("The triggers that {} has of its own ignored {}: the table was left as it was for them.",
                       ShownPath(m_table.Path()), Join(ignored, ", "))});
    }
}

}  // namespace kessaline::gpkg
