/*
 * Combines several rasters into the cells of one grid, overlaps being settled by a chosen
 * operator. The constructor reads the colormaps, attribute tables and scales of the inputs,
 * settles what they agree on and builds a view of each input on the target grid. `Fill` then
 * computes a window in reals, while `FillStored` copies stored cells and returns false where
 * copying does not do. Both borrow readers from one locked pool, so windows can be filled by
 * several threads. Disagreements are recorded as they are found, and `Unkept` words them later.
 * The static functions that choose the grid and the NoData value work on the input rasters,
 * without a mosaic.
 */
#include "host/data/raster/mosaic.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "host/data/feature_dataset.h"
#include "host/data/raster/raster_inventory.h"
#include "host/data/raster/raster_keeps.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr std::pair<StringView, MosaicOperator> c_operators[] = {
    {"FIRST", MosaicOperator::First}, {"LAST", MosaicOperator::Last},       {"BLEND", MosaicOperator::Blend},
    {"MEAN", MosaicOperator::Mean},   {"MINIMUM", MosaicOperator::Minimum}, {"MAXIMUM", MosaicOperator::Maximum},
    {"SUM", MosaicOperator::Sum}};
constexpr std::pair<StringView, ColormapMode> c_colormapModes[] = {{"REJECT", ColormapMode::Reject},
                                                                   {"FIRST", ColormapMode::First},
                                                                   {"LAST", ColormapMode::Last},
                                                                   {"MATCH", ColormapMode::Match}};

/// The entry of `colormap` nearest in colour to `colour`.
int NearestEntry(const std::vector<ColormapEntry>& colormap, const ColormapEntry& colour) {
    // An empty colormap leaves the colour its own value. The comparison below is strict, so of two
    // entries equally near the earlier one wins. For red 100, an entry of red 90 is at distance
    // 100 and one of red 120 at 400, other parts being equal, so the first is taken.
    int best = colour.value;
    int64_t distance = std::numeric_limits<int64_t>::max();
    for (const ColormapEntry& entry : colormap) {
        const int64_t dr = entry.red - colour.red, dg = entry.green - colour.green, db = entry.blue - colour.blue;
        if (const int64_t d = dr * dr + dg * dg + db * db; d < distance) {
            distance = d;
            best = entry.value;
        }
    }
    return best;
}

}  // namespace

// Blanks around the keyword and its case do not matter. An empty or unknown keyword gives `First`
// and no error, so a caller that wants to refuse bad keywords must do so before.
MosaicOperator MosaicOperatorOfKeyword(StringView keyword) {
    for (const auto& [text, op] : c_operators) {
        if (EqualsNoCase(Trim(keyword), text))
            return op;
    }
    return MosaicOperator::First;
}

// Matches as `MosaicOperatorOfKeyword` does, but falls back to `Reject`, so an unknown keyword
// keeps a colormap only where the inputs agree on it.
ColormapMode ColormapModeOfKeyword(StringView keyword) {
    for (const auto& [text, mode] : c_colormapModes) {
        if (EqualsNoCase(Trim(keyword), text))
            return mode;
    }
    return ColormapMode::Reject;
}

// One input as the mosaic reads it, with what is to be done to its cells. The bounds are fractions
// of cells counted from the target grid's upper left corner, and may be negative or beyond the
// grid where the input reaches past it.
struct Mosaic::Input {
    Raster view;
    /// Its cells on the target grid: columns [first, last) and rows [top, bottom).
    double left = 0, right = 0, top = 0, bottom = 0;
    // Its 0 and 1 become 0 and 255, so its cells count as U8 when the cell type of the mosaic is
    // chosen.
    bool oneBit = false;
    /// For MATCH: the value that each of its values becomes.
    std::map<int, int> recolour;
    // Stays the identity when the options give fewer corrections than there are inputs; `surface`
    // likewise stays null.
    ColourCorrection correction;
    std::shared_ptr<const ColourSurface> surface;
    /// Of each band, what turns its stored cells into their values.
    std::vector<ValueScaling> scalings;

    /// Whether it has the band and reaches into the window.
    bool Reaches(const CellWindow& window, int band) const {
        // Edges that only touch do not count. For a window of columns 10 to 20, an input whose
        // `right` is 10 is left out, and one whose `left` is 19.9 is read.
        return band < view.BandCount() && right > static_cast<double>(window.column) &&
               left < static_cast<double>(window.column + window.columns) && bottom > static_cast<double>(window.row) &&
               top < static_cast<double>(window.row + window.rows);
    }
};

/// A reader of each input for each thread at work, each used by one at a time.
class Mosaic::Readers {
public:
    // Keeps a reference to the inputs, not a copy, so the list must be complete before the first
    // `Take` and must not change after it.
    explicit Readers(const std::vector<Input>& inputs) : m_inputs(inputs) {}

    // Gives a set in which reader i reads input i. The caller owns the set until `Give`; one that
    // is lost to an exception is simply destroyed, and a later call makes another.
    std::vector<std::unique_ptr<RasterReader>> Take() {
        {
            // The lock covers only the look into the pool. New readers are made after it is
            // released, so a thread that makes its set does not hold up the others.
            const std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                auto readers = std::move(m_free.back());
                m_free.pop_back();
                return readers;
            }
        }
        // One thread reads the inputs in turn, into the same memory.
        const auto scratch = std::make_shared<std::vector<double>>();
        std::vector<std::unique_ptr<RasterReader>> readers;
        for (const Input& input : m_inputs)
            readers.push_back(std::make_unique<RasterReader>(input.view, scratch));
        return readers;
    }
    void Give(std::vector<std::unique_ptr<RasterReader>> readers) {
        // The handles on an input go to the next thread that reads it, so that each input is opened once for each
        // thread that reads it at a time, not once for each thread.
        for (const std::unique_ptr<RasterReader>& reader : readers)
            reader->LeaveCellHandles();
        // Taken after the handles are let go, so that this work too is done outside the lock. The
        // pool grows to as many sets as were out at one time.
        const std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(readers));
    }

