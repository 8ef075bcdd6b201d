#pragma once

// Mosaics: several rasters combined cell by cell on one grid.
//
// Guarantees, each tested under its name:
// - OperatorsCombineCellsWithData: where inputs overlap, FIRST and LAST take the first and the last with data in the
//   order given, MINIMUM, MAXIMUM, SUM and MEAN combine all that have data, and BLEND weighs each by the distance of
//   the cell from that input's edge; a cell that no input covers with data has none.
// - WithinToleranceNotResampled: an input whose cells lie within the tolerance, a fraction of a cell, of the target
//   grid's is read cell for cell, as if it were aligned; others are resampled.
// - SameOnAnyThreadCount: the cells do not depend on the number of threads.
// - CorrectedBeforeCombined: an input's colour correction changes its values before the operator sees them.

#include <mutex>

#include "host/data/raster/colour_matching.h"
#include "host/data/raster/colour_surface.h"

namespace kessaline {

/// With their codes, which scripts and stored settings use.
enum class MosaicOperator { First = 1, Last = 2, Minimum = 3, Maximum = 4, Mean = 5, Blend = 6, Sum = 7 };
enum class ColormapMode { Reject = 0, First = 1, Last = 2, Match = 3 };

/// FIRST, LAST, BLEND, MEAN, MINIMUM, MAXIMUM and SUM in any case; any other text is FIRST.
MosaicOperator MosaicOperatorOfKeyword(StringView keyword);
/// REJECT, FIRST, LAST and MATCH in any case; any other text is REJECT.
ColormapMode ColormapModeOfKeyword(StringView keyword);

struct MosaicOptions {
    MosaicOperator op = MosaicOperator::First;
    /// REJECT gives the mosaic no colormap; FIRST and LAST the colormap of the first or last input that has one;
    /// MATCH that of the first, with the cells of the others turned into its entries of the nearest colour.
    ColormapMode colormap = ColormapMode::Reject;
    /// Values of the inputs that count as no data, such as a background.
    std::vector<double> ignoreValues;
    /// Whether they count as no data in the first input too; not where it is the target that the others go into.
    bool ignoreInFirst = true;
    /// In cells, below 1.
    double tolerance = 0;
    /// 1-bit inputs give 0 and 255.
    bool oneBitToEightBit = false;
    /// One for each input, in their order, applied to its values before they are combined; none leaves them.
    std::vector<ColourCorrection> corrections;
    /// One for each input, or none: corrections that vary over the ground, applied after those above.
    std::vector<std::shared_ptr<const ColourSurface>> surfaces;
    /// Where the inputs store a band by different scales or offsets, whether its cells are the values that theirs
    /// stand for (cell * scale + offset, each input by its own), in a band without a scale; else they are the cells as
    /// stored, without a scale, which `Unkept` says.
    bool valuesWhereScalesDiffer = false;
    /// Of each band, the scale and offset of a target that the inputs go into: where any of them stores the band by
    /// another, its cells are the values that theirs stand for stored by this one, (value - offset) / scale,
    /// whole numbers where the inputs store whole numbers. A band beyond them is as `valuesWhereScalesDiffer` says.
    std::vector<ValueScaling> storedBy;
};

/// Inputs on the grid of a target. Reads nothing until asked; `Fill` may be called on several threads at once.
class Mosaic {
public:
    /// Bands are taken by position; an input with fewer bands than the target has no data in the others.
    Mosaic(std::vector<Raster> inputs, const RasterGrid& grid, MosaicOptions options);
    ~Mosaic();

