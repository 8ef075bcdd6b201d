#include "host/data/gpkg/rtree.h"

#include <bit>
#include <deque>
#include <limits>

#include <tbb/task_arena.h>

#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/where_clause.h"
#include "host/geometry/tile_order.h"
#include "platform/parallel.h"

namespace kessaline::gpkg {
namespace {

using Cell = PackedRtree::Cell;

/// A node is two 16-bit numbers, the tree's depth (in the root) and the count of cells, and then the cells.
constexpr size_t c_nodeHeaderSize = 4, c_cellSize = 24;
constexpr int64_t c_rootNode = 1;
/// About how many rows can be indexed in bulk in the time that one takes by itself.
constexpr size_t c_bulkAdvantage = 25;

float RoundedDown(double value) {
    const auto rounded = static_cast<float>(value);
    return rounded > value ? std::nextafter(rounded, -std::numeric_limits<float>::infinity()) : rounded;
}

float RoundedUp(double value) {
    return -RoundedDown(-value);
}

template <class Unsigned>
uint8_t* PutBigEndian(uint8_t* at, Unsigned value) {
    for (int shift = 8 * sizeof value - 8; shift >= 0; shift -= 8)
        *at++ = static_cast<uint8_t>(value >> shift);
    return at;
}

String Shadow(const TableDefinition& table, StringView part) {
    return QuoteIdentifier(Format("{}_{}", table.SpatialIndexName(), part));
}

TileItem CenterOf(const Cell& cell, size_t number = 0) {
    return {{cell.xMin, cell.yMin, cell.xMax, cell.yMax}, static_cast<uint32_t>(number)};
}

/// The cells of a spool, in memory: the spool's own where it holds them all.
class CellsInMemory {
public:
    explicit CellsInMemory(const Spool<Cell>& cells) {
        if (const auto held = cells.Held()) {
            m_cells = *held;
        } else {
            m_copied.reserve(cells.Size());
            cells.ForEach([&](const Cell& cell) { m_copied.push_back(cell); });
            m_cells = m_copied;
        }
    }

    std::span<const Cell> Cells() const { return m_cells; }

private:
    std::vector<Cell> m_copied;
    std::span<const Cell> m_cells;
};

/// Regions of cells that each fit in memory, one for each leaf of a tree of `depth` levels of halving: each level
/// parts a region across the longer side of the extent of its cells, at their median. The medians are those of a
/// sample, so that one pass over the cells tells the region of each. Ids decide ties.
class Regions {
public:
    Regions(const Spool<Cell>& cells, int depth) : m_depth(depth), m_splits((size_t{1} << depth) - 1) {
        constexpr size_t c_samplesPerRegion = 1024;
        std::vector<Cell> sample;
        cells.ForEach([&, stride = std::max<size_t>(1, cells.Size() / (c_samplesPerRegion << depth)),
                       seen = size_t{0}](const Cell& cell) mutable {
            if (seen++ % stride == 0)
                sample.push_back(cell);
        });
        Part(sample, 0, 0);
    }

    size_t Count() const { return m_splits.size() + 1; }

    size_t Of(const Cell& cell) const {
        const WKSPoint center = CenterOf(cell).point;
        size_t node = 0;
        for (int level = 0; level < m_depth; ++level)
            node = 2 * node + 1 + (m_splits[node].KeyOf(center, cell.id) >= m_splits[node].median ? 1 : 0);
        return node - m_splits.size();
    }

private:
    struct Split {
        bool isWide = true;
        std::pair<double, int64_t> median;

        std::pair<double, int64_t> KeyOf(const WKSPoint& center, int64_t id) const {
            return {isWide ? center.x : center.y, id};
        }
    };