private:
    const std::vector<Input>& m_inputs;
    std::mutex m_mutex;
    std::vector<std::vector<std::unique_ptr<RasterReader>>> m_free;
};

Mosaic::Mosaic(std::vector<Raster> inputs, const RasterGrid& grid, MosaicOptions options)
    : m_grid(grid), m_options(options) {
    // Written as a negation so that a NaN tolerance, for which both comparisons are false, is
    // refused too.
    if (!(options.tolerance >= 0 && options.tolerance < 1))
        throw Error(Format("The mosaicking tolerance is at least 0 and below 1; it is {}.", options.tolerance),
                    E_INVALIDARG);
    // The colormaps, tables and scales of the inputs, read on all threads where their sources allow; their units
    // only where they are asked for (`Scalings`).
    std::vector<std::optional<std::vector<ColormapEntry>>> colormaps(inputs.size());
    std::vector<std::optional<RasterValueTable>> tables(inputs.size());
    std::vector<std::vector<ValueScaling>> scalings(inputs.size());
    // Of each input of one band, whether its resampling onto the grid gives values between its classes.
    std::vector<char> interpolated(inputs.size(), 0);
    StringArray sources;
    for (const Raster& raster : inputs)
        sources.push_back(raster.Dataset().Path());
    // Runs for several inputs at once, so each call writes only to the slots of its own index.
    // That is why `interpolated` holds chars: a vector of bool packs neighbours into one byte, and
    // threads setting different inputs would race.
    ForEachRasterPath(sources, [&](size_t i) {
        // As the input is read on the mosaic's grid, where its resampling may give values between its classes.
        Raster placed = inputs[i];
        // The alignment and the grid are set before the tables are read and the resampling is
        // asked about, since the answer depends on how the input falls on this grid. `placed` is a
        // copy, so the input itself keeps its own grid.
        placed.SetGrid(grid);
        placed.SetAlignmentTolerance(options.tolerance);
        for (int band = 0; band < inputs[i].BandCount(); ++band) {
            Raster::SourceTables own = placed.SourceTablesWithoutUnitOf(band);
            scalings[i].push_back(own.scaling);
            if (band == 0 && inputs[i].BandCount() == 1) {
                colormaps[i] = std::move(own.colormap);
                tables[i] = std::move(own.attributeTable);
                interpolated[i] = !placed.ClassesLostByResampling(0, {}).empty();
            }
        }
    });
    // Must come before the block on interpolated classes, which takes back the table and the table
    // difference that this call may set. In the other order the mosaic would keep classes that its
    // cells do not have.
    KeepAgreedTables(sources, tables, scalings);
    // Where the classes of one input are interpolated, the mosaic's cells are values there, not classes: the colours
    // and classes of the inputs read cell for cell name none of them, so none are kept.
    if (const auto first = std::ranges::find(interpolated, 1); first != interpolated.end()) {
        // With no table kept in any case, a difference between tables is no longer worth a
        // message; the one about interpolation takes its place.
        m_tableDifference.reset();
        const auto at = static_cast<size_t>(first - interpolated.begin());
        m_interpolatedClasses = ClassesLeftOut{.interpolated = sources[at], .resampling = inputs[at].GetResampling()};
        for (size_t i = 0; i < inputs.size(); ++i)
            if (!interpolated[i] && (colormaps[i] || tables[i]))
                m_interpolatedClasses->kept.push_back(Format("{} of {}",
                                                             colormaps[i] && tables[i] ? "colormap and attribute table"
                                                             : colormaps[i]            ? "colormap"
                                                                                       : "attribute table",
                                                             ShownPath(sources[i])));
        std::ranges::fill(colormaps, std::nullopt);
        m_table.reset();
    }
    // Set whatever the colormap mode, and so before REJECT empties the list below. It needs a
    // colormap on the first input and an equal one on all the others: a single input without one
    // leaves it unset.
    if (!colormaps.empty() && colormaps.front() &&
        std::ranges::all_of(colormaps, [&](const auto& colormap) { return colormap == colormaps.front(); }))
        m_agreedColormap = colormaps.front();
    if (options.colormap == ColormapMode::Reject)
        std::ranges::fill(colormaps, std::nullopt);
    // For MATCH, the colormap of the first input that has one. That input gets no `recolour`, as
    // its values already mean the right colours, and the values of later ones are mapped to the
    // nearest of its entries.
    std::optional<std::vector<ColormapEntry>> reference;
    for (Raster& raster : inputs) {
        // `m_inputs.size()` is the index of the raster at hand, since it is added to the list only
        // at the end of the pass. The lookups of scalings, corrections, surfaces and colormaps
        // rely on that.
        Input input{.view = raster, .scalings = scalings[m_inputs.size()]};
        if (m_inputs.size() < options.corrections.size())
            input.correction = options.corrections[m_inputs.size()];
        if (m_inputs.size() < options.surfaces.size())
            input.surface = options.surfaces[m_inputs.size()];
        const WKSEnvelope extent = raster.Grid().Extent();
        // Rows are counted downward while y grows upward, so the top row comes from `yMax` and the
        // bottom one from `yMin`.
        input.left = grid.ColumnAt(extent.xMin);
        input.right = grid.ColumnAt(extent.xMax);
        input.top = grid.RowAt(extent.yMax);
        input.bottom = grid.RowAt(extent.yMin);
        input.oneBit = options.oneBitToEightBit && raster.GetPixelType() == PixelType::U1;
        const PixelType type = input.oneBit ? PixelType::U8 : raster.GetPixelType();
        // Widens the cell type until it holds the values of the inputs so far. U8 followed by F32
        // gives F32, and F32 followed by U8 stays F32. Where neither holds the other, their common
        // type is taken if it holds both, else F64.
        if (m_inputs.empty() || HoldsEveryValue(type, m_cellType))
            m_cellType = type;
        else if (!HoldsEveryValue(m_cellType, type))
            m_cellType = HoldsEveryValue(CommonType(type, m_cellType), type) &&
                                 HoldsEveryValue(CommonType(type, m_cellType), m_cellType)
                             ? CommonType(type, m_cellType)
                             : PixelType::F64;
        // The view reads as F64 whatever its source, so `Fill` computes in one type. This must
        // follow the choice of the cell type above, which asks `raster`, still of its own type.
        input.view.SetPixelType(PixelType::F64);
        input.view.SetNoData(std::nullopt);
        input.view.SetGrid(grid);
        input.view.SetAlignmentTolerance(options.tolerance);
        input.view.ShareSourceHandles();
        if (const auto& colormap = colormaps[m_inputs.size()]) {
            // LAST lets each later colormap replace the one before; the other modes keep the
            // first. Under MATCH that is the reference to which the values are mapped.
            if (options.colormap == ColormapMode::Last || !m_colormap)
                m_colormap = colormap;
            if (options.colormap == ColormapMode::Match) {
                if (!reference)
                    reference = colormap;
                else
                    for (const ColormapEntry& entry : *colormap)
                        input.recolour[entry.value] = NearestEntry(*reference, entry);
            }
        }
        m_inputs.push_back(std::move(input));
    }
    // Made once the list of inputs is complete, since each set of readers has one reader for each
    // input that it finds there.
    m_readers = std::make_unique<Readers>(m_inputs);
    // Values that different scales give are reals.
    if (std::ranges::find(m_values, true) != m_values.end())
        m_cellType = CommonType(m_cellType, PixelType::F32);
    // The rasters as they were given are kept for `Scalings`, which reads their units on its first
    // call and then lets them go. Nothing in the constructor may use `inputs` after this.
    m_unitSources = std::move(inputs);
}

