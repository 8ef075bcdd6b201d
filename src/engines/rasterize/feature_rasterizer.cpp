/*
 * Turns features into raster cells one block at a time. SetBlockSize and SetPixelType describe the
 * output, SetExtent opens a block and clears what the last one gathered, AddPoints folds points
 * into accumulators by cell, and WriteCells or WriteStoredCells lays the results over a background
 * of no data. The block size must be set before SetExtent, which checks against it, and stay the
 * same until the block is written, since it is the stride of the cell indices. Beside the
 * rasterizer stand its helpers: values looked up by feature id, codes for texts, and tests and
 * settings for shapes.
 */
#include "engines/rasterize/feature_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "host/geometry/densify.h"
#include "host/geometry/predicates.h"
#include "platform/error.h"

namespace kessaline {

namespace {

constexpr std::pair<StringView, PointStatistic> c_statistics[] = {
    {"MOST_FREQUENT", PointStatistic::MostFrequent},
    {"MEAN", PointStatistic::Mean},
    {"MINIMUM", PointStatistic::Minimum},
    {"MAXIMUM", PointStatistic::Maximum},
    {"RANGE", PointStatistic::Range},
    {"SUM", PointStatistic::Sum},
    {"STANDARD_DEVIATION", PointStatistic::StandardDeviation},
    {"COUNT", PointStatistic::Count},
};

// Taken of the cell's diagonal: cells of 30 by 40 have a diagonal of 50 and a tolerance of
// 0.000005.
constexpr double c_relativeTolerance = 1e-7;
}  // namespace

// Any other keyword, even a misspelt one, means MaximumLength, where the polygon and point lookups
// return nothing instead.
LineAssignment LineAssignmentOfKeyword(StringView keyword) {
    return EqualsNoCase(Trim(keyword), "MAXIMUM_COMBINED_LENGTH") ? LineAssignment::MaximumCombinedLength
                                                                  : LineAssignment::MaximumLength;
}

std::optional<PolygonAssignment> PolygonAssignmentOfKeyword(StringView keyword) {
    const StringView trimmed = Trim(keyword);
    if (EqualsNoCase(trimmed, "CELL_CENTER"))
        return PolygonAssignment::CellCenter;
    if (EqualsNoCase(trimmed, "MAXIMUM_AREA"))
        return PolygonAssignment::MaximumArea;
    if (EqualsNoCase(trimmed, "MAXIMUM_COMBINED_AREA"))
        return PolygonAssignment::MaximumCombinedArea;
    return std::nullopt;
}

// One priority above 0 marks the whole set as having priorities. Negative and NaN priorities are
// stored as 0.
void FeatureValueRecords::AddValueRecord(uint32_t featureId, double priority, double value) {
    if (priority > 0)
        m_priorities = true;
    m_records.push_back({featureId, priority > 0 ? priority : 0, value});
}

// Has to run after the last AddValueRecord and before Find, whose binary search needs the records
// in id order. The stable sort keeps records of one feature in the order they were added.
void FeatureValueRecords::Finish() {
    m_records.shrink_to_fit();
    if (!std::ranges::is_sorted(m_records, {}, &Record::featureId))
        std::ranges::stable_sort(m_records, {}, &Record::featureId);
}

// With ids from 1, feature 5 is found at index 4. For id 0 the subtraction wraps to the largest
// size_t, which the bounds test rejects. With ids 1, 3 and 7, id 7 misses at 7 and 6 and goes to
// the binary search. The reference points into the records, so adding more may leave it dangling.
const FeatureValueRecords::Record& FeatureValueRecords::Find(uint32_t featureId) const {
    // Ids from 0 or 1 without gaps are found at once.
    for (const size_t at : {static_cast<size_t>(featureId), static_cast<size_t>(featureId) - 1})
        if (at < m_records.size() && m_records[at].featureId == featureId)
            return m_records[at];
    const auto found = std::ranges::lower_bound(m_records, featureId, {}, &Record::featureId);
    if (found == m_records.end() || found->featureId != featureId)
        throw Error(Format("Feature {} has no value.", featureId), E_INVALIDARG);
    return *found;
}

std::optional<PointStatistic> PointStatisticOfKeyword(StringView keyword) {
    for (const auto& [name, statistic] : c_statistics)
        if (EqualsNoCase(name, Trim(keyword)))
            return statistic;
    return std::nullopt;
}

// The other constructors delegate here, so the check of the cell size holds for every kind. The
// records are held by address and must outlive the rasterizer.
FeatureRasterizer::FeatureRasterizer(WKSPoint cellSize, Kind kind, const FeatureValueRecords* records)
    : m_kind(kind),
      m_records(records),
      m_cell(cellSize),
      m_statistic(PointStatistic::Count),
      m_tolerance(c_relativeTolerance * std::hypot(cellSize.x, cellSize.y)) {
    // Written as a negation so that NaN is refused as well.
    if (!(cellSize.x > 0) || !(cellSize.y > 0))
        throw Error("Cells must be wider and higher than 0.", E_INVALIDARG);
}

FeatureRasterizer::FeatureRasterizer(WKSPoint cellSize, PointStatistic statistic)
    : FeatureRasterizer(cellSize, Kind::Points, nullptr) {
    m_statistic = statistic;
}

FeatureRasterizer::FeatureRasterizer(WKSPoint cellSize, LineAssignment assignment, const FeatureValueRecords& records)
    : FeatureRasterizer(cellSize, Kind::Lines, &records) {
    m_lineAssignment = assignment;
    // Scales map lengths to units of which the larger side of a cell has c_lineUnits.
    m_unitScale = static_cast<double>(c_lineUnits) / std::max(cellSize.x, cellSize.y);
}

FeatureRasterizer::FeatureRasterizer(WKSPoint cellSize, PolygonAssignment assignment,
                                     const FeatureValueRecords& records)
    : FeatureRasterizer(cellSize, Kind::Polygons, &records) {
    m_polygonAssignment = assignment;
    m_unitScale = static_cast<double>(c_fullCell);
}

void FeatureRasterizer::SetBlockSize(int columns, int rows) {
    m_blockColumns = columns;
    m_blockRows = rows;
}

void FeatureRasterizer::SetPixelType(PixelType type, double noData) {
    m_pixelType = type;
    m_noData = noData;
}

// A block may be smaller than the block size, as at the right and bottom of a raster, but not
// larger.
void FeatureRasterizer::SetExtent(const WKSEnvelope& block) {
    m_extent = block;
    // Rounds to the nearest count, because the extent's width divided by the cell can come out
    // just under or over a whole number.
    m_columns = static_cast<int>(std::lround(block.Width() / m_cell.x));
    m_rows = static_cast<int>(std::lround(block.Height() / m_cell.y));
    if (m_columns > m_blockColumns || m_rows > m_blockRows)
        throw Error(Format("A block of {} by {} cells does not fit the cells of {} by {}.", m_columns, m_rows,
                           m_blockColumns, m_blockRows),
                    E_INVALIDARG);
    // Unless an origin is already set, the first block fixes it for all that follow, so that block
    // has to be the raster's top left one.
    if (!m_origin)
        m_origin = WKSPoint{block.xMin, block.yMax};
    // The origin as seen from this block's lower left corner. With cells of 10 and blocks of 256,
    // the first block has x offset 0 and the one to its right -2560, so there no point counts as
    // on the raster's left edge.
    m_originOffset = {m_origin->x - block.xMin, m_origin->y - block.yMin};
    m_cells.clear();
    m_lineCells.clear();
    m_polygonNodes.clear();
    m_polygonSpans.clear();
    // No cell has index -1, so the shortcut in AddPoints cannot reach for an accumulator that was
    // just cleared.
    m_lastCell = -1;
    m_lastValue = m_lastPriority = c_nan;
}

// Measures from the block's lower left corner, y upwards, and snaps a coordinate within the
// tolerance of a grid line onto it. Rounding in the subtraction therefore cannot decide which side
// of a line a point falls on: with cells of 10, 29.9999999 becomes 30 and 29.9 stays.
WKSPoint FeatureRasterizer::Local(WKSPoint point) const {
    const double t = m_tolerance, width = m_cell.x, height = m_cell.y;
    WKSPoint local{point.x - m_extent.xMin, point.y - m_extent.yMin};
    if (const double line = std::floor((local.x + width / 2) / width) * width; std::abs(line - local.x) <= t)
        local.x = line;
    if (const double line = -std::floor((height / 2 - local.y) / height) * height; std::abs(line - local.y) <= t)
        local.y = line;
    return local;
}

// What `first` and `second` hold depends on the statistic: `first` is the sum, the minimum or the
// value itself, `second` the maximum or the sum of squares. Fold and Result must agree with this.
void FeatureRasterizer::Start(Accumulator& accumulator, PointStatistic statistic, double value) {
    accumulator.count = 1;
    accumulator.first = accumulator.second = value;
    if (statistic == PointStatistic::StandardDeviation)
        accumulator.second = value * value;
}

void FeatureRasterizer::Fold(Accumulator& accumulator, PointStatistic statistic, double value) {
    ++accumulator.count;
    switch (statistic) {
        case PointStatistic::Mean:
        case PointStatistic::Sum: accumulator.first += value; break;
        case PointStatistic::StandardDeviation:
            accumulator.first += value;
            accumulator.second += value * value;
            break;
        case PointStatistic::Minimum:
            if (accumulator.first > value)
                accumulator.first = value;
            break;
        case PointStatistic::Maximum:
            if (value > accumulator.second)
                accumulator.second = value;
            break;
        case PointStatistic::Range:
            if (accumulator.first > value)
                accumulator.first = value;
            if (value > accumulator.second)
                accumulator.second = value;
            break;
        // A caller folds only equal values into a MostFrequent accumulator, so the count is all
        // that changes.
        case PointStatistic::MostFrequent:
        case PointStatistic::Count: break;
    }
}

// Puts each point into one cell of the current block and skips those outside it, so points of a
// wider area may be passed. Where `ownValues` is not empty, it replaces `value` point by point.
void FeatureRasterizer::AddPoints(std::span<const WKSPoint> points, std::span<const double> ownValues, int featureId,
                                  double value, double priority) {
    const bool own = !ownValues.empty();
    if (own && ownValues.size() != points.size())
        throw Error("Each point needs a value of its own.", E_INVALIDARG);
    // SetExtent does not reset this, so once a priority has been seen the later blocks also work
    // by priority.
    if (priority > 0)
        m_priorities = true;
    const double t = m_tolerance, width = m_cell.x, height = m_cell.y;
    const double windowHeight = m_rows * height;
    const bool mostFrequent = m_statistic == PointStatistic::MostFrequent;
    for (size_t i = 0; i < points.size(); ++i) {
        auto [x, y] = Local(points[i]);
        // Off the raster's left and top edges, into its first column and row.
        if (std::abs(x - m_originOffset.x) <= t)
            x += 2 * t;
        if (std::abs(y - m_originOffset.y) <= t)
            y -= 2 * t;
        // Taking off the tolerance gives a point on an inner grid line to the cell on its left or
        // above: with cells of 10, x = 10 falls in column 0. On the raster's left edge the same
        // step would give column -1, which the shift by twice the tolerance above prevents.
        const double rowAt = std::floor((windowHeight - y - t) / height), columnAt = std::floor((x - t) / width);
        // The test is made on doubles, ahead of the casts, because a far-off point could overflow
        // an int; the negated comparisons also drop NaN coordinates.
        if (!(rowAt >= 0) || !(columnAt >= 0) || rowAt >= m_rows || columnAt >= m_columns)
            continue;
        const double pointValue = own ? ownValues[i] : value;
        // A NaN among the points' own values means no value, and the point is not even counted.
        if (own && std::isnan(pointValue))
            continue;
        // The stride is the full block width even when the extent is narrower, to match the layout
        // that Write fills.
        const int cellIndex = static_cast<int>(rowAt) * m_blockColumns + static_cast<int>(columnAt);

        // Runs of points in one cell skip the search. MostFrequent also needs the same value and
        // priority, and with priorities in use this repeat is the only way a count grows past 1.
        if (cellIndex == m_lastCell && (!mostFrequent || (pointValue == m_lastValue && priority == m_lastPriority))) {
            Fold(m_cells[cellIndex].values[m_lastNode], m_statistic, pointValue);
            continue;
        }
        std::vector<Accumulator>& nodes = m_cells[cellIndex].values;
        size_t at = 0;
        // These statistics need a single accumulator per cell, always at index 0.
        if (!mostFrequent) {
            if (!nodes.empty())
                Fold(nodes.front(), m_statistic, pointValue);
            else
                Start(nodes.emplace_back(), m_statistic, pointValue);
        } else {
            // With priorities in use no value is looked for: each point counts on its own unless it repeats the
            // one before.
            const auto found = m_priorities ? nodes.end() : std::ranges::find_if(nodes, [&](const Accumulator& node) {
                return node.first == pointValue;
            });
            if (found != nodes.end()) {
                Fold(*found, m_statistic, pointValue);
                at = static_cast<size_t>(found - nodes.begin());
            } else {
                if (!nodes.empty()) {
                    // The nodes of a cell share one priority, so the first speaks for all: a point
                    // of priority 5 clears nodes of priority 3, and one of priority 2 is passed
                    // over.
                    if (nodes.front().priority > priority)
                        continue;  // a point of a lower priority counts for nothing
                    if (priority > nodes.front().priority)
                        nodes.clear();
                }
                Accumulator node;
                Start(node, m_statistic, pointValue);
                node.priority = priority;
                node.featureId = featureId;
                // In the order that decides equal counts of one feature: the newest first with priorities, else by
                // value.
                const auto place =
                    m_priorities ? nodes.begin() : std::ranges::find_if(nodes, [&](const Accumulator& other) {
                        return other.first > pointValue;
                    });
                const auto inserted = nodes.insert(place, node);
                // Kept as an index, since a later insertion may move the nodes in memory.
                at = static_cast<size_t>(inserted - nodes.begin());
            }
        }
        // Set only for a point that was counted. One passed over for its priority changes no node,
        // so the remembered position stays valid.
        m_lastCell = cellIndex;
        m_lastNode = at;
        m_lastValue = pointValue;
        m_lastPriority = priority;
    }
}

double FeatureRasterizer::Result(const Cell& cell) const {
    if (cell.values.empty())
        return c_nan;
    const Accumulator* chosen = &cell.values.front();
    if (m_statistic == PointStatistic::MostFrequent) {
        for (const Accumulator& node : cell.values) {
            // Equal counts go to the lower feature id, then to the earlier node. If 3 from feature
            // 9 and 7 from feature 4 both occur twice, the result is 7.
            if (node.count > chosen->count || (node.count == chosen->count && node.featureId < chosen->featureId))
                chosen = &node;
        }
    }
    const Accumulator& a = *chosen;
    switch (m_statistic) {
        case PointStatistic::MostFrequent:
        case PointStatistic::Minimum:
        case PointStatistic::Sum: return a.first;
        case PointStatistic::Mean: return a.first / a.count;
        case PointStatistic::Maximum: return a.second;
        case PointStatistic::Range: return a.second - a.first;
        case PointStatistic::Count: return a.count;
        // The sample deviation, from the running sums: 2, 4 and 6 give sum 12 and squares 56, so
        // the variance is (56 - 144 / 3) / 2 = 4 and the result 2. A single point has none and
        // leaves the cell without data.
        case PointStatistic::StandardDeviation: {
            if (a.count <= 1)
                return c_nan;
            const double variance = (a.second - a.first * a.first / a.count) / (a.count - 1);
            // Rounding can push the variance of equal values just below 0, where the root would be
            // NaN.
            return variance <= 0 ? 0 : std::sqrt(variance);
        }
    }
    return 0;
}

// Gives the value as the pixel type will hold it. Integer types cut towards 0, so 2.9 becomes 2
// and -2.9 becomes -2; NaN passes through as the sign of no result.
double FeatureRasterizer::Stored(double value) const {
    if (std::isnan(value))
        return value;
    if (m_pixelType == PixelType::F32)
        return static_cast<float>(value);
    return IsFloatingPoint(m_pixelType) ? value : std::trunc(value);
}

// Counts cells, not bytes. An empty `m_stored` means that the block is held as doubles.
size_t FeatureRasterizer::BlockCells::Size() const {
    return m_stored.empty() ? m_values.size() : m_stored.size() / static_cast<size_t>(StoredBytes(m_type));
}

// An integer type refuses a value it cannot hold exactly: -9999 does not fit uint8_t, 2.5 is not
// whole, and NaN fails the comparisons. Floating types take any value, rounded to their precision.
template <class Cell>
bool FeatureRasterizer::BlockCells::FillAs(size_t from, size_t to, double value) {
    if constexpr (std::is_integral_v<Cell>) {
        if (!(value >= std::numeric_limits<Cell>::min() && value <= std::numeric_limits<Cell>::max() &&
              value == std::trunc(value)))
            return false;
    }
    // The bytes must be aligned for the cell type.
    auto* cells = reinterpret_cast<Cell*>(m_stored.data());
    std::fill(cells + from, cells + to, static_cast<Cell>(value));
    return true;
}

bool FeatureRasterizer::BlockCells::Fill(size_t from, size_t to, double value) {
    if (m_stored.empty()) {
        std::fill(m_values.begin() + static_cast<ptrdiff_t>(from), m_values.begin() + static_cast<ptrdiff_t>(to),
                  value);
        return true;
    }
    switch (m_type) {
        case PixelType::S8: return FillAs<int8_t>(from, to, value);
        case PixelType::U8: return FillAs<uint8_t>(from, to, value);
        case PixelType::S16: return FillAs<int16_t>(from, to, value);
        case PixelType::U16: return FillAs<uint16_t>(from, to, value);
        case PixelType::S32: return FillAs<int32_t>(from, to, value);
        case PixelType::U32: return FillAs<uint32_t>(from, to, value);
        case PixelType::F32: return FillAs<float>(from, to, value);
        case PixelType::F64: return FillAs<double>(from, to, value);
        default: return false;
    }
}

void FeatureRasterizer::WriteCells(std::span<double> cells) const {
    BlockCells values(cells);
    Write(values);
}

// False means the cells are not usable in this form: the type has no stored size, or a value does
// not fit it. In the second case part of the cells may already be written.
bool FeatureRasterizer::WriteStoredCells(std::span<std::byte> cells) const {
    if (StoredBytes(m_pixelType) == 0)
        return false;
    BlockCells stored(cells, m_pixelType);
    return Write(stored);
}

bool FeatureRasterizer::Write(BlockCells& cells) const {
    // The full block is required and filled even when the extent is smaller, so cells past the
    // raster's edge hold no data.
    const auto count = static_cast<size_t>(m_blockColumns) * static_cast<size_t>(m_blockRows);
    if (cells.Size() < count)
        throw Error("The cells of a block are too few for its size.", E_INVALIDARG);
    // The background goes first; afterwards only cells with a result are written over it.
    if (!cells.Fill(0, count, m_noData))
        return false;
    if (m_kind == Kind::Lines)
        return WriteLineCells(cells);
    if (m_kind == Kind::Polygons)
        return WritePolygonCells(cells);
    for (const auto& [index, cell] : m_cells) {
        if (const double value = Stored(Result(cell));
            !std::isnan(value) && !cells.Set(static_cast<size_t>(index), value))
            return false;
    }
    return true;
}

// Codes count from 0 in order of first appearance, and a repeated text gets its old code: "b",
// "a", "b" give 0, 1, 0.
int StringValueTable::IndexOf(StringView text) {
    if (const auto found = m_codes.find(text); found != m_codes.end())
        return found->second;
    const int code = static_cast<int>(m_texts.size());
    m_texts.emplace_back(text);
    m_codes.emplace(String(text), code);
    m_longest = std::max(m_longest, text.size());
    return code;
}

// A negative code stands for no text and gives a single space; a code past the last one throws.
// The view points into the table and must not outlive it.
StringView StringValueTable::StringAt(int code) const {
    if (code < 0)
        return " ";
    return m_texts.at(static_cast<size_t>(code));
}

GeometrySettingGuard::GeometrySettingGuard(const SpatialReference* reference, WKSPoint cellSize) {
    if (!reference)
        return;
    // The tolerance is in metres and is divided into the units of the system, so that it can be
    // compared with the cell size.
    const double defaultTolerance = AxisPrecision{}.tolerance / reference->MetersPerUnit();
    // A tenth of the larger cell side, 3 for cells of 30 by 20, unless a hundred tolerances are
    // less.
    m_deviation = std::min(0.1 * std::max(cellSize.x, cellSize.y), 100 * defaultTolerance);
}

Geometry GeometrySettingGuard::Linearize(const Geometry& shape) const {
    // The namespace is needed, because the bare name would find this member first.
    return kessaline::Linearize(shape, m_deviation);
}

// If no edge meets the box, the box lies wholly inside or wholly outside, so its centre answers
// for all of it. The envelope test comes first as the cheap way out.
bool PolygonContains(const Geometry& polygon, const WKSEnvelope& box) {
    if (!polygon.Envelope().Contains(box))
        return false;
    // Every path is tested, holes too, since a hole's edge in the box also means that part of it
    // is not covered.
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        const std::span<const WKSPoint> points = polygon.PathXY(path);
        // Adding to `i` rather than subtracting from the size keeps an empty path from wrapping.
        // No closing edge is added, so paths must end on their first point.
        for (size_t i = 0; i + 1 < points.size(); ++i)
            if (SegmentIntersects(points[i], points[i + 1], box))
                return false;
    }
    return LocateInPolygon(polygon, box.Center()) == Location::Inside;
}

}  // namespace kessaline