    /// The cells of one band of a window of the grid, NaN where no input has data.
    void Fill(const CellWindow& window, int band, std::span<double> cells) const;
    /// Where the inputs that the operator takes give every cell of the window, each the cells of its part of it all
    /// with data and none changed, and store them as whole numbers of `type`: those cells as they store them, and
    /// true; else false.
    bool FillStored(const CellWindow& window, int band, PixelType type, std::span<std::byte> cells) const;
    /// As the colormap mode says, for a mosaic of one band; none where the resampling of an input interpolates
    /// between its classes, whose cells are then no classes (`Unkept` says so).
    std::optional<std::vector<ColormapEntry>> Colormap() const { return m_colormap; }
    /// The type that holds every value of the inputs' cells.
    PixelType CellType() const { return m_cellType; }
    /// Of each band, the scale and offset by which the inputs' stored cells stand for their values, where every
    /// input with the band has the same; else 1 and 0. With the unit that they share, which is read at the first call,
    /// on its thread: for a source that finds its unit only in its coordinate system, that costs far more on each
    /// thread than the rest, and most mosaics are only read.
    const std::vector<ValueScaling>& Scalings() const;
    /// Whether a band's cells are values that the inputs' different scales give (`valuesWhereScalesDiffer`).
    bool GivesValues(int band) const { return band < std::ssize(m_values) && m_values[static_cast<size_t>(band)]; }
    /// Whether a band's cells are values stored by the scale of `storedBy`.
    bool StoresAgain(int band) const { return band < std::ssize(m_restored) && m_restored[static_cast<size_t>(band)]; }
    /// Of a mosaic of one band, the attribute table that every input has alike; else none.
    const std::optional<RasterValueTable>& AttributeTable() const { return m_table; }
    /// Of a mosaic of one band, the colormap that every input has alike, whatever the colormap mode; else none.
    const std::optional<std::vector<ColormapEntry>>& AgreedColormap() const { return m_agreedColormap; }
    /// What a mosaic written at `path` leaves out of its inputs' where they differ, a sentence each: the scale and
    /// offset of a band, the attribute table, the classes of inputs that the mosaic interpolates and of those that it
    /// therefore leaves out with them.
    StringArray Unkept(StringView path) const;
    /// In one sentence, that the mosaic keeps no colormap or attribute table as it interpolates the classes of an
    /// input, where it does.
    std::optional<String> InterpolatedClasses(StringView path) const;
    /// Of those, the scales, offsets and units alone.
    StringArray UnkeptScalings(StringView path) const;
    /// Of each of `bands` bands, the name, or the other part of its tables, that every input with the band gives it;
    /// empty where they differ.
    std::vector<String> AgreedBandNames(int bands,
                                        String Raster::SourceTables::*part = &Raster::SourceTables::name) const;
    /// Of each of `bands` bands, the bits of each cell that every input stores where they are fewer than its type
    /// holds, as 12 of 16; 0 where they differ or are all.
    std::vector<int> AgreedStoredBits(int bands) const;
    /// The items of the header that every input holds alike, as a copy of each would keep them.
    std::map<String, String> AgreedHeaderItems() const;
    /// Of each of `bands` bands, a NoData that an input has of its own beside a mask of its dataset, where every input
    /// is so masked: that NoData alone would not tell the cells that the masks show from those that hold it. Empty
    /// where there is none.
    std::vector<std::optional<double>> NoDataBesideMasks(int bands) const;
    /// Writes into `store` a mask of the cells that a mask of some input shows.
    void WriteMasks(RasterStore& store, const Poll& poll) const;