    /// The splits of the tree below `node`, whose region holds `sample`; the children of node n are 2n + 1 and 2n + 2.
    void Part(std::span<Cell> sample, size_t node, int level) {
        if (level == m_depth)
            return;
        WKSEnvelope extent;
        for (const Cell& cell : sample)
            extent.Include(CenterOf(cell).point);
        Split& split = m_splits[node];
        split.isWide = sample.empty() || extent.Width() >= extent.Height();
        const auto keyOf = [&](const Cell& cell) { return split.KeyOf(CenterOf(cell).point, cell.id); };
        std::ranges::sort(sample, {}, keyOf);
        const size_t half = sample.size() / 2;
        if (!sample.empty())
            split.median = keyOf(sample[half]);
        Part(sample.first(half), 2 * node + 1, level + 1);
        Part(sample.subspan(half), 2 * node + 2, level + 1);
    }

    int m_depth;
    std::vector<Split> m_splits;
};

/// The leaf in which a row's cell lies.
struct Placement {
    int64_t id, leaf;
};

/// Writes the nodes of a tree from its leaves upwards.
class NodeWriter {
public:
    NodeWriter(Database& database, const TableDefinition& table)
        : m_node(database.Value(Format("SELECT data FROM {}", Shadow(table, "node"))).Bytes()),
          m_putNode(database, Format("REPLACE INTO {} VALUES (?, ?)", Shadow(table, "node"))),
          m_putParent(database, Format("INSERT INTO {} VALUES (?, ?)", Shadow(table, "parent"))) {}

    /// Writes the nodes, and then tells `place(id, leaf)` the leaf of each cell, in the order of the cells, which is
    /// that of their ids.
    template <class Place>
    void WriteTree(const Spool<Cell>& cells, Place&& place) {
        Spool<Placement> placements;
        WriteLeaves(cells, placements);
        WriteUpperLevels();
        for (Spool<Placement>::Reader next(placements); !next.AtEnd();) {
            const Placement placement = next.Take();
            place(placement.id, placement.leaf);
        }
    }

private:
    size_t FanOut() const { return (m_node.size() - c_nodeHeaderSize) / c_cellSize; }

    void WriteUpperLevels() {
        for (uint16_t depth = 1; m_written.size() > 1; ++depth) {
            const std::vector<Cell> level = std::exchange(m_written, {});
            WriteLevel(level, ArrangedOrder(level), depth);
        }
    }

    void WriteLeaves(const Spool<Cell>& cells, Spool<Placement>& placements) {
        if (cells.Size() <= PackedRtree::c_cellsInMemory) {
            // The centres are arranged before the cells are in memory.
            std::vector<uint32_t> order = ArrangedOrder(cells);
            const CellsInMemory loaded(cells);
            const std::span<const Cell> held = loaded.Cells();
            const Level leaves = WriteLevel(held, std::move(order), 0);
            for (size_t i = 0; i < held.size(); ++i)
                placements.Add({held[i].id, leaves.NodeOf(i)});
            return;
        }
        // Each cell is read once to part them, and each placement once to merge them; a part that is still too large
        // is parted again, so that no more files are open at once than some hundred.
        int depth = 1;
        while (depth < c_mostPartings && (PackedRtree::c_cellsInMemory << depth) < cells.Size())
            ++depth;
        const Regions regions(cells, depth);
        std::vector<Spool<Cell>> parts;
        for (size_t i = 0; i < regions.Count(); ++i)
            parts.emplace_back(std::max<size_t>(1024, PackedRtree::c_cellsInMemory / regions.Count()));
        cells.ForEach([&](const Cell& cell) { parts[regions.Of(cell)].Add(cell); });
        std::vector<Spool<Placement>> placed(parts.size());
        for (size_t i = 0; i < parts.size(); ++i)
            WriteLeaves(std::exchange(parts[i], Spool<Cell>()), placed[i]);
        MergeInOrderOfIds(placed, placements);
    }