// Scales and offsets are known from the constructor, but units are filled in here, on the first
// call. `call_once` makes threads that call at the same time wait for the one that reads, so that
// all see the units complete.
const std::vector<ValueScaling>& Mosaic::Scalings() const {
    std::call_once(m_unitsRead, [&] {
        for (int band = 0; band < std::ssize(m_scalings); ++band) {
            // A band whose inputs' stored cells of different scales it keeps has no scale, and no unit; one that
            // gives their values has the unit that they share. A unit that they do not share is none.
            if (std::ranges::any_of(m_scalingDifferences,
                                    [&](const Difference& differs) { return differs.band == band; }))
                continue;
            // Unset until an input with the band has been read, which keeps that apart from an
            // input whose unit is empty. An empty unit counts as a unit of its own: "" beside "m"
            // is a difference.
            std::optional<String> shared;
            String first;
            for (const Raster& input : m_unitSources) {
                if (band >= input.BandCount())
                    continue;
                String unit = input.SourceUnitOf(band);
                if (shared && unit != *shared) {
                    // Reports the first unit that departs, against the first input that has the
                    // band. Units "m", "m" and "ft" give one difference, between the first input
                    // and the third, and the band is left without a unit.
                    m_unitDifferences.push_back({.band = band,
                                                 .first = first,
                                                 .second = input.Dataset().Path(),
                                                 .firstUnit = *shared,
                                                 .secondUnit = unit});
                    shared = String();
                    break;
                }
                if (!shared)
                    first = input.Dataset().Path();
                shared = std::move(unit);
            }
            m_scalings[static_cast<size_t>(band)].unit = shared.value_or(String());
        }
        // Each unit is read just once, so the rasters are no longer needed.
        m_unitSources.clear();
    });
    return m_scalings;
}

Mosaic::~Mosaic() = default;

