#pragma once

#include <optional>

#include "host/data/files/spool.h"
#include "host/data/gpkg/table_definition.h"
#include "host/data/row.h"
#include "host/geometry/tile_order.h"

/// The standard's spatial index: an R-tree of SQLite's that triggers keep up with its table.
namespace kessaline::gpkg {

/// Packs the tree and writes its nodes directly, which is some twenty times as fast as inserting shape by shape and
/// gives a tighter tree. A large one is packed region by region, so it needs no more memory than a small one.
class PackedRtree {
public:
    struct Cell {
        int64_t id;
        float xMin, xMax, yMin, yMax;
    };

    /// In ascending order of id. An empty envelope is left out.
    void Add(ObjectId oid, const WKSEnvelope& envelope);
    /// Cells made by `CellOf`, following those before.
    void Add(std::span<const Cell> cells);
    /// Creates the index of `table`, without its triggers, in the place of the one it has.
    void Write(Database& database, const TableDefinition& table) const;

    /// The cell of a row, which covers its envelope; none for an empty one.
    static std::optional<Cell> CellOf(ObjectId oid, const WKSEnvelope& envelope);

    /// How many cells are packed in memory at once; an index of more is packed region by region.
    static constexpr size_t c_cellsInMemory = 1 << 17;

private:
    void Add(const Cell& cell);

    /// In a file as the rows are written, beside which they would take memory from the first row to the last.
    Spool<Cell> m_cells;
};

/// Ids as runs of consecutive ones, so that the rows that a long load adds take next to no memory.
class IdRuns {
public:
    void Add(ObjectId oid);
    void Clear() { *this = {}; }
    /// How many ids were added, repeats included.
    size_t Size() const { return m_count; }

    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (const auto& [first, last] : m_runs) {
            for (ObjectId oid = first; oid <= last; ++oid)
                visit(oid);
        }
    }

private:
    std::vector<std::pair<ObjectId, ObjectId>> m_runs;
    size_t m_count = 0;
};

/// Makes the index anew from the table's shapes; the extent of the shapes, which it reads all of.
WKSEnvelope RebuildSpatialIndex(Database& database, const TableDefinition& table);
/// Brings the entries of these rows up to date, in the quicker of the two ways; the extent of the table's shapes
/// when that way reads them all.
std::optional<WKSEnvelope> UpdateSpatialIndex(Database& database, const TableDefinition& table, const IdRuns& changed);
void DropSpatialIndex(Database& database, const TableDefinition& table);

/// The name and the SQL of each trigger that the index has, which depend on who made it.
std::vector<Record> SpatialIndexTriggers(Database& database, const TableDefinition& table);
void CreateSpatialIndexTriggers(Database& database, const TableDefinition& table);
void DropSpatialIndexTriggers(Database& database, const TableDefinition& table);

/// The rows whose envelopes may meet `window`.
IdSet SearchSpatialIndex(Database& database, const TableDefinition& table, const WKSEnvelope& window);

/// How many shapes the index lacks, as after another program's writes without its triggers; none when it has an
/// entry for every shape that is not empty.
std::optional<int64_t> SpatialIndexShortfall(Database& database, const TableDefinition& table);

/// The extent of the shapes, from their headers where they have one.
WKSEnvelope MeasureExtent(Database& database, const TableDefinition& table);

}  // namespace kessaline::gpkg
