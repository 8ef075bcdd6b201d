#include "host/data/gpkg/rtree.h"

#include <bit>

#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/where_clause.h"
#include "host/geometry/tile_order.h"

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

/// Writes the nodes of a tree from its leaves upwards.
class NodeWriter {
public:
    NodeWriter(Database& database, const TableDefinition& table)
        : m_node(database.Value(Format("SELECT data FROM {}", Shadow(table, "node"))).Bytes()),
          m_putNode(database, Format("REPLACE INTO {} VALUES (?, ?)", Shadow(table, "node"))),
          m_putParent(database, Format("INSERT INTO {} VALUES (?, ?)", Shadow(table, "parent"))) {}

    size_t FanOut() const { return (m_node.size() - c_nodeHeaderSize) / c_cellSize; }

    /// Puts `count` cells, in their order, into nodes, and returns the cells that stand for those.
    template <class CellAt>
    std::vector<Cell> WriteLevel(size_t count, uint16_t depth, CellAt&& cellAt) {
        std::vector<Cell> nodes, cells;
        for (size_t first = 0; first < count; first += FanOut()) {
            cells.clear();
            for (size_t i = first; i < std::min(first + FanOut(), count); ++i)
                cells.push_back(cellAt(i));
            nodes.push_back(WriteNode(count <= FanOut() ? c_rootNode : m_nextNode++, depth, cells));
        }
        return nodes;
    }

private:
    Cell WriteNode(int64_t number, uint16_t depth, std::span<const Cell> cells) {
        std::ranges::fill(m_node, 0);
        uint8_t* at = PutBigEndian<uint16_t>(m_node.data(), number == c_rootNode ? depth : 0);
        at = PutBigEndian(at, static_cast<uint16_t>(cells.size()));
        Cell cover = cells[0];
        for (const Cell& cell : cells) {
            at = PutBigEndian<uint64_t>(at, cell.id);
            for (float side : {cell.xMin, cell.xMax, cell.yMin, cell.yMax})
                at = PutBigEndian(at, std::bit_cast<uint32_t>(side));
            cover = {number, std::min(cover.xMin, cell.xMin), std::max(cover.xMax, cell.xMax),
                     std::min(cover.yMin, cell.yMin), std::max(cover.yMax, cell.yMax)};
            if (depth > 0) {
                m_putParent.BindInteger(1, cell.id);
                m_putParent.BindInteger(2, number);
                m_putParent.Run();
            }
        }
        m_putNode.BindInteger(1, number);
        m_putNode.BindBytes(2, m_node);
        m_putNode.Run();
        return cover;
    }

    Blob m_node;
    Statement m_putNode, m_putParent;
    int64_t m_nextNode = c_rootNode + 1;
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

void PackedRtree::Add(ObjectId oid, const WKSEnvelope& envelope) {
    if (!envelope.IsEmpty()) {
        m_cells.push_back({oid, RoundedDown(envelope.xMin), RoundedUp(envelope.xMax), RoundedDown(envelope.yMin),
                           RoundedUp(envelope.yMax)});
    }
}

void PackedRtree::Write(Database& database, const TableDefinition& table) const {
    const String name = QuoteIdentifier(table.SpatialIndexName());
    database.Execute("DROP TABLE IF EXISTS main." + name);
    database.Execute(Format("CREATE VIRTUAL TABLE {} USING rtree(id, minx, maxx, miny, maxy)", name));
    DeclareExtension(database, table, "gpkg_rtree_index", "write-only");
    NodeWriter writer(database, table);

    std::vector<TileItem> order;
    order.reserve(m_cells.size());
    for (const Cell& cell : m_cells)
        order.emplace_back(WKSEnvelope{cell.xMin, cell.yMin, cell.xMax, cell.yMax},
                           static_cast<uint32_t>(order.size()));
    ArrangeInTiles(order, writer.FanOut());

    std::vector<Cell> level = writer.WriteLevel(order.size(), 0, [&](size_t i) { return m_cells[order[i].item]; });
    std::vector<uint32_t> leafOf(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        leafOf[order[i].item] = static_cast<uint32_t>(level[i / writer.FanOut()].id);
    for (uint16_t depth = 1; level.size() > 1; ++depth)
        level = writer.WriteLevel(level.size(), depth, [&](size_t i) { return level[i]; });

    database.InsertRows("INSERT OR FAIL INTO " + Shadow(table, "rowid"), 2, m_cells.size(),
                        [&](Statement& insert, int at, size_t i) {
                            insert.BindInteger(at, m_cells[i].id);
                            insert.BindInteger(at + 1, leafOf[i]);
                        });
}

void RebuildSpatialIndex(Database& database, const TableDefinition& table) {
    PackedRtree tree;
    ForEachEnvelope(database, table, [&](ObjectId oid, const WKSEnvelope& envelope) { tree.Add(oid, envelope); });
    tree.Write(database, table);
}

void UpdateSpatialIndex(Database& database, const TableDefinition& table, const IdSet& changed) {
    const String index = QuoteIdentifier(table.SpatialIndexName());
    const String beyondBreakEven =
        Format("SELECT 1 FROM {} LIMIT 1 OFFSET {}", Shadow(table, "rowid"), changed.size() * c_bulkAdvantage);
    if (changed.size() > c_bulkAdvantage && database.Value(beyondBreakEven).IsNull())
        return RebuildSpatialIndex(database, table);
    Statement remove(database, Format("DELETE FROM {} WHERE id = ?", index));
    Statement add(database,
                  Format("INSERT INTO {} SELECT {} FROM {} t WHERE t.{} = ? AND NOT ST_IsEmpty(t.{})", index,
                         EntryValues(table, "t"), table.source, table.id, QuoteIdentifier(table.shapeColumn)));
    for (ObjectId oid : changed) {
        for (Statement* statement : {&remove, &add}) {
            statement->BindInteger(1, oid);
            statement->Run();
        }
    }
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

WKSEnvelope MeasureExtent(Database& database, const TableDefinition& table) {
    WKSEnvelope extent;
    ForEachEnvelope(database, table, [&](ObjectId, const WKSEnvelope& envelope) { extent.Include(envelope); });
    return extent;
}

}  // namespace kessaline::gpkg