// Settles for each band the scale and offset of the mosaic, and for a mosaic of one band its
// attribute table. A band ends in one of four ways: the scale shared by its inputs; the target's
// scale, to which `Fill` converts (`m_restored`); values instead of stored cells (`m_values`); or
// stored cells without a scale, with the difference recorded.
void Mosaic::KeepAgreedTables(const StringArray& sources, const std::vector<std::optional<RasterValueTable>>& tables,
                              const std::vector<std::vector<ValueScaling>>& scalings) {
    size_t bands = 0;
    for (const std::vector<ValueScaling>& own : scalings)
        bands = std::max(bands, own.size());
    // Sized by the input of most bands, so `m_scalings`, `m_values` and `m_restored` have an entry
    // for each band that any input has.
    m_scalings.assign(bands, ValueScaling{});
    m_values.assign(bands, false);
    m_restored.assign(bands, false);
    for (size_t band = 0; band < bands; ++band) {
        std::optional<size_t> first;
        // A scale of 0 means that no target scale is given for the band. It also keeps `Fill` from
        // dividing by 0 when it turns values back into stored cells.
        const bool storedBy = band < m_options.storedBy.size() && m_options.storedBy[band].scale != 0;
        for (size_t i = 0; i < scalings.size(); ++i) {
            if (band >= scalings[i].size())
                continue;
            const ValueScaling& own = scalings[i][band];
            // Inputs stored otherwise than the target are stored by its scale.
            if (storedBy &&
                (own.scale != m_options.storedBy[band].scale || own.offset != m_options.storedBy[band].offset)) {
                // One input that departs from the target's scale is enough: `Fill` then converts
                // the cells of every input in this band, those already of that scale included, and
                // comes back to the same numbers for them.
                m_restored[band] = true;
                break;
            }
            // The first input with the band sets the scale that the others are compared with,
            // exactly and without a tolerance. With a target scale in force this comparison finds
            // no difference, since a departing input has already ended the loop above.
            if (!first) {
                first = i;
                m_scalings[band] = own;
            } else if (own.scale != m_scalings[band].scale || own.offset != m_scalings[band].offset) {
                if (m_options.valuesWhereScalesDiffer)
                    m_values[band] = true;
                else
                    m_scalingDifferences.push_back({.band = static_cast<int>(band),
                                                    .first = sources[*first],
                                                    .second = sources[i],
                                                    .firstScaling = m_scalings[band],
                                                    .secondScaling = scalings[i][band]});
                // Reset after the difference is recorded, which needs the first input's scale. The
                // loop ends here, so a band has at most one difference, however many inputs
                // depart.
                m_scalings[band] = {};
                break;
            }
        }
        if (m_restored[band])
            m_scalings[band] = m_options.storedBy[band];
    }
    // A table stands for the values of one band; inputs of several bands keep none. Tables agree in their classes:
    // the counts are of each input's own cells.
    if (bands != 1 || tables.empty())
        return;
    const auto rows = [](const std::optional<RasterValueTable>& table) { return table ? table->rows.size() : 0; };
    // Two missing tables agree, and a missing one never agrees with one that is there. Rows are
    // compared in their order, so the same classes listed in another order count as different.
    const auto sameClasses = [](const std::optional<RasterValueTable>& a, const std::optional<RasterValueTable>& b) {
        if (!a || !b)
            return !a && !b;
        return a->fields == b->fields &&
               std::ranges::equal(a->rows, b->rows, [](const RasterTableRow& x, const RasterTableRow& y) {
                   return x.value == y.value && x.others == y.others;
               });
    };
    for (size_t i = 1; i < tables.size(); ++i) {
        if (!sameClasses(tables[i], tables[0])) {
            // The difference names first an input that has a table. If input 0 has none and input
            // 2 has 5 rows, `one` is 2 and `other` is 0, and the message of `Unkept` reads 5 rows
            // in the one and none in the other.
            const size_t other = tables[0] ? i : 0, one = tables[0] ? 0 : i;
            m_tableDifference = Difference{.first = sources[one],
                                           .second = sources[other],
                                           .firstRows = rows(tables[one]),
                                           .secondRows = rows(tables[other])};
            return;
        }
    }
    m_table = tables[0];
}

// The messages come in a fixed order: units and scales, classes lost by resampling of single
// inputs, classes dropped because another input is interpolated, and differing tables. An empty
// list means that there is nothing to report.
StringArray Mosaic::Unkept(StringView path) const {
    StringArray unkept = UnkeptScalings(path);
    for (const Input& input : m_inputs) {
        if (input.view.BandCount() != 1)
            continue;
        if (String lost = input.view.ClassesLostByResampling(0, path); !lost.empty())
            unkept.push_back(std::move(lost));
    }
    if (m_interpolatedClasses && !m_interpolatedClasses->kept.empty())
        unkept.push_back(
            Format("{} has no {} either: its cells are mosaicked with those of {}, interpolated between "
                   "its classes, so that they are not all classes. Resample by NEAREST or MAJORITY to keep "
                   "the classes.",
                   path, Join(m_interpolatedClasses->kept, ", "), ShownPath(m_interpolatedClasses->interpolated)));
    if (const std::optional<Difference>& differs = m_tableDifference)
        unkept.push_back(Format("{} keeps no attribute table: its inputs have different ones, {} rows in {} and {} in "
                                "{}, so its values are left without their classes. Mosaic rasters of one attribute "
                                "table to keep it.",
                                path, differs->firstRows, ShownPath(differs->first),
                                differs->secondRows == 0 ? String("none") : NumberText(differs->secondRows),
                                ShownPath(differs->second)));
    return unkept;
}

// Set whenever an input of one band is interpolated between its classes, even if no other input
// had a colormap or table to lose. `Unkept` speaks of it only in that second case.
std::optional<String> Mosaic::InterpolatedClasses(StringView path) const {
    if (!m_interpolatedClasses)
        return std::nullopt;
    return Format("{} has no colormap or attribute table: its inputs, such as {}, are resampled by {} interpolation, "
                  "which gives values between classes that name none of them. Resample by NEAREST or MAJORITY to keep "
                  "the classes.",
                  path, ShownPath(m_interpolatedClasses->interpolated),
                  ToLower(KeywordOf(m_interpolatedClasses->resampling)));
}