    /// The smallest grid, on the cells of `like`, that holds all inputs.
    static RasterGrid UnionGrid(std::span<const Raster> inputs, const RasterGrid& like);
    /// Whether the inputs' grids, none of them moved or projected, leave no cell centre of the grid between them, so
    /// that the mosaic has no gaps to mark.
    static bool CoversGrid(std::span<const Raster> inputs, const RasterGrid& grid);
    /// The NoData of a mosaic of `inputs` on `grid` written at `output` in `type`: the first of `named` (the NoData
    /// values that the inputs name) that the output holds; else, where the inputs leave gaps or name one that it does
    /// not hold, a value that none of them holds, `lost` hearing of the cells with data that it takes and of the value
    /// that it stands in place of; else none.
    static std::optional<double> NoDataOf(std::span<const std::optional<double>> named, std::span<const Raster> inputs,
                                          const RasterGrid& grid, PixelType type, StringView output,
                                          const std::function<void(const String&)>& lost, const Poll& poll);
    /// Of each of `bands` bands, as above with the NoData values that the inputs name for it (`named`, one list an
    /// input, none beyond its bands); where the bands' differ, as `NoDataOfBands` says.
    static std::vector<std::optional<double>> NoDataOf(std::span<const std::vector<std::optional<double>>> named,
                                                       int bands, std::span<const Raster> inputs,
                                                       const RasterGrid& grid, PixelType type, StringView output,
                                                       const std::function<void(const String&)>& lost,
                                                       const Poll& poll);

private:
    struct Input;
    class Readers;

    /// Keeps the scales and the table in which the inputs, named by `sources`, agree, and notes the first two that
    /// differ in each.
    void KeepAgreedTables(const StringArray& sources, const std::vector<std::optional<RasterValueTable>>& tables,
                          const std::vector<std::vector<ValueScaling>>& scalings);

    std::vector<Input> m_inputs;
    RasterGrid m_grid;
    MosaicOptions m_options;
    std::optional<std::vector<ColormapEntry>> m_colormap, m_agreedColormap;
    PixelType m_cellType = PixelType::U8;
    mutable std::vector<ValueScaling> m_scalings;
    /// Of each band, whether it gives values (`GivesValues`).
    std::vector<bool> m_values;
    /// The inputs as they were given, until `Scalings` has read their units.
    mutable std::vector<Raster> m_unitSources;
    mutable std::once_flag m_unitsRead;
    /// Of each band, whether it stores values again (`StoresAgain`).
    std::vector<bool> m_restored;
    std::optional<RasterValueTable> m_table;
    /// Two inputs that differ: of a band's scale and offset, and of the table.
    struct Difference {
        int band = 0;
        String first, second;
        ValueScaling firstScaling, secondScaling;
        size_t firstRows = 0, secondRows = 0;
        String firstUnit, secondUnit;
    };
    std::vector<Difference> m_scalingDifferences;
    /// Of a band's unit, found by `Scalings`.
    mutable std::vector<Difference> m_unitDifferences;
    std::optional<Difference> m_tableDifference;
    /// Where an input's classes are interpolated: that input, and what is therefore left out too of those read cell
    /// for cell, such as "colormap of a.tif".
    struct ClassesLeftOut {
        String interpolated;
        Resampling resampling = Resampling::Bilinear;
        StringArray kept;
    };
    std::optional<ClassesLeftOut> m_interpolatedClasses;
    std::unique_ptr<Readers> m_readers;
};

/// Writes the mosaic as a new raster dataset of `shape` at the catalogue path, on all threads, with the scales and
/// attribute table that its inputs agree on; cells without data get the shape's NoData, or without one NaN in reals
/// and 0 in whole numbers. Where the shape's pixel type changes values that the inputs give (cut to its
/// range, or rounded where they are reals), `options.lost` hears how many, with one of them. With `sayNoDataHeld`, the
/// shape's NoData stays, and it also hears how many cells with data hold their band's NoData, and so have none in the
/// output: where the NoData is not chosen to be free of them, as an existing target's own or one that the user gave.
/// Without it, a NoData that cells with data hold, such as one that a mean, a blend or an interpolation makes of
/// values on either side, is replaced by one that no written cell holds, and the mosaic written again; where none is
/// free, `options.lost` hears how many cells take it.
RasterDataset SaveMosaic(const Mosaic& mosaic, StringView path, const RasterShape& shape,
                         const RasterWriteOptions& options, const Poll& poll, bool sayNoDataHeld = false);

}  // namespace kessaline
