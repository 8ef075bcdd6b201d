#pragma once

#include <exception>
#include <memory>

#include "host/data/row.h"
#include "host/data/schema.h"
#include "platform/guid.h"
#include "platform/message.h"

namespace kessaline {

enum class DataFormat;
class AutoEditSession;
class WhereClause;
class Workspace;
class TableEditor;
class WriteHook;

/// Which rows to read, and how much of each. A row must pass every test that is set.
struct QueryFilter {
    /// A read-only SQL expression that means the same in every format.
    String whereClause;
    /// An empty set admits no row.
    std::optional<IdSet> ids;
    /// Admits the shapes that meet this rectangle, which is in the output reference if one is set.
    std::optional<WKSEnvelope> extent;
    /// The fields whose values are wanted; unset means all. The others keep their places and may be null.
    std::optional<std::vector<int>> subFields;
    bool withShapes = true;
    /// Shapes are projected into it, with these datum transformations where they apply.
    std::optional<SpatialReference> outputReference;
    StringArray transformations;
    /// Hands shapes over as they are stored, without ordering, closing or turning their rings.
    bool shapesAsStored = false;
    /// Refuses a shape with a vertex that no computation can use (see `RequireUsableVertices`), as it is stored and
    /// before it is projected, which could leave it without an image and so pass it over unsaid: as feature N of this.
    std::optional<String> usableOf;

    /// Narrows the filter by a further clause, or a further set of ids.
    void And(StringView clause);
    void And(const IdSet& otherIds);
};

/// Rows, one at a time.
class Cursor {
public:
    virtual ~Cursor() = default;

    /// Overwrites `row`, reusing its memory. False means the end of the data; a failure to read throws.
    virtual bool Next(Row& row) = 0;
    /// Tells the cursor that nothing uses or changes its table until its rows end, so that it may read rows ahead of
    /// the caller and decode their shapes on all threads. The rows, their order and their failures stay the same.
    virtual void ReadInBatches() {}
    /// Whether the cursor itself refuses the shapes that `ScanRequest::usableOf` asks it to.
    virtual bool ChecksUsableVertices() const { return false; }
    /// About how many bytes (`MemoryOf`) the row that the last `Next` gave holds, where the cursor measured it as it
    /// read; none where it did not.
    virtual std::optional<size_t> BytesOfLast() const { return std::nullopt; }

    /// Rows read together, each with about how many bytes (`MemoryOf`) it held as it was read.
    struct Batch {
        std::vector<Row> rows;
        std::vector<size_t> bytes;
    };
    /// Overwrites `batch` with the next rows, as many as the cursor reads at a time, reusing the memory of the rows
    /// that it held; false, with no rows, at the end. The rows, their order and their failures are those of `Next`.
    virtual bool NextBatch(Batch& batch);
    /// Takes back the rows of a batch that the caller is done with, from any thread, so that rows read later keep
    /// the room of their values; by default they are let go of.
    virtual void GiveBack(std::vector<Row> rows) { (void)rows; }

private:
    /// A failure to read that `NextBatch` met after some rows, for its next call.
    std::exception_ptr m_failure;
    /// Whether `Next` has said that the rows end.
    bool m_ended = false;
};

using CursorPtr = std::unique_ptr<Cursor>;

/// What a format is asked to read. It must honour `ids`; the rest only tells it what it may leave out. The request
/// and what it points to outlive the cursor.
struct ScanRequest {
    const IdSet* ids = nullptr;
    const WhereClause* where = nullptr;
    std::optional<WKSEnvelope> extent;  ///< in the table's own reference
    std::vector<bool> wantedFields;
    bool withShapes = true;
    bool shapesAsStored = false;
    /// Where given, the scan may refuse a shape that has a vertex that no computation can use, as feature N of this,
    /// where it decodes the shape, and say so by `Cursor::ChecksUsableVertices`: on the threads that decode, rather
    /// than where the rows pass one by one. Given only where the scan gives no rows that are then left out.
    const String* usableOf = nullptr;
};

/// A table or a feature class, stored or virtual. A stored one has one object while it is open, so identity tells
/// whether two inputs are the same. Use it, and its cursors, from one thread at a time.
class Table : public std::enable_shared_from_this<Table> {
public:
    virtual ~Table() = default;

    /// Without folder or extension: "roads".
    virtual String Name() const = 0;
    /// The canonical catalogue path; a virtual table gives that of its main source.
    virtual String Path() const = 0;
    /// Of a virtual table, that of its main source.
    virtual std::shared_ptr<Workspace> GetWorkspace() const = 0;
    /// The reference holds until the schema is edited or the table replaced.
    virtual const TableSchema& Schema() const = 0;
    virtual std::vector<TableIndex> Indexes() const { return {}; }
    /// The envelope of the shapes as the format has recorded it; computed where it records none.
    virtual WKSEnvelope Extent() const;