// Its first step may read the units of the inputs from their sources, so the first call can be
// slow and can fail. Bands are counted from 0 in the code and from 1 in the messages.
StringArray Mosaic::UnkeptScalings(StringView path) const {
    StringArray unkept;
    // Their units are compared as they are read.
    Scalings();
    const auto shownUnit = [](const String& unit) { return unit.empty() ? String("none") : unit; };
    for (const Difference& differs : m_unitDifferences)
        unkept.push_back(Format("{} has no unit of band {}: its inputs measure it in different ones, {} in {} and {} "
                                "in {}, so its values are left without one. Mosaic rasters of one unit to keep it.",
                                path, differs.band + 1, shownUnit(differs.firstUnit), ShownPath(differs.first),
                                shownUnit(differs.secondUnit), ShownPath(differs.second)));
    for (const Difference& differs : m_scalingDifferences)
        unkept.push_back(Format(
            "{} keeps the cells of band {} without a scale and offset: its inputs store them by different ones, scale "
            "{} and offset {} in {} and scale {} and offset {} in {}, so its cells read as they are stored rather "
            "than as the values they stand for. Mosaic rasters of one scale and offset to keep their values.",
            path, differs.band + 1, NumberText(differs.firstScaling.scale), NumberText(differs.firstScaling.offset),
            ShownPath(differs.first), NumberText(differs.secondScaling.scale), NumberText(differs.secondScaling.offset),
            ShownPath(differs.second)));
    return unkept;
}

// Takes the first named value that the output can hold, in the order of the inputs. With -9999 and
// 0 named and only 0 held, the answer is 0 and nothing is reported. With -9999 alone, another
// value is chosen and `lost`, if given, hears of the replacement.
std::optional<double> Mosaic::NoDataOf(std::span<const std::optional<double>> named, std::span<const Raster> inputs,
                                       const RasterGrid& grid, PixelType type, StringView output,
                                       const std::function<void(const String&)>& lost, const Poll& poll) {
    std::optional<double> unheld;
    for (const std::optional<double>& own : named) {
        if (own && HoldsNoData(output, {}, type, *own))
            return own;
        if (own && !unheld)
            unheld = own;
    }
    // The gaps between the inputs have no data, nor do the cells where an input has a NoData that the pixel type does
    // not hold, nor those that a mask or the transparency of an input marks.
    if (!unheld && CoversGrid(inputs, grid) &&
        std::ranges::none_of(inputs, [](const Raster& input) { return input.MasksSources(); }))
        return std::nullopt;
    const double noData = GapNoData(inputs, type, output, lost, poll);
    if (unheld && lost)
        lost(NoDataInPlaceOf(output, noData, *unheld, type));
    return noData;
}

// Gives one value for each band. Where the bands do not differ, one answer found from the values
// of band 0 serves them all, so that a loss is reported once and not for each band.
std::vector<std::optional<double>> Mosaic::NoDataOf(std::span<const std::vector<std::optional<double>>> named,
                                                    int bands, std::span<const Raster> inputs, const RasterGrid& grid,
                                                    PixelType type, StringView output,
                                                    const std::function<void(const String&)>& lost, const Poll& poll) {
    // One entry for each input, in their order; an input without the band names nothing for it.
    const auto namedFor = [&](int band) {
        std::vector<std::optional<double>> values;
        for (const std::vector<std::optional<double>>& own : named)
            values.push_back(band < std::ssize(own) ? own[static_cast<size_t>(band)] : std::nullopt);
        return values;
    };
    // The first value that the inputs name for a band and the output holds, else the first that it does not hold.
    std::vector<std::optional<double>> first;
    for (int band = 0; band < bands; ++band) {
        const std::vector<std::optional<double>> values = namedFor(band);
        const auto held = std::ranges::find_if(
            values, [&](std::optional<double> value) { return value && HoldsNoData(output, {}, type, *value); });
        const auto given = std::ranges::find_if(values, [](std::optional<double> value) { return value.has_value(); });
        first.push_back(held != values.end() ? *held : given != values.end() ? *given : std::nullopt);
    }
    if (bands == 0 || !NoDataOfBandsDiffer(first)) {
        const std::vector<std::optional<double>> values = namedFor(0);
        return std::vector(static_cast<size_t>(bands), NoDataOf(values, inputs, grid, type, output, lost, poll));
    }
    return NoDataOfBands(first, inputs, type, output, {}, lost, poll);
}

// Works on extents and the centres of cells, without reading a cell. Of two possible errors it
// prefers to say no: an input that is moved or projected answers false at once, even if others
// cover the grid.
bool Mosaic::CoversGrid(std::span<const Raster> inputs, const RasterGrid& grid) {
    std::vector<WKSEnvelope> boxes;
    for (const Raster& input : inputs) {
        // A moved or projected view leaves the corners of its grid empty.
        if (input.Placement() || input.Grid().cellWidth <= 0)
            return false;
        boxes.push_back(input.Grid().Extent());
    }
    // The slack is a millionth of a cell, so that edges which differ only by rounding still meet.
    const double tolerance = 1e-6 * grid.cellWidth, first = grid.left + 0.5 * grid.cellWidth;
    const double last = grid.left + (static_cast<double>(grid.columns) - 0.5) * grid.cellWidth;
    std::vector<std::pair<double, double>> spans;
    for (int64_t row = 0; row < grid.rows; ++row) {
        const double y = grid.top - (static_cast<double>(row) + 0.5) * grid.cellHeight;
        // Sweeps the row from left to right over spans sorted by their start. With 10 cells of
        // width 1 from x = 0, the centres run from 0.5 to 9.5: spans 0 to 4 and 4 to 10 reach 10
        // and cover it. Spans 0 to 4 and 5 to 10 stop at 4 and do not.
        spans.clear();
        for (const WKSEnvelope& box : boxes) {
            if (box.yMin <= y + tolerance && y - tolerance <= box.yMax)
                spans.emplace_back(box.xMin, box.xMax);
        }
        std::ranges::sort(spans);
        // How far the spans reach without a gap, from the first centre of the row.
        double reach = first - tolerance;
        for (const auto& [from, to] : spans) {
            if (from > reach + tolerance)
                break;
            reach = std::max(reach, to);
        }
        if (reach < last - tolerance)
            return false;
    }
    return true;
}

