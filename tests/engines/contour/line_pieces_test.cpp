/*
 * Builds contour lines out of small pieces and checks how LinePieces links them, chains them and
 * reads them back. Open creates a piece and numbers its vertices; later AddPieceVertices calls
 * with a count of 0 join two pieces, where true names a piece's start and false its end. A link of
 * -1 is a side still open and 0 a closed one, so piece ids begin at 1. A vertex that both pieces
 * hold at a joint appears twice in the line that ReadAll returns.
 */
#include "engines/contour/line_pieces.h"

#include <gmock/gmock.h>

namespace kessaline {
namespace {

using testing::ElementsAre;

/// Opens a piece with the given vertices in sequence from 0.
int32_t Open(LinePieces& pieces, double level, std::vector<WKSPoint> points) {
    const int32_t id = pieces.AddPieceVertices(0, -1, true, false, static_cast<int32_t>(points.size()), level);
    for (size_t i = 0; i < points.size(); ++i)
        pieces.AddVertex(points[i], level, id, static_cast<int32_t>(i));
    return id;
}

struct Read {
    double level;
    std::vector<WKSPoint> points;
};

// Each line is copied out of the callback's vector, so the result does not depend on what
// ReadLines does with that vector afterwards.
std::vector<Read> ReadAll(LinePieces& pieces) {
    std::vector<Read> lines;
    pieces.ReadLines({}, [&](double level, std::vector<WKSPoint>& points) { lines.push_back({level, points}); });
    return lines;
}

constexpr WKSPoint A{0, 0}, B{1, 0}, C{1, 1}, D{0, 1};

TEST(LinePieces, LinksBothWays) {
    LinePieces pieces;
    const int32_t first = Open(pieces, 5, {A, B, C}), second = Open(pieces, 5, {A, D, C});
    EXPECT_EQ(pieces.AddPieceVertices(first, second, true, true, 0, 5), 0);
    EXPECT_EQ(pieces.Piece(first).startLink, second);
    EXPECT_EQ(pieces.Piece(second).startLink, first);
    EXPECT_FALSE(pieces.Piece(second).reversed);
    // Joining the ends as well closes the ring. Both pieces run from A to C, so one has to be
    // turned round: the higher id, second, gets the mark and first keeps its direction.
    pieces.AddPieceVertices(first, second, false, false, 0, 5);
    EXPECT_TRUE(pieces.Piece(second).reversed);
    EXPECT_FALSE(pieces.Piece(first).reversed);
    // Closing a side: the neighbour 0.
    const int32_t third = Open(pieces, 5, {A, B});
    EXPECT_EQ(pieces.AddPieceVertices(third, 0, false, false, 0, 5), third);
    EXPECT_EQ(pieces.Piece(third).endLink, 0);
    EXPECT_EQ(pieces.Piece(third).startLink, -1);
    // 3 + 3 + 2 vertices: calls that link or close with a count of 0 add none.
    EXPECT_EQ(pieces.VertexTotal(), 8);

    // The ring of two is one closed line, the higher piece taken backwards.
    const auto lines = ReadAll(pieces);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0].points, ElementsAre(A, B, C, C, D, A));
    EXPECT_THAT(lines[1].points, ElementsAre(A, B));
}