    /// The placements of each part ascend by id, and those of all ascend when merged. They are merged a window of ids
    /// at a time: what the parts hold of the window is put in its place in a table of the window's leaves, which is
    /// then read in its order; a window that holds few ids is sorted instead.
    static void MergeInOrderOfIds(const std::vector<Spool<Placement>>& parts, Spool<Placement>& placements) {
        // Some 3 MiB, about what a region takes, and the parts are read through some 1 MiB in all.
        constexpr int64_t c_window = 1 << 17;
        constexpr size_t c_readBytes = size_t{1} << 20;
        std::deque<Spool<Placement>::Reader> readers;
        for (const Spool<Placement>& part : parts)
            readers.emplace_back(part, c_readBytes / sizeof(Placement) / parts.size());
        std::vector<Placement> taken;
        std::vector<int64_t> leafOf(c_window);
        while (true) {
            int64_t start = std::numeric_limits<int64_t>::max();
            for (const Spool<Placement>::Reader& reader : readers) {
                if (!reader.AtEnd())
                    start = std::min(start, reader.Peek().id);
            }
            if (start == std::numeric_limits<int64_t>::max())
                return;
            const int64_t end = start > std::numeric_limits<int64_t>::max() - c_window
                                    ? std::numeric_limits<int64_t>::max()
                                    : start + c_window;
            taken.clear();
            for (Spool<Placement>::Reader& reader : readers) {
                while (!reader.AtEnd() && reader.Peek().id < end)
                    taken.push_back(reader.Take());
            }
            if (end == std::numeric_limits<int64_t>::max() || taken.size() < c_window / 8) {
                std::ranges::sort(taken, {}, &Placement::id);
                for (const Placement& placement : taken)
                    placements.Add(placement);
                continue;
            }
            // Leaves are numbered from the root's 1 upwards, so 0 is an id without a cell.
            for (const Placement& placement : taken)
                leafOf[placement.id - start] = placement.leaf;
            for (int64_t at = 0; at < c_window; ++at) {
                if (leafOf[at] != 0)
                    placements.Add({start + at, std::exchange(leafOf[at], 0)});
            }
        }
    }

    /// The nodes of a level, numbered from `first`.
    struct Level {
        int64_t first = 0;
        /// Of each cell, from `first`.
        std::vector<uint32_t> nodeOf;

        int64_t NodeOf(size_t cell) const { return first + nodeOf[cell]; }
    };

    /// The places of the cells in the order in which neighbours fill the nodes, which take a sixth of the room of the
    /// centres that are arranged.
    std::vector<uint32_t> ArrangedOrder(const Spool<Cell>& cells) const {
        return ArrangedOrder(cells.Size(), [&](auto&& add) { cells.ForEach(add); });
    }
    std::vector<uint32_t> ArrangedOrder(std::span<const Cell> cells) const {
        return ArrangedOrder(cells.size(), [&](auto&& add) { std::ranges::for_each(cells, add); });
    }
    template <class ForEach>
    std::vector<uint32_t> ArrangedOrder(size_t count, ForEach&& forEach) const {
        if (count > std::numeric_limits<uint32_t>::max())
            throw Error("A level of a spatial index has too many entries to be packed in memory.");
        std::vector<TileItem> centers;
        centers.reserve(count);
        forEach([&](const Cell& cell) { centers.push_back(CenterOf(cell, centers.size())); });
        ArrangeInTiles(centers, FanOut());
        std::vector<uint32_t> order(centers.size());
        for (size_t at = 0; at < centers.size(); ++at)
            order[at] = centers[at].item;
        return order;
    }

