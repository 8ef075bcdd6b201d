#pragma once

// Cutting one raster into several, as tiles of a grid or one for each polygon.
//
// Guarantees, each tested under its name:
// - TilesAppearTogether: the outputs of one split appear in their folder together at `Commit`, or none of them
//   does, also when the process is killed; what they replace stays until then.
// - BottomRowFirst: tiles are numbered in rows from the bottom left, each row from left to right, and a tile of
//   the last column or the top row is cut back to the raster's extent.

#include "host/data/raster/raster_statistics.h"

namespace kessaline {

/// The tiles of a split: their size and step in map units, and how many along each axis.
struct SplitGrid {
    WKSEnvelope extent;
    double tileWidth = 0, tileHeight = 0;
    double overlap = 0;
    int64_t tilesX = 1, tilesY = 1;

    /// Of the tile in row `row` from the bottom and column `column` from the left, cut back to the extent.
    WKSEnvelope Tile(int64_t column, int64_t row) const;
};

/// Tiles of at least `columns` x `rows` cells (16 at least), overlapping by `overlap` map units. An axis on which a
/// tile is no larger than the overlap has no tiles.
SplitGrid TilesOfSize(const WKSEnvelope& extent, double tileWidth, double tileHeight, double overlap);
/// `tilesX` x `tilesY` tiles that cover the extent, overlapping by `overlap` map units; each of whole cells.
SplitGrid TilesOfNumber(const WKSEnvelope& extent, double cellWidth, double cellHeight, int64_t tilesX, int64_t tilesY,
                        double overlap);

/// What each piece of a split gets beyond its cells.
struct SplitPieceSettings {
    RasterWriteOptions write;
    /// Statistics, counted as these say; none computes none.
    std::optional<StatisticsOptions> statistics;
    std::optional<PyramidOptions> pyramids;
};

/// Writes the pieces of a split into a folder, each as a view is saved, so that they appear together.
class RasterSplitWriter {
public:
    /// Throws 258 when a piece would replace a dataset and `overwrite` is off.
    RasterSplitWriter(StringView folder, bool overwrite);
    ~RasterSplitWriter();

    /// Throws unless a piece named `name` may be written.
    void CheckName(StringView name) const;
    /// Writes a piece; `mask`, when given, gives the cells outside it the view's NoData. Pieces may be written on
    /// several threads at once. A piece without a cell of data is left out, and false returned.
    bool Write(const Raster& piece, StringView name, const SplitPieceSettings& settings, const Poll& poll,
               const Geometry* mask = nullptr);
    /// The pieces appear.
    void Commit();
    /// Has `Commit` hand the pieces to a change of the folder that is open on this thread, where there is one, to
    /// take effect with it (`FileStage::JoinOpenChanges`).
    void JoinOpenChanges();

private:
    /// Where the piece goes; throws as `CheckName` does.
    RasterLocation Checked(StringView name) const;

    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace kessaline
