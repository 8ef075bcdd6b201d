#include "engines/contour/line_pieces.h"

#include <algorithm>
#include <exception>
#include <future>
#include <utility>

#include "platform/carried_state.h"
#include "platform/error.h"
#include "platform/items_ahead.h"

namespace kessaline {
namespace {

/// A line gathered, or at the end none, with the calls of `poll` due before it; or what stopped the gathering.
struct GatheredLine {
    int64_t polls = 0;
    bool isLine = false;
    double level = 0;
    std::vector<WKSPoint> points;
    std::exception_ptr failure;
};

}  // namespace

// The vertices come fast, and sorting them in runs of 4 MiB takes no longer than in larger ones: their sort holds
// some 10 MiB as they come and 4 as they are merged.
LinePieces::LinePieces() : m_vertices({}, size_t{4} << 20), m_pieceRecords({}, size_t{1} << 20) {
    AddPiece();
    Piece(0).startLink = 0;
    Piece(0).endLink = 0;
}

void LinePieces::AddPiece() {
    if (m_count >= c_mostPieces)
        throw Error(Format("The contours trace more than {} pieces of lines, more than can be chained. Choose a wider "
                           "interval, or contour a part of the raster at a time.",
                           NumberText(c_mostPieces)),
                    E_FAIL);
    if ((m_count & c_chunkMask) == 0)
        m_pieces.emplace_back(sizeof(LinePiece) << c_chunkBits);
    new (&Piece(m_count++)) LinePiece;
}

int32_t LinePieces::AddPieceVertices(int32_t pieceId, int32_t neighbourId, bool atStart, bool neighbourAtStart,
                                     int32_t vertexCount, double level) {
    m_vertexTotal += vertexCount;
    const bool joined = pieceId > 0 && neighbourId > 0;
    if (pieceId == 0) {
        pieceId = m_count;
        AddPiece();
        m_pieceRecords.Add({level, pieceId});
    }
    LinePiece& piece = Piece(pieceId);
    if (neighbourId != pieceId && neighbourId >= 0) {
        (atStart ? piece.startLink : piece.endLink) = neighbourId;
        if (neighbourId == 0) {
            if (neighbourAtStart)
                piece.endLink = 0;
        } else {
            LinePiece& neighbour = Piece(neighbourId);
            (neighbourAtStart ? neighbour.startLink : neighbour.endLink) = pieceId;
            // A ring of two pieces joined at the same kind of end at both ends.
            if (piece.startLink == piece.endLink && neighbour.startLink == neighbour.endLink &&
                atStart == neighbourAtStart)
                Piece(std::max(pieceId, neighbourId)).reversed = true;
        }
    }
    return joined ? 0 : pieceId;
}

void LinePieces::ChainPieces() {
    const int32_t n = Count();
    // Pieces not chained yet; piece 0 stays, so that an open end counts as not visited.
    std::vector<bool> left(static_cast<size_t>(n), true);
    const auto isLeft = [&](int32_t id) { return static_cast<bool>(left[static_cast<size_t>(id)]); };
    for (int32_t i = 1; i < n; ++i) {
        LinePiece& piece = Piece(i);
        if ((piece.startLink == -1) != (piece.endLink == -1))
            (piece.startLink == -1 ? piece.startLink : piece.endLink) = 0;
    }
    // Open lines, from a piece with an open end.
    for (int32_t i = 1; i < n; ++i) {
        LinePiece& first = Piece(i);
        if (!isLeft(i) || (first.startLink > 0 && first.endLink > 0))
            continue;
        left[static_cast<size_t>(i)] = false;
        if (first.startLink <= 0 && first.endLink <= 0) {
            first.startLink = i;
            continue;
        }
        if (first.endLink == 0) {
            first.reversed = true;
            first.endLink = first.startLink;
            first.startLink = 0;
        } else {
            first.reversed = false;
        }
        int32_t next = first.endLink, top = i;
        bool reversed = first.reversed;
        while (next != 0) {
            top = std::max(top, next);
            left[static_cast<size_t>(next)] = false;
            LinePiece& piece = Piece(next);
            const int32_t a = reversed ? piece.endLink : piece.startLink,
                          b = reversed ? piece.startLink : piece.endLink;
            int32_t on = b;
            if (isLeft(a)) {
                reversed = !reversed;
                on = a;
            }
            piece.reversed = reversed;
            piece.endLink = on;
            piece.startLink = 0;
            next = on;
        }
        Piece(top).startLink = i;
    }
    // Rings: every link of what is left is a piece.
    for (int32_t i = 1; i < n; ++i) {
        if (!isLeft(i))
            continue;
        left[static_cast<size_t>(i)] = false;
        LinePiece& first = Piece(i);
        int32_t next = first.endLink, top = i;
        first.startLink = 0;
        while (true) {
            top = std::max(top, next);
            left[static_cast<size_t>(next)] = false;
            LinePiece& piece = Piece(next);
            const int32_t s = piece.startLink, e = piece.endLink;
            if (isLeft(s)) {
                piece.reversed = true;
                piece.endLink = s;
                piece.startLink = 0;
                next = s;
            } else if (isLeft(e)) {
                piece.startLink = 0;
                next = e;
            } else {
                if (s != e)
                    piece.reversed = e != i;
                piece.startLink = piece.endLink = 0;
                break;
            }
        }
        Piece(top).startLink = i;
    }
}

void LinePieces::GatherChain(int32_t head, std::vector<WKSPoint>& out) {
    for (int32_t id = head; id > 0;) {
        const auto waiting = m_waiting.find(id);
        if (waiting == m_waiting.end())
            break;
        WaitingPiece& piece = waiting->second;
        out.insert(out.end(), piece.vertices.begin(), piece.vertices.end());
        id = piece.next;
        m_waiting.erase(waiting);
        if (id == head)
            break;
    }
}

void LinePieces::Sort() {
    if (m_sorted)
        return;
    m_sorted = true;
    // The pieces are chained while the sorts sort what they still hold: neither touches what the other does.
    std::future<void> sorted = std::async(std::launch::async, Carried([this] {
                                              m_vertices.Sort();
                                              m_pieceRecords.Sort();
                                          }));
    ChainPieces();
    sorted.get();
    // The table is read in the order of the pieces' sort, each piece once, and is not needed beside the lines that
    // are gathered from it.
    constexpr size_t c_block = 8192;
    m_ordered = std::make_unique<RecordFile>();
    std::vector<OrderedPiece> block;
    block.reserve(c_block);
    for (PieceRecord record; m_pieceRecords.Next(record);) {
        block.push_back({record.level, record.pieceId, Piece(record.pieceId)});
        if (block.size() == c_block) {
            m_ordered->Write(block.data(), sizeof(OrderedPiece), block.size());
            block.clear();
        }
    }
    m_ordered->Write(block.data(), sizeof(OrderedPiece), block.size());
    m_ordered->Rewind();
    std::vector<PageBuffer>().swap(m_pieces);
}

void LinePieces::ReadLines(const std::function<void()>& poll,
                           const std::function<void(double level, std::vector<WKSPoint>& points)>& line) {
    Sort();
    // The sorts are read and the lines gathered on a thread of their own, while this one hands on those before.
    using Lines = ItemsAhead<GatheredLine>;
    Lines lines(64, [&](const Lines::Put& put, const Lines::Stopped&) {
        int64_t read = 0, polls = 0;
        try {
            std::vector<OrderedPiece> block;
            // The vertex after those read, which begins the next piece's, and the vertices of a piece as read.
            VertexRecord vertex{};
            std::vector<WKSPoint> vertices;
            bool ahead = m_vertices.Next(vertex);
            for (int64_t left = Count() - 1; left > 0;) {
                block.resize(static_cast<size_t>(std::min<int64_t>(left, 8192)));
                m_ordered->Read(block.data(), sizeof(OrderedPiece), block.size());
                left -= static_cast<int64_t>(block.size());
                for (const OrderedPiece& ordered : block) {
                    if (poll && ++read % c_piecesPerPoll == 0)
                        ++polls;
                    const LinePiece& piece = ordered.piece;
                    vertices.clear();
                    double level = ordered.level;
                    for (; ahead && vertex.pieceId == ordered.id; ahead = m_vertices.Next(vertex)) {
                        vertices.push_back({vertex.x, vertex.y});
                        level = vertex.level;
                    }
                    if (ahead && ComparePieceRecords({vertex.level, vertex.pieceId}, {ordered.level, ordered.id}))
                        throw std::logic_error("the vertex sort holds a piece that the pieces' sort does not");
                    // Held at their size while the line waits for its other pieces.
                    m_waiting.emplace(
                        ordered.id,
                        WaitingPiece{piece.endLink, piece.reversed
                                                        ? std::vector<WKSPoint>(vertices.rbegin(), vertices.rend())
                                                        : std::vector<WKSPoint>(vertices.begin(), vertices.end())});
                    if (piece.startLink == 0)
                        continue;
                    GatheredLine item{.polls = std::exchange(polls, 0), .isLine = true, .level = level};
                    GatherChain(piece.startLink, item.points);
                    if (!put(std::move(item)))
                        return;
                }
            }
            put({.polls = polls});
        } catch (...) {
            put({.polls = polls, .failure = std::current_exception()});
        }
    });
    for (GatheredLine item; lines.Take(item);) {
        for (int64_t i = 0; i < item.polls; ++i)
            poll();
        if (item.failure)
            std::rethrow_exception(item.failure);
        if (item.isLine)
            line(item.level, item.points);
    }
}

}  // namespace kessaline
