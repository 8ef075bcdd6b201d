#pragma once

// Contour lines as the sweep traces them: runs of vertices without interruption, the line pieces, each of which
// knows the piece that continues it at either end. The vertices go to an external sort as they are traced, and one
// record per piece to another, both ordered by level and piece; after the sweep the pieces are chained into whole
// lines, and their table is written to a file in the order of the pieces' sort and let go of. Reading that file and
// the vertex sort back yields each line once its last piece has been read.
//
// Guarantees, each tested under its name:
// - LinksBothWays: joining two pieces links each to the other at the ends that meet; two pieces joined at the same
//   kind of end at both ends (a ring of two) reverse the one with the higher id.
// - ChainsPieces: after `ChainPieces` every line is a list from its head through the end links, each piece marked
//   whether its vertices run backwards; open lines start at their lowest-numbered open end, rings at their
//   lowest-numbered piece, and a piece closed on itself is a line of its own.
// - LinesInOrder: lines come back by level from the lowest, and within a level in the order of the highest piece id
//   of each, with their vertices in sequence.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/external_sort.h"
#include "platform/page_buffer.h"

namespace kessaline {

/// Link values: -1 not linked yet, 0 the line ends here, n > 0 piece n. A piece's vertices are counted as they are read
/// back from their sort, where they follow each other.
struct LinePiece {
    int32_t startLink = -1;
    /// Beside `reversed` in 32 bits, as the table holds a piece for every few vertices of every line.
    int32_t endLink : 31 = -1;
    bool reversed : 1 = false;
};
static_assert(sizeof(LinePiece) == 8);

struct VertexRecord {
    double x, y;
    /// The stored level value.
    double level;
    int32_t pieceId;
    /// The vertex's place in its piece: negative ones lie before the piece's first vertex.
    int32_t sequence;
};

struct PieceRecord {
    double level;
    int32_t pieceId;
    int32_t unused = 0;
};

/// Level, then piece, then sequence, ascending.
inline bool CompareVertexRecords(const VertexRecord& a, const VertexRecord& b) {
    if (a.level != b.level)
        return a.level < b.level;
    if (a.pieceId != b.pieceId)
        return a.pieceId < b.pieceId;
    return a.sequence < b.sequence;
}

/// Level, then piece, ascending.
inline bool ComparePieceRecords(const PieceRecord& a, const PieceRecord& b) {
    return a.level != b.level ? a.level < b.level : a.pieceId < b.pieceId;
}

class LinePieces {
public:
    /// How many pieces `ReadLines` reads between two calls of its `poll`.
    static constexpr int64_t c_piecesPerPoll = 1024;

    LinePieces();

    /// Adds `vertexCount` vertices to a piece, or opens a new one when `pieceId` is 0; with `neighbourId` of 0 or
    /// more, links the piece's start (`atStart`) or end to it, and the neighbour's start (`neighbourAtStart`) or end
    /// back. Returns the piece to go on with, or 0 when two existing pieces were joined.
    int32_t AddPieceVertices(int32_t pieceId, int32_t neighbourId, bool atStart, bool neighbourAtStart,
                             int32_t vertexCount, double level);
    /// Sends one vertex to the vertex sort; the piece's count comes from `AddPieceVertices`.
    void AddVertex(WKSPoint point, double level, int32_t pieceId, int32_t sequence) {
        m_vertices.Add({point.x, point.y, level, pieceId, sequence});
    }
    /// Ends a piece at its start or its end.
    void CloseEnd(int32_t pieceId, bool atStart) { (atStart ? Piece(pieceId).startLink : Piece(pieceId).endLink) = 0; }

    void ChainPieces();

    /// Chains the pieces, sorts both sorts, and writes the pieces in the order in which they are read, after which
    /// `Piece` has none; a failing disk throws.
    void Sort();
    /// Hands each line to `line` with its stored level, in the order of the sorts, sorting first where `Sort` has
    /// not. `poll` is asked now and then and throws to stop.
    void ReadLines(const std::function<void()>& poll,
                   const std::function<void(double level, std::vector<WKSPoint>& points)>& line);

    int64_t VertexTotal() const { return m_vertexTotal; }
    int32_t Count() const { return m_count; }
    LinePiece& Piece(int32_t id) {
        return reinterpret_cast<LinePiece*>(m_pieces[static_cast<size_t>(id) >> c_chunkBits].Data())[id & c_chunkMask];
    }
    const LinePiece& Piece(int32_t id) const { return const_cast<LinePieces&>(*this).Piece(id); }

private:
    /// A piece as `ReadLines` reads it, in the order of the pieces' sort.
    struct OrderedPiece {
        double level;
        int32_t id;
        LinePiece piece;
    };
    /// A piece read back whose line is not yet gathered: the piece after it in its line, and its vertices.
    struct WaitingPiece {
        int32_t next;
        std::vector<WKSPoint> vertices;
    };

    /// Appends the vertices of the line whose head is `head` to `out`, from the pieces waiting.
    void GatherChain(int32_t head, std::vector<WKSPoint>& out);

    /// Adds a piece that is linked to nothing yet.
    void AddPiece();

    /// The table in chunks that grow without moving their entries, whose pages the system gives only as they are
    /// written and takes back as the table goes; entry 0 stands for no piece. Links hold 31 bits: fewer pieces than
    /// `c_mostPieces`.
    static constexpr int32_t c_mostPieces = (1 << 30) - 1;
    static constexpr int c_chunkBits = 20;
    static constexpr int32_t c_chunkMask = (1 << c_chunkBits) - 1;
    std::vector<PageBuffer> m_pieces;
    int32_t m_count = 0;
    /// The pieces in the order in which they are read, once sorted.
    std::unique_ptr<RecordFile> m_ordered;
    std::unordered_map<int32_t, WaitingPiece> m_waiting;
    struct VertexOrder {
        bool operator()(const VertexRecord& a, const VertexRecord& b) const { return CompareVertexRecords(a, b); }
    };
    struct PieceOrder {
        bool operator()(const PieceRecord& a, const PieceRecord& b) const { return ComparePieceRecords(a, b); }
    };
    ExternalSort<VertexRecord, VertexOrder> m_vertices;
    ExternalSort<PieceRecord, PieceOrder> m_pieceRecords;
    int64_t m_vertexTotal = 0;
    bool m_sorted = false;
};

}  // namespace kessaline