// `cells` holds the window row by row, `window.columns` to a row. NaN marks a cell that no input
// has given yet, and what is still NaN at the end has no data. Inputs are taken in their order, on
// which FIRST and LAST depend.
void Mosaic::Fill(const CellWindow& window, int band, std::span<double> cells) const {
    const MosaicOperator op = m_options.op;
    const size_t count = cells.size();
    std::fill(cells.begin(), cells.end(), c_nan);
    // Only the two operators that divide at the end need weights; for the others the list stays
    // empty and must not be indexed.
    std::vector<double> weights(op == MosaicOperator::Blend || op == MosaicOperator::Mean ? count : 0, 0.0);
    std::vector<double> values(count);
    const bool restored = StoresAgain(band);
    const bool asValues = GivesValues(band) || restored;
    std::vector<std::unique_ptr<RasterReader>> readers = m_readers->Take();
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        const Input& input = m_inputs[i];
        if (!input.Reaches(window, band))
            continue;
        RasterReader& reader = *readers[i];
        reader.Read(band, window, values.data());
        const std::vector<bool>& missing = reader.Missing();
        for (size_t at = 0; at < count; ++at) {
            if (missing[at])
                continue;
            // The steps from here have a fixed order: values to ignore are compared with the cell
            // as read, before its scale; then come scale, one bit to eight, recolouring,
            // correction and surface. The operator sees only the finished value.
            double value = values[at];
            if ((i > 0 || m_options.ignoreInFirst) &&
                std::ranges::find(m_options.ignoreValues, value) != m_options.ignoreValues.end())
                continue;
            if (asValues) {
                const ValueScaling& scaling = input.scalings[static_cast<size_t>(band)];
                value = value * scaling.scale + scaling.offset;
            }
            if (input.oneBit)
                value = value != 0 ? 255 : 0;
            if (!input.recolour.empty()) {
                if (const auto found = input.recolour.find(static_cast<int>(value)); found != input.recolour.end())
                    value = found->second;
            }
            if (!input.correction.IsIdentity())
                value = input.correction.Apply(band, value);
            if (input.surface) {
                // The surface depends on the place, so the index is turned back into a cell of the
                // grid. In a window 100 columns wide, index 240 is column 40 of row 2, to which
                // the window's own origin is added.
                const auto cellAt = static_cast<int64_t>(at);
                value = input.surface->Apply(
                    band, value,
                    m_grid.CellCenter(window.column + cellAt % window.columns, window.row + cellAt / window.columns));
            }
            double& cell = cells[at];
            const bool empty = std::isnan(cell);
            switch (op) {
                case MosaicOperator::First:
                    if (empty)
                        cell = value;
                    break;
                case MosaicOperator::Last: cell = value; break;
                case MosaicOperator::Minimum: cell = empty ? value : std::min(cell, value); break;
                case MosaicOperator::Maximum: cell = empty ? value : std::max(cell, value); break;
                case MosaicOperator::Sum: cell = empty ? value : cell + value; break;
                case MosaicOperator::Mean:
                    cell = empty ? value : cell + value;
                    // Counts the inputs that gave the cell, so that missing and ignored cells do
                    // not pull the mean down.
                    weights[at] += 1;
                    break;
                case MosaicOperator::Blend: {
                    // The distance of the cell's centre from the input's nearest edge, in cells.
                    const auto cellAt = static_cast<int64_t>(at);
                    const int64_t rowIn = cellAt / window.columns, columnIn = cellAt % window.columns;
                    const double column = static_cast<double>(window.column + columnIn) + 0.5;
                    const double row = static_cast<double>(window.row + rowIn) + 0.5;
                    // The floor of 1e-6 keeps the weight above 0 for a centre on or beyond the
                    // input's edge, so its value is still used where no other input has one.
                    // Weights 2.5 and 1.5 for the values 100 and 60 give (250 + 90) / 4 = 85.
                    const double weight = std::max(1e-6, std::min({column - input.left, input.right - column,
                                                                   row - input.top, input.bottom - row}));
                    cell = empty ? weight * value : cell + weight * value;
                    weights[at] += weight;
                    break;
                }
            }
        }
    }
    // Given back before the last arithmetic, which reads nothing more, so another thread can have
    // them sooner.
    m_readers->Give(std::move(readers));
    if (op == MosaicOperator::Mean || op == MosaicOperator::Blend) {
        for (size_t at = 0; at < count; ++at) {
            // A weight of 0 means that no input gave the cell; it stays NaN.
            if (weights[at] > 0)
                cells[at] /= weights[at];
        }
    }
    // Must follow the division above, as the operators combine values, not stored cells. A stored
    // 52 of scale 0.1 is the value 5.2; for a target of scale 0.5 and offset 0 that is 10.4,
    // stored as 10 in a type of whole numbers. Rounding here keeps the fraction from being cut off
    // later.
    if (restored) {
        const ValueScaling& target = m_scalings[static_cast<size_t>(band)];
        const bool whole = !IsFloatingPoint(m_cellType);
        for (double& cell : cells) {
            if (!std::isnan(cell))
                cell = whole ? std::nearbyint((cell - target.offset) / target.scale)
                             : (cell - target.offset) / target.scale;
        }
    }
}

