#pragma once

#include "host/data/table.h"
#include "host/data/table_sort.h"
#include "platform/error.h"

namespace kessaline {

/// Rows of a stored table that a new one takes as they are stored, by one step of the store.
struct StoredRows {
    /// Also a join, whose rows are those of its source beside the values of its destination.
    const Table& table;
    /// For each field of the new table that is given, the field of `table` whose values it takes; the others are
    /// empty. Ids follow the rows' order, from the first.
    std::vector<std::pair<int, int>> fields;
    /// Only these rows, where given.
    const IdSet* ids = nullptr;
    /// Where given, the order of the copies, by fields of `table` that are copied, then by the rows' own order. A null
    /// stands there as zero, the empty text or the date of serial 0, and a text as its `CollationKey`.
    std::span<const SortKey> order;
    /// Shapes are read as a cursor with this setting reads them (`QueryFilter::shapesAsStored`), and given this height
    /// where they have none.
    bool shapesAsStored = false;
    double defaultZ = 0;
};

/// A format's side of a new table, which nobody sees until it is published. It is given only values and shapes that
/// fit, and throws on every failure. Destroying it unpublished leaves no trace.
class StagedTable {
public:
    virtual ~StagedTable() = default;

    /// As the format made it: its own id field, shape field and computed fields, and the attribute fields that were
    /// asked for, in their order.
    virtual const TableSchema& Schema() const = 0;
    /// The id of the first row; the others follow without gaps.
    virtual ObjectId FirstId() const { return 1; }
    /// Whether `Write` keeps ids above 0 that rows are given, in any order and with gaps, where no two are the same.
    virtual bool TakesIds() const { return false; }
    /// Whether `Write` shares nothing with the workspace, so that it can be called on a thread of its own.
    virtual bool WritesInBackground() const { return false; }
    /// Whether `Finish` shares nothing with the workspace or with other staged tables, so that several tables can
    /// finish at once, each on a thread of its own.
    virtual bool FinishesApart() const { return false; }
    /// How many rows a batch that `Prepare` and `Write` are given holds at most.
    virtual size_t BatchRows() const { return 1024; }
    /// Is handed each batch of rows, on the thread that fills them, before `Write` is, so that the format can start
    /// there what need not wait for the rows written before; `Write` gets the batches in the same order. May take
    /// the rows' contents.
    virtual void Prepare(std::span<Row> /*rows*/) {}
    /// Each row has its id and a value for every field. May take the rows' contents.
    virtual void Write(std::span<Row> rows) = 0;
    /// Before any row is written: copies `rows` in one step where the store holds them too and every value is one
    /// that its new field holds as it is, and answers how many; none, with nothing written, where it cannot.
    virtual std::optional<int64_t> CopyRows(const StoredRows& /*rows*/) { return std::nullopt; }
    /// Does all that can be done before the table is in place, such as building indexes.
    virtual void Finish() = 0;
    /// Puts the table in the place of whatever has its name, in one step. The relationship classes that end at a
    /// table that it replaces, their own tables and that table's attachments go in the same step. Unless `replace`,
    /// it does so only where nothing has the name, which it decides under the lock under which it publishes, so that
    /// of two processes that publish one name at once only one gets it: false, with nothing changed, where something
    /// has.
    virtual bool Publish(bool replace) = 0;
    /// A failure of the table's, where it names a file that the table is written in until it is published, naming
    /// that file by its place after, as the user knows it.
    virtual Error AsPublished(const Error& error) const { return error; }
};

/// The one way to make a table. It appears whole, at `Commit`, or not at all, and one that it replaces stays intact,
/// with its relationship classes and attachments, until then; then they all go. Several writers may be open together,
/// also in one container and beside cursors and edits there.
class TableWriter {
public:
    /// The format adds its own id and shape fields, outside folders under the names in `schema`. Attributes are made
    /// in their order, under names that the workspace accepts and with the nearest types that it has. A missing
    /// container that `path` names is created. Throws when the name is not valid or the place cannot be written.
    TableWriter(StringView path, const TableSchema& schema, std::vector<TableIndex> indexes = {});
    TableWriter(TableWriter&&) noexcept;
    ~TableWriter();

    /// The canonical path that the table will have.
    const String& Path() const;
    const TableSchema& Schema() const;
    /// Where the field at `requested` in the constructor's schema came to lie; none if it was ignored or is of a
    /// type that the format cannot hold at all.
    std::optional<int> PositionOf(int requested) const;
    /// Whether the text field at `position` was asked for longer than the format makes one.
    bool Shortened(int position) const;
    /// A row in this table's layout, with every field's empty value.
    Row NewRow() const;

    /// Values are converted to their fields' types and shapes given the table's Z and M awareness; what does not fit
    /// throws, naming the field. A value outside the domain of its field is taken as it is: the rows are copies of
    /// stored ones, and only edits are held to domains. Rows are written in batches, so a failure to write may surface
    /// in a later call.
    ObjectId Insert(Row row);
    /// Fits the values of a row that is to be inserted, on any thread, so that the thread that inserts it has less to
    /// do: it measures them there too, and tells their `MemoryOfValues`. None where `Insert` must fit them, and then
    /// says what does not fit.
    std::optional<size_t> Prepare(Row& row) const;
    /// `Insert` for a row that `Prepare` accepted, with the measure that it told, which the values still have.
    ObjectId InsertPrepared(Row row, size_t valueBytes);
    /// Before any row is inserted: the rows copied, in one step of the store, where it can (`StagedTable::CopyRows`);
    /// none, with nothing written, where it cannot, and the rows are then to be inserted one by one.
    std::optional<int64_t> InsertCopies(const StoredRows& rows);
    /// Writes the rows inserted so far into the staged table, where they still wait for `Commit`, and waits until
    /// they are written: a failure to write them, or rows before them, throws here.
    void Flush();
    /// The id that the next row inserted will get, unless it is given one that is kept.
    ObjectId NextId() const;
    /// From now on, a row that is given an id above 0 keeps it, where the format takes the ids that it is given: then
    /// true. The others get the next after the highest so far. Ids given twice fail the insert.
    bool KeepIds();
    /// From now on, rows keep the Global IDs that they are given, as the rows of a replica must.
    void KeepGlobalIds();
    /// Has `Commit` put the table in the place of whatever has its name by then, as an output that may be overwritten
    /// does. Without it a table whose name was free when the writer was made is committed only while the name still
    /// is, and else fails with 258, leaving the dataset that another writer published meanwhile as it is.
    void ReplaceWhateverIsThere();
    /// Has `Commit` note the table, where nothing had its name when the writer was made, as an output that the run
    /// takes back if it fails (`RunOutputs`), as the outputs of a run are. A table that a step within the host writes,
    /// whose step undoes itself, is not one. An output of a run does not replace a class that a topology or network
    /// is made of, which throws here, and `Commit` says what went with the dataset that it replaced: its relationship
    /// classes and the rows of their tables and of its attachments.
    void TakeBackIfTheRunFails();
    /// Adds to the table's workspace the domains that its fields name and that it lacks, as `source` has them: a
    /// copy keeps the rules of its fields, which hold for every edit after it. The rows that it copies are taken as
    /// the source has them. Those added go again unless the table is committed.
    void TakeDomainsFrom(Workspace& source);
    int64_t RowCount() const;

    /// The part of `Commit` that can fail. Finish several outputs before committing the first.
    void Finish();
    /// `Finish` of each, at once where their formats let them finish apart; once all have ended, the failure of the
    /// first that failed, in their order, throws.
    static void FinishAll(std::span<TableWriter> writers);
    void Commit();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace kessaline