    /// The tables that a virtual one reads; none for a stored one.
    virtual std::vector<std::shared_ptr<Table>> Sources() const { return {}; }
    /// How it is stored; unless overridden, as its workspace is.
    virtual DataFormat Format() const;
    virtual bool IsJoin() const { return false; }
    virtual bool CanEdit() const { return false; }
    /// Why it cannot be edited, and what to do about it; asked only when `CanEdit` is false.
    virtual Message NotEditableMessage() const;
    /// Whether the user owns it: may write its files, or is, or plays, the role that owns it in a database.
    virtual bool IsOwnedByUser() const { return CanEdit(); }
    virtual bool IsVersioned() const { return false; }
    /// Of a versioned table, the stored names of the fields whose changes in two versions never conflict.
    virtual StringArray ConflictFilters() const { return {}; }
    /// Whether its spatial index is of a kind that keeps no grid sizes, so that none are offered for it.
    virtual bool IsGridless() const { return false; }
    /// Whether it keeps the coordinates of its shapes on the grid of its coordinate system's resolution, as a .gdb
    /// does, rather than as they are written.
    virtual bool KeepsShapesOnGrid() const { return false; }
    /// Where another program damaged what its store keeps of its definition (subtypes, editor tracking, domains,
    /// fields' notes), so that it is read without that part: a sentence that names the part, says what is wrong and
    /// how to mend it, with which a change of the definition is refused. Empty where the definition is whole.
    virtual String DamagedDefinition() const { return {}; }
    /// Whether an `AutoEditSession` on it is open.
    bool IsBeingEdited() const { return m_openEdit != nullptr; }
    /// Whether an edit holds it now, of this process or of another. Where the format locks whole files for an edit,
    /// another program's edit of any table of the file counts.
    virtual bool IsBeingEditedAnywhere() const { return IsBeingEdited(); }
    /// Has `hook` see every row that an edit session writes, for as long as this object lives.
    void AddWriteHook(std::shared_ptr<WriteHook> hook) { m_writeHooks.push_back(std::move(hook)); }

    const Fields& GetFields() const { return Schema().fields; }
    GeometryType ShapeType() const { return Schema().geometry.type; }
    const SpatialReference& GetSpatialReference() const { return Schema().geometry.spatialReference; }
    /// The position of a field that must be there; throws, with a suggestion, when it is not.
    int FieldIndex(StringView name) const;

    /// The one way to read. Rows come in ascending order of id. A cursor keeps its table open. Rows that it has
    /// delivered may be updated or deleted while it lives, and rows inserted meanwhile are not delivered.
    CursorPtr Search(const QueryFilter& filter = {}) const;
    int64_t Count(const QueryFilter& filter = {}) const;
    /// The number of rows that the filter admits where the format knows it without reading them, as of a whole
    /// table; else none.
    std::optional<int64_t> KnownCount(const QueryFilter& filter = {}) const;
    /// The count, or `atMost` where more rows pass: it reads no more than that many.
    int64_t CountUpTo(const QueryFilter& filter, int64_t atMost) const;
    /// About how many vertices the first `sampled` rows that the filter admits have on average, a row without a shape
    /// counting one, where the format tells it by the sizes of the stored shapes without reading them; else none.
    std::optional<double> StoredVerticesPerRow(const QueryFilter& filter, int sampled) const;
    /// The boxes of the shapes of the rows that the filter admits, as the format's spatial index keeps them, each
    /// shrunk to lie within the box of its shape, where there are at most `atMost` and the index has every shape; else
    /// none. A row without a shape has none. In the table's own reference.
    std::optional<std::vector<WKSEnvelope>> StoredInnerBoxes(const QueryFilter& filter, int64_t atMost) const;
    /// The ids of the rows whose shapes' boxes, as the format's spatial index keeps them, come within `overhang` of
    /// holding one of `boxes`, where the index has every shape; else none. Any other row's shape has a box that
    /// cannot hold any of them. In the table's own reference.
    virtual std::optional<IdSet> IdsWhoseBoxesMayHold(std::span<const WKSEnvelope> /*boxes*/,
                                                      double /*overhang*/) const {
        return std::nullopt;
    }
    /// Whether no row passes the filter, which reads at most the first that does.
    bool IsEmpty(const QueryFilter& filter = {}) const;
    IdSet SelectIds(const QueryFilter& filter = {}) const;
    /// The ids of the rows whose field of GUIDs or Global IDs holds one of `guids`, however the text of each is
    /// written (with or without braces, in either case). Where the format can look them up it reads no other rows.
    IdSet IdsOfGuids(int field, std::span<const Guid> guids) const;

protected:
    virtual CursorPtr Scan(const ScanRequest& request) const = 0;
    /// `IdsOfGuids` by the format's own means; unset where it has none, and the field is then read from every row.
    virtual std::optional<IdSet> LookUpGuids(int /*field*/, std::span<const Guid> /*guids*/) const {
        return std::nullopt;
    }
    /// The number of rows, where the format knows it without reading them.
    virtual std::optional<int64_t> StoredRowCount() const { return std::nullopt; }
    /// The number of rows, or `atMost` where there are more, where the format counts them more quickly than a cursor
    /// reads them.
    virtual std::optional<int64_t> StoredRowCountUpTo(int64_t /*atMost*/) const { return std::nullopt; }
    /// `StoredVerticesPerRow` of all rows.
    virtual std::optional<double> StoredVerticesPerShape(int /*sampled*/) const { return std::nullopt; }
    /// `StoredInnerBoxes` of all rows.
    virtual std::optional<std::vector<WKSEnvelope>> StoredInnerBoxesOfAll(int64_t /*atMost*/) const {
        return std::nullopt;
    }
    /// How many of `ids` are those of rows, where the format tells it more quickly than by seeking each.
    virtual std::optional<int64_t> CountOfIds(const IdSet& /*ids*/) const { return std::nullopt; }
    /// Takes the locks and starts the transaction; only called when `CanEdit`.
    virtual std::unique_ptr<TableEditor> BeginEdit();

private:
    friend class AutoEditSession;
    AutoEditSession* m_openEdit = nullptr;
    std::vector<std::shared_ptr<WriteHook>> m_writeHooks;
};

using TablePtr = std::shared_ptr<Table>;

}  // namespace kessaline