    /// Puts the cells into nodes in their `order`, and tells the node of each.
    Level WriteLevel(std::span<const Cell> cells, std::vector<uint32_t> order, uint16_t depth) {
        const size_t fanOut = FanOut(), count = (cells.size() + fanOut - 1) / fanOut;

        const int64_t firstNumber = count == 1 ? c_rootNode : std::exchange(m_nextNode, m_nextNode + count);
        Level level{firstNumber, std::vector<uint32_t>(cells.size())};
        std::vector<uint32_t>& nodeOf = level.nodeOf;
        // Gathering a node's cells from all over the level is what takes the time, so nodes are filled a thousand at
        // a time on all threads, and then written in their order.
        std::vector<Blob> nodes(std::min(count, c_nodesAtOnce), Blob(m_node.size()));
        std::vector<Cell> covers(nodes.size());
        for (size_t first = 0; first < count; first += c_nodesAtOnce) {
            const size_t filled = std::min(c_nodesAtOnce, count - first);
            tbb::this_task_arena::isolate([&] {
                ParallelFor(filled, [&](size_t i) {
                    const size_t begin = (first + i) * fanOut, end = std::min(begin + fanOut, cells.size());
                    const int64_t number = firstNumber + static_cast<int64_t>(first + i);
                    covers[i] = FillNode(nodes[i], number, depth, [&](auto&& visit) {
                        for (size_t at = begin; at < end; ++at) {
                            nodeOf[order[at]] = static_cast<uint32_t>(first + i);
                            visit(cells[order[at]]);
                        }
                    });
                });
            });
            for (size_t i = 0; i < filled; ++i) {
                const size_t begin = (first + i) * fanOut, end = std::min(begin + fanOut, cells.size());
                const int64_t number = firstNumber + static_cast<int64_t>(first + i);
                if (depth > 0) {
                    for (size_t at = begin; at < end; ++at) {
                        m_putParent.BindInteger(1, cells[order[at]].id);
                        m_putParent.BindInteger(2, number);
                        m_putParent.Run();
                    }
                }
                m_putNode.BindInteger(1, number);
                m_putNode.BindBytes(2, nodes[i]);
                m_putNode.Run();
                m_written.push_back(covers[i]);
            }
        }
        return level;
    }

    /// Fills `node` with the cells that `members` visits, and tells the cell that covers them all.
    template <class Members>
    static Cell FillNode(Blob& node, int64_t number, uint16_t depth, Members&& members) {
        std::ranges::fill(node, 0);
        uint8_t* at = node.data() + c_nodeHeaderSize;
        uint16_t count = 0;
        std::optional<Cell> cover;
        members([&](const Cell& cell) {
            at = PutBigEndian<uint64_t>(at, cell.id);
            for (float side : {cell.xMin, cell.xMax, cell.yMin, cell.yMax})
                at = PutBigEndian(at, std::bit_cast<uint32_t>(side));
            cover = !cover ? Cell{number, cell.xMin, cell.xMax, cell.yMin, cell.yMax}
                           : Cell{number, std::min(cover->xMin, cell.xMin), std::max(cover->xMax, cell.xMax),
                                  std::min(cover->yMin, cell.yMin), std::max(cover->yMax, cell.yMax)};
            ++count;
        });
        PutBigEndian(PutBigEndian<uint16_t>(node.data(), number == c_rootNode ? depth : 0), count);
        return *cover;
    }

    static constexpr size_t c_nodesAtOnce = 1024;
    /// A large index is parted into 2 to the power of this many regions at once at most.
    static constexpr int c_mostPartings = 6;