// The quick way for windows whose cells can be copied byte for byte. On false, `cells` may already
// hold some parts, so the caller must fill the whole window by other means. `cells` must have room
// for the window's cells in `type`.
bool Mosaic::FillStored(const CellWindow& window, int band, PixelType type, std::span<std::byte> cells) const {
    const MosaicOperator op = m_options.op;
    // The other operators compute new numbers, values to ignore need a look at each cell, and a
    // change of scale alters what is stored.
    if ((op != MosaicOperator::First && op != MosaicOperator::Last) || !m_options.ignoreValues.empty() ||
        IsFloatingPoint(type) || GivesValues(band) || StoresAgain(band))
        return false;
    // The inputs that reach into the window, in the order in which they are painted: the one that gives a cell last.
    std::vector<size_t> painted;
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        if (m_inputs[i].Reaches(window, band))
            painted.push_back(i);
    }
    // For inputs 0, 1 and 2, LAST paints in that order, while FIRST paints 2, 1, 0. Either way the
    // input that is to win is painted last, over the others.
    if (op == MosaicOperator::First)
        std::ranges::reverse(painted);
    if (painted.empty())
        return false;
    for (const size_t i : painted) {
        // One input that needs its values changed spoils the copy, even where another would cover
        // its cells.
        const Input& input = m_inputs[i];
        if (input.oneBit || !input.recolour.empty() || !input.correction.IsIdentity() || input.surface)
            return false;
    }
    const auto bytes = static_cast<size_t>(StoredBytes(type));
    std::vector<std::unique_ptr<RasterReader>> readers = m_readers->Take();
    // The last painted alone where it covers the window. Each view has no NoData: it copies the cells only where
    // every one has data.
    bool copied = readers[painted.back()]->ReadStored(band, window, type, cells.data());
    if (!copied) {
        // Else each its part of the window, where each reads its part so and together they cover it.
        std::vector<uint8_t> covered(static_cast<size_t>(window.CellCount()), 0);
        std::vector<std::byte> part;
        copied = true;
        for (const size_t i : painted) {
            const Input& input = m_inputs[i];
            // The bounds are reals that may miss a cell edge by rounding, so they go to the
            // nearest edge. An input that shrinks to nothing by this is skipped, and other inputs
            // must then cover its cells.
            const auto edge = [](double at) { return static_cast<int64_t>(std::llround(at)); };
            const int64_t c0 = std::max(window.column, edge(input.left)), r0 = std::max(window.row, edge(input.top));
            const int64_t c1 = std::min(window.column + window.columns, edge(input.right));
            const int64_t r1 = std::min(window.row + window.rows, edge(input.bottom));
            if (c1 <= c0 || r1 <= r0)
                continue;
            const CellWindow own{c0, r0, c1 - c0, r1 - r0};
            part.resize(static_cast<size_t>(own.CellCount()) * bytes);
            // A part that cannot be copied ends the attempt, since a gap in one input may have to
            // show what lies beneath it.
            if (!readers[i]->ReadStored(band, own, type, part.data())) {
                copied = false;
                break;
            }
            for (int64_t r = 0; r < own.rows; ++r) {
                // The part has its own row length, so each row is copied to its place in the
                // window. With a window of 100 columns from column 0 and row 0, a part that begins
                // at column 40 and row 2 has its first cell at 2 * 100 + 40 = 240.
                const auto first = static_cast<size_t>((r0 - window.row + r) * window.columns + (c0 - window.column));
                std::memcpy(cells.data() + first * bytes, part.data() + static_cast<size_t>(r * own.columns) * bytes,
                            static_cast<size_t>(own.columns) * bytes);
                std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(first), own.columns, uint8_t{1});
            }
        }
        // A cell that no part covers would keep whatever the buffer held, so the copy counts only
        // if none is left.
        copied = copied && std::ranges::all_of(covered, [](uint8_t cell) { return cell != 0; });
    }
    m_readers->Give(std::move(readers));
    return copied;
}

// Keeps the cell size of `like` and its alignment, moving the origin by whole cells. With `left` 0
// and cells 10 wide, an extent from -25 to 30 gives the first column -3 and the last 3: a grid of
// 6 columns from -30.
RasterGrid Mosaic::UnionGrid(std::span<const Raster> inputs, const RasterGrid& like) {
    WKSEnvelope extent;
    for (const Raster& input : inputs)
        extent.Include(input.Grid().Extent());
    if (extent.IsEmpty())
        throw Error("A mosaic needs at least one input.", E_INVALIDARG);
    // Outward onto the cell edges of `like`, without taking in a cell that an edge only grazes.
    constexpr double tolerance = 1e-6;
    const double first = std::floor(like.ColumnAt(extent.xMin) + tolerance);
    const double last = std::ceil(like.ColumnAt(extent.xMax) - tolerance);
    const double top = std::floor(like.RowAt(extent.yMax) + tolerance);
    const double bottom = std::ceil(like.RowAt(extent.yMin) - tolerance);
    RasterGrid grid = like;
    grid.left = like.left + first * like.cellWidth;
    grid.top = like.top - top * like.cellHeight;
    // At least one cell each way, so that an input too thin to leave a whole cell after the
    // tolerance still yields a grid.
    grid.columns = static_cast<int64_t>(std::max(1.0, last - first));
    grid.rows = static_cast<int64_t>(std::max(1.0, bottom - top));
    return grid;
}

// `part` chooses which text of the source tables is compared. An input without the band has no
// say, whereas one whose text is empty disagrees with one that has a text, and the band then gets
// an empty name.
std::vector<String> Mosaic::AgreedBandNames(int bands, String Raster::SourceTables::*part) const {
    std::vector<String> names(static_cast<size_t>(bands));
    for (int band = 0; band < bands; ++band) {
        std::optional<String> agreed;
        for (const Input& input : m_inputs) {
            if (band >= input.view.BandCount())
                continue;
            const String name = input.view.SourceTablesWithoutUnitOf(band).*part;
            if (agreed && *agreed != name) {
                agreed = String();
                break;
            }
            agreed = name;
        }
        names[static_cast<size_t>(band)] = agreed.value_or(String());
    }
    return names;
}