TEST(LinePieces, ChainsPieces) {
    LinePieces pieces;
    // An open line whose middle piece has the lowest id: 2, then 1, then 3.
    const int32_t middle = Open(pieces, 1, {B, C}), head = Open(pieces, 1, {A, B}), tail = Open(pieces, 1, {C, D});
    pieces.AddPieceVertices(head, middle, false, true, 0, 1);
    pieces.AddPieceVertices(middle, tail, false, true, 0, 1);
    pieces.CloseEnd(head, true);
    // A ring of three pieces, and a piece that closed on itself.
    const int32_t r1 = Open(pieces, 2, {A, B}), r2 = Open(pieces, 2, {B, C}), r3 = Open(pieces, 2, {C, A});
    pieces.AddPieceVertices(r1, r2, false, true, 0, 2);
    pieces.AddPieceVertices(r2, r3, false, true, 0, 2);
    pieces.AddPieceVertices(r3, r1, false, true, 0, 2);
    const int32_t loop = Open(pieces, 3, {A, B, C, A});
    pieces.AddPieceVertices(loop, loop, false, true, 0, 3);

    // Chaining rewrites the links: endLink becomes the next piece in reading order, with 0 after
    // the last, and startLink of the line's highest id names its first piece. The open line reads
    // 2, 1, 3, so piece 3 points at 2; in the ring 4, 5, 6 piece 6 points at 4.
    pieces.ChainPieces();
    EXPECT_EQ(pieces.Piece(tail).startLink, head);  // the highest id holds the head
    EXPECT_EQ(pieces.Piece(middle).startLink, 0);
    EXPECT_EQ(pieces.Piece(head).endLink, middle);
    EXPECT_EQ(pieces.Piece(middle).endLink, tail);
    EXPECT_EQ(pieces.Piece(tail).endLink, 0);
    EXPECT_EQ(pieces.Piece(r3).startLink, r1);
    EXPECT_EQ(pieces.Piece(loop).startLink, loop);

    // The same three lines in a fresh store, read without calling ChainPieces here and without
    // closing the open line's start.
    LinePieces again;
    const int32_t m = Open(again, 1, {B, C}), h = Open(again, 1, {A, B}), t = Open(again, 1, {C, D});
    again.AddPieceVertices(h, m, false, true, 0, 1);
    again.AddPieceVertices(m, t, false, true, 0, 1);
    const int32_t a1 = Open(again, 2, {A, B}), a2 = Open(again, 2, {B, C}), a3 = Open(again, 2, {C, A});
    again.AddPieceVertices(a1, a2, false, true, 0, 2);
    again.AddPieceVertices(a2, a3, false, true, 0, 2);
    again.AddPieceVertices(a3, a1, false, true, 0, 2);
    const int32_t closed = Open(again, 3, {A, B, C, A});
    again.AddPieceVertices(closed, closed, false, true, 0, 3);
    const auto lines = ReadAll(again);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0].points, ElementsAre(A, B, B, C, C, D));
    EXPECT_THAT(lines[1].points, ElementsAre(A, B, B, C, C, A));
    EXPECT_THAT(lines[2].points, ElementsAre(A, B, C, A));
}

TEST(LinePieces, LinesInOrder) {
    // By level, then by the highest piece of each line; vertices by sequence, also those before the first.
    LinePieces pieces;
    const int32_t high = Open(pieces, 20, {A, B});
    const int32_t low = pieces.AddPieceVertices(0, -1, false, false, 3, 10);
    pieces.AddVertex(C, 10, low, 1);
    pieces.AddVertex(D, 10, low, -2);
    pieces.AddVertex(B, 10, low, -1);
    const int32_t later = Open(pieces, 10, {D, A});
    const auto lines = ReadAll(pieces);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, 10);
    EXPECT_THAT(lines[0].points, ElementsAre(D, B, C));
    EXPECT_THAT(lines[1].points, ElementsAre(D, A));
    EXPECT_EQ(lines[2].level, 20);
    // The ids show that level sorts before piece: high was opened first, yet its line is read
    // last.
    EXPECT_LT(low, later);
    EXPECT_LT(high, low);
}

TEST(LinePieces, LinesComeBackWholeFromSortsLargerThanMemory) {
    // More vertices and pieces than either sort holds in memory: lines of three pieces, the middle one opened first
    // and taken backwards, on three levels.
    constexpr int c_lines = 30'000;
    LinePieces pieces;
    const auto point = [](int line, int k) { return WKSPoint{double(line), double(k)}; };
    for (int line = 0; line < c_lines; ++line) {
        const double level = line % 3;
        const int32_t middle = Open(pieces, level, {point(line, 3), point(line, 2)});
        const int32_t head = Open(pieces, level, {point(line, 0), point(line, 1)});
        const int32_t tail = Open(pieces, level, {point(line, 3), point(line, 4), point(line, 5)});
        // The middle piece runs from point 3 to point 2, so its end meets the head's end and its
        // start the tail's start. Turned round it gives 2, 3, and the tail then repeats 3.
        pieces.AddPieceVertices(head, middle, false, false, 0, level);
        pieces.AddPieceVertices(middle, tail, true, true, 0, level);
        pieces.CloseEnd(head, true);
        pieces.CloseEnd(tail, false);
    }
    const auto lines = ReadAll(pieces);
    ASSERT_EQ(lines.size(), size_t{c_lines});
    for (int i = 0; i < c_lines; ++i) {
        // Level 0 holds lines 0, 3, 6 ..., then level 1 lines 1, 4 ...
        const int perLevel = c_lines / 3, line = i % perLevel * 3 + i / perLevel;
        ASSERT_EQ(lines[static_cast<size_t>(i)].level, line % 3);
        ASSERT_THAT(lines[static_cast<size_t>(i)].points,
                    ElementsAre(point(line, 0), point(line, 1), point(line, 2), point(line, 3), point(line, 3),
                                point(line, 4), point(line, 5)))
            << i;
    }
}

}  // namespace
}  // namespace kessaline