    Blob m_node;
    Statement m_putNode, m_putParent;
    int64_t m_nextNode = c_rootNode + 1;
    /// The cells that stand for the nodes of the level that is being written.
    std::vector<Cell> m_written;
};

template <class Visit>
void ForEachEnvelope(Database& database, const TableDefinition& table, Visit&& visit) {
    Statement shapes(database, Format("SELECT t.{0}, t.{1} FROM {2} t WHERE t.{1} NOT NULL ORDER BY 1", table.id,
                                      QuoteIdentifier(table.shapeColumn), table.source));
    while (shapes.Step())
        visit(shapes.Integer(0), ShapeBlob(BytesOf(shapes.Column(1))).Envelope());
}

/// The values of an index entry for the row that `row` stands for in SQL.
String EntryValues(const TableDefinition& table, StringView row) {
    return Format("{0}.{1}, ST_MinX({0}.{2}), ST_MaxX({0}.{2}), ST_MinY({0}.{2}), ST_MaxY({0}.{2})", row, table.id,
                  QuoteIdentifier(table.shapeColumn));
}

}  // namespace

std::optional<PackedRtree::Cell> PackedRtree::CellOf(ObjectId oid, const WKSEnvelope& envelope) {
    if (envelope.IsEmpty())
        return std::nullopt;
    return Cell{oid, RoundedDown(envelope.xMin), RoundedUp(envelope.xMax), RoundedDown(envelope.yMin),
                RoundedUp(envelope.yMax)};
}

void PackedRtree::Add(ObjectId oid, const WKSEnvelope& envelope) {
    if (const auto cell = CellOf(oid, envelope))
        Add(*cell);
}

void PackedRtree::Add(std::span<const Cell> cells) {
    for (const Cell& cell : cells)
        Add(cell);
}

void PackedRtree::Add(const Cell& cell) {
    m_cells.Add(cell);
}

void PackedRtree::Write(Database& database, const TableDefinition& table) const {
    const String name = QuoteIdentifier(table.SpatialIndexName());
    // An index built anew in the place of one that stands keeps the declarations of the file as they were, as an
    // index brought up to date row by row does: another program's file may declare it otherwise, or not at all.
    const bool stands = database.Has(table.SpatialIndexName());
    database.Execute("DROP TABLE IF EXISTS main." + name);
    database.Execute(Format("CREATE VIRTUAL TABLE {} USING rtree(id, minx, maxx, miny, maxy)", name));
    if (!stands)
        DeclareExtension(database, table, "gpkg_rtree_index", "write-only");

    // The ids ascend, most of them one after another, and for those SQLite gives the next itself without looking for
    // it first: they are written with their leaves alone, which halves what each of them is given.
    const String into = "INSERT OR FAIL INTO " + Shadow(table, "rowid");
    std::vector<int64_t> leaves;
    const auto writeLeaves = [&] {
        database.InsertRows(into + " (nodeno)", 1, leaves.size(),
                            [&](Statement& insert, int at, size_t i) { insert.BindInteger(at, leaves[i]); });
        leaves.clear();
    };
    const size_t leavesAtOnce = 64 * Database::RowsPerInsert(1);
    int64_t highest = 0;
    NodeWriter(database, table).WriteTree(m_cells, [&](int64_t id, int64_t leaf) {
        if (id == highest + 1) {
            leaves.push_back(leaf);
            if (leaves.size() == leavesAtOnce)
                writeLeaves();
        } else {
            writeLeaves();
            database.InsertRows(into, 2, 1, [&](Statement& insert, int at, size_t) {
                insert.BindInteger(at, id);
                insert.BindInteger(at + 1, leaf);
            });
        }
        highest = id;
    });
    writeLeaves();
}

WKSEnvelope RebuildSpatialIndex(Database& database, const TableDefinition& table) {
    PackedRtree tree;
    WKSEnvelope extent;
    ForEachEnvelope(database, table, [&](ObjectId oid, const WKSEnvelope& envelope) {
        tree.Add(oid, envelope);
        extent.Include(envelope);
    });
    tree.Write(database, table);
    return extent;
}

void IdRuns::Add(ObjectId oid) {
    ++m_count;
    if (!m_runs.empty() && m_runs.back().second + 1 == oid)
        m_runs.back().second = oid;
    else
        m_runs.emplace_back(oid, oid);
}

std::optional<WKSEnvelope> UpdateSpatialIndex(Database& database, const TableDefinition& table, const IdRuns& changed) {
    const String index = QuoteIdentifier(table.SpatialIndexName());
    const String beyondBreakEven =
        Format("SELECT 1 FROM {} LIMIT 1 OFFSET {}", Shadow(table, "rowid"), changed.Size() * c_bulkAdvantage);
    if (changed.Size() > c_bulkAdvantage && database.Value(beyondBreakEven).IsNull())
        return RebuildSpatialIndex(database, table);
    Statement remove(database, Format("DELETE FROM {} WHERE id = ?", index));
    Statement add(database,
                  Format("INSERT INTO {} SELECT {} FROM {} t WHERE t.{} = ? AND NOT ST_IsEmpty(t.{})", index,
                         EntryValues(table, "t"), table.source, table.id, QuoteIdentifier(table.shapeColumn)));
    changed.ForEach([&](ObjectId oid) {
        for (Statement* statement : {&remove, &add}) {
            statement->BindInteger(1, oid);
            statement->Run();
        }
    });
    return std::nullopt;
}

void DropSpatialIndex(Database& database, const TableDefinition& table) {
    DropSpatialIndexTriggers(database, table);
    database.Execute("DROP TABLE IF EXISTS main." + QuoteIdentifier(table.SpatialIndexName()));
    if (database.Has("gpkg_extensions")) {
        database.Execute(
            "DELETE FROM gpkg_extensions WHERE table_name = ? COLLATE NOCASE AND extension_name = 'gpkg_rtree_index'",
            {table.name});
    }
}

void CreateSpatialIndexTriggers(Database& database, const TableDefinition& table) {
    const String index = QuoteIdentifier(table.SpatialIndexName()), shape = QuoteIdentifier(table.shapeColumn);
    const String present = Format("(NEW.{0} NOT NULL AND NOT ST_IsEmpty(NEW.{0}))", shape);
    const String absent = Format("(NEW.{0} IS NULL OR ST_IsEmpty(NEW.{0}))", shape);
    const String sameId = Format("OLD.{0} = NEW.{0} AND ", table.id),
                 newId = Format("OLD.{0} != NEW.{0} AND ", table.id);
    const String add = Format("INSERT OR REPLACE INTO {} VALUES ({});", index, EntryValues(table, "NEW"));
    const String remove = Format("DELETE FROM {} WHERE id = OLD.{};", index, table.id);

    const auto create = [&](StringView suffix, const String& event, const String& condition, const String& action) {
        database.Execute(Format("CREATE TRIGGER {} AFTER {} ON {} WHEN {} BEGIN {} END", Shadow(table, suffix), event,
                                table.source, condition, action));
    };
    create("insert", "INSERT", present, add);
    create("update1", "UPDATE OF " + shape, sameId + present, add);
    create("update2", "UPDATE OF " + shape, sameId + absent, remove);
    create("update3", "UPDATE", newId + present, remove + ' ' + add);
    create("update4", "UPDATE", newId + absent,
           Format("DELETE FROM {0} WHERE id IN (OLD.{1}, NEW.{1});", index, table.id));
    create("delete", "DELETE", Format("OLD.{} NOT NULL", shape), remove);
}

void DropSpatialIndexTriggers(Database& database, const TableDefinition& table) {
    for (const Record& trigger : SpatialIndexTriggers(database, table))
        database.Execute("DROP TRIGGER " + QuoteIdentifier(trigger[0].Text()));
}

std::vector<Record> SpatialIndexTriggers(Database& database, const TableDefinition& table) {
    return database.Records(
        "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE "
        "AND substr(name, 1, length(?2)) = ?2 COLLATE NOCASE",
        {table.name, table.SpatialIndexName() + '_'});
}

IdSet SearchSpatialIndex(Database& database, const TableDefinition& table, const WKSEnvelope& window) {
    std::vector<ObjectId> ids;
    Statement search(database, Format("SELECT id FROM {} WHERE maxx >= ? AND minx <= ? AND maxy >= ? AND miny <= ?",
                                      QuoteIdentifier(table.SpatialIndexName())));
    for (int at = 1; double side : {window.xMin, window.xMax, window.yMin, window.yMax})
        search.Bind(at++, side);
    while (search.Step())
        ids.push_back(search.Integer(0));
    return IdSet(std::move(ids));
}

std::optional<int64_t> SpatialIndexShortfall(Database& database, const TableDefinition& table) {
    const int64_t entries =
        database.Value(Format("SELECT count(*) FROM {}", QuoteIdentifier(table.SpatialIndexName()))).Integer();
    const String shapes =
        Format("SELECT count(*) FROM {} t WHERE t.{} NOT NULL", table.source, QuoteIdentifier(table.shapeColumn));
    // Empty shapes have no entry; only a count that falls short of the shapes asks which are empty.
    if (database.Value(shapes).Integer() <= entries)
        return std::nullopt;
    const int64_t present =
        database.Value(Format("{} AND NOT ST_IsEmpty(t.{})", shapes, QuoteIdentifier(table.shapeColumn))).Integer();
    return present > entries ? std::optional(present - entries) : std::nullopt;
}

WKSEnvelope MeasureExtent(Database& database, const TableDefinition& table) {
    WKSEnvelope extent;
    ForEachEnvelope(database, table, [&](ObjectId, const WKSEnvelope& envelope) { extent.Include(envelope); });
    return extent;
}

}  // namespace kessaline::gpkg