// 0 stands for no agreed number of bits. Unlike in `AgreedBandNames`, an input that lacks a band
// gives 0 for it and so spoils the agreement.
std::vector<int> Mosaic::AgreedStoredBits(int bands) const {
    std::vector<std::optional<int>> agreed(static_cast<size_t>(bands));
    for (const Input& input : m_inputs) {
        // A view of fewer or more bands than its dataset may not number them as the store does, so
        // no store is asked for it.
        const bool whole = input.view.BandCount() == input.view.Dataset().Shape().bands;
        const std::unique_ptr<RasterStore> store = whole ? input.view.Dataset().OpenStore() : nullptr;
        for (int band = 0; band < bands; ++band) {
            const int bits = store && band < input.view.BandCount() ? store->StoredBits(band) : 0;
            std::optional<int>& own = agreed[static_cast<size_t>(band)];
            // Once 0, a band stays 0: depths 4 and 12 give 0, and a later 12 does not equal it.
            // Equal depths of 4 and 4 stay 4.
            own = !own || *own == bits ? bits : 0;
        }
    }
    std::vector<int> bits;
    for (const std::optional<int>& own : agreed)
        bits.push_back(own.value_or(0));
    return bits;
}

std::map<String, String> Mosaic::AgreedHeaderItems() const {
    std::optional<std::map<String, String>> agreed;
    for (const Input& input : m_inputs) {
        // The opened store is a temporary that lasts until the end of this statement, so the items
        // are taken into a map of their own.
        const std::map<String, String> items = Raster::CarriedHeaderItems(*input.view.Dataset().OpenStore());
        if (!agreed)
            agreed = items;
        else
            std::erase_if(*agreed, [&](const auto& item) {
                // Starts from the items of the first input and drops those that a later one lacks
                // or gives another value. A=1, B=2 beside A=1, B=3 leaves A=1.
                const auto found = items.find(item.first);
                return found == items.end() || found->second != item.second;
            });
    }
    return agreed.value_or(std::map<String, String>());
}

// Returns either an empty list or one entry for each band, so a caller must check before indexing.
// One input without a mask for its whole dataset empties it, as does the lack of a NoData value in
// all of them. Otherwise the first input that names a value for a band decides.
std::vector<std::optional<double>> Mosaic::NoDataBesideMasks(int bands) const {
    std::vector<std::optional<double>> noData(static_cast<size_t>(bands));
    for (const Input& input : m_inputs) {
        const RasterDataset& dataset = input.view.Dataset();
        if (!dataset.Shape().masked || dataset.OpenStore()->MaskOf(0) != BandMask::OfDataset)
            return {};
        for (int band = 0; band < bands && band < dataset.Shape().bands; ++band)
            if (!noData[static_cast<size_t>(band)])
                noData[static_cast<size_t>(band)] = dataset.NoData(band);
    }
    if (std::ranges::none_of(noData, [](const std::optional<double>& own) { return own.has_value(); }))
        return {};
    return noData;
}

// Marks a cell as valid, 255, if any input has it, and 0 otherwise. The mask is held whole in
// memory, a byte for each cell of the grid, and is written once at the end, so a `poll` that
// throws leaves the store without a write from here.
void Mosaic::WriteMasks(RasterStore& store, const Poll& poll) const {
    constexpr int64_t c_rows = 256;
    const auto columns = static_cast<size_t>(m_grid.columns);
    std::vector<uint8_t> valid(static_cast<size_t>(m_grid.CellCount()), 0);
    std::vector<double> cells;
    for (const Input& input : m_inputs) {
        const Raster alone = input.view.ReadingMaskAlone();
        RasterReader reader(alone);
        const auto within = [](double at, int64_t length) {
            return std::clamp<int64_t>(static_cast<int64_t>(at), 0, length);
        };
        // Rounded outward, so that cells which an input covers only in part are looked at too; the
        // reader then tells whether they are missing. Clamping keeps the indexes into `valid`
        // within the grid.
        const int64_t left = within(std::floor(input.left), m_grid.columns),
                      right = within(std::ceil(input.right), m_grid.columns);
        const int64_t top = within(std::floor(input.top), m_grid.rows),
                      bottom = within(std::ceil(input.bottom), m_grid.rows);
        // Strips bound the memory taken by the reals. For rows 100 to 700 they begin at 100, 356
        // and 612, the last of 88 rows. An input beside the grid has `left` equal to `right` and
        // is passed over.
        for (int64_t row = top; row < bottom && left < right; row += c_rows) {
            if (poll)
                poll();
            const CellWindow strip{left, row, right - left, std::min(c_rows, bottom - row)};
            cells.resize(static_cast<size_t>(strip.CellCount()));
            reader.Read(0, strip, cells.data());
            const std::vector<bool>& missing = reader.Missing();
            // Only sets cells and never clears them, so a gap in this input leaves what an earlier
            // one marked.
            for (int64_t r = 0; r < strip.rows; ++r)
                for (int64_t c = 0; c < strip.columns; ++c)
                    if (!missing[static_cast<size_t>(r * strip.columns + c)])
                        valid[static_cast<size_t>(row + r) * columns + static_cast<size_t>(left + c)] = 255;
        }
    }
    // A store that keeps no mask is told of by what the written raster reads back.
    store.WriteMask({0, 0, m_grid.columns, m_grid.rows}, valid.data());
}

}  // namespace kessaline
