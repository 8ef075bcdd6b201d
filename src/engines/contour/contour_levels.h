#pragma once

#include <vector>

#include "platform/string.h"
#include "server/skip_list.h"

namespace kessaline {

/// What made a contour level; the output's "Type" field holds the number. Where two meet, the higher wins.
enum class ContourKind { Interval = 1, Index = 2, Explicit = 3 };

/// A raster value is missing when it is the NoData value or at least this (0.99 of the largest double).
inline constexpr double c_missingValue = 1.7797162035136925e+308;
inline constexpr double c_largestDouble = 1.7976931348623157e+308;

/// The ordered set of levels at which contours are drawn, formed from explicit values and from series that are
/// expanded only over the range of values actually met.
///
/// Guarantees, each tested under its name:
/// - LevelsApart: two stored levels never lie within the level tolerance of each other; a level that comes within it
///   of one present changes only that one's kind, to the higher.
/// - SeriesExpandLazily: an unbounded series adds only the values inside the ranges that are widened, and each
///   widening adds those of the new part only; the range covered is the union of all widenings, so every series
///   value within it is a level, also between explicit levels that came before it.
/// - OffsetKeepsLevelsOffCells: once the offset is fixed every stored level carries it, so that no level equals a
///   raster value of the range; `ValueOf` takes it off again.
/// - FileReadWithoutLocale: the contour-values file takes '.' and ',' alike as the decimal point, whatever the
///   process's locale, and cuts each line at the first character that is not a digit, a point, a minus or a blank.
class ContourLevelSet {
public:
    struct Level {
        double stored;  ///< the value plus the offset
        mutable ContourKind kind;
        /// The level as it was given or made of its series, which the offset taken off again need not give back.
        double value = 0;
    };
    struct Series {
        double base, interval;
        int steps;  ///< above 0: base + i * interval for i = 0 ... steps; else unbounded both ways
        ContourKind kind;
    };

    /// False when a level within the tolerance absorbed it.
    bool AddLevel(double value, ContourKind kind);
    void AddSeries(int steps, ContourKind kind, double interval, double base);
    /// Widens the range and adds the series' values within it, ends included as asked. False when lo is not below
    /// hi, or when there is no series.
    bool ExpandSeriesInRange(double lo, double hi, bool includeLo, bool includeHi);
    /// Widens the range with the values that are not missing, and the tolerance with it, unless the range came from
    /// statistics. The range of the cells is widened either way.
    void ExtendRange(std::span<const double> values, double noData);
    /// The same for estimated values, without changing the tolerance.
    void ExtendRangeFromCorners(std::span<const double, 4> corners);
    /// Fixes the offset at the first call, from the range so far, and adds it to every level.
    void ApplyOffset();

    /// 0 when the whole file was read, else the number of its first line that cannot be used.
    int ReadValuesFile(StringView path);

    void SetStatisticsKnown(bool known) { m_statisticsKnown = known; }
    bool StatisticsKnown() const { return m_statisticsKnown; }
    /// Widens the range with values, as a raster row that is read does before the offset is fixed.
    void WidenRange(double value) {
        m_valueMin = std::min(m_valueMin, value);
        m_valueMax = std::max(m_valueMax, value);
    }

    bool Empty() const { return m_levels.Count() == 0; }
    size_t Count() const { return m_levels.Count(); }
    /// The first level whose stored value is not below the value, or null.
    const Level* FirstFrom(double stored) { return m_levels.Seek(stored); }
    /// The one after a level that `FirstFrom` or `Next` gave, or null.
    const Level* Next(const Level& level) {
        auto at = m_levels.Find(level.stored).position;
        return ++at == m_levels.end() ? nullptr : &*at;
    }
    std::vector<Level> Levels() const { return {m_levels.begin(), m_levels.end()}; }
    /// Changes whenever a level is added or changes its kind, or the offset is fixed.
    uint64_t Version() const { return m_version; }
    double ValueOf(const Level& level) const { return level.value; }
    double Offset() const { return m_offset; }
    double Tolerance() const { return m_tolerance; }
    double FineTolerance() const { return m_fineTolerance; }
    double Minimum() const { return m_valueMin; }
    double Maximum() const { return m_valueMax; }
    /// The least and the greatest of the cells that `ExtendRange` was given; the least is above the greatest before.
    double CellMinimum() const { return m_cellMin; }
    double CellMaximum() const { return m_cellMax; }

private:
    struct ByStored {
        using is_transparent = void;
        bool operator()(const Level& a, const Level& b) const { return a.stored < b.stored; }
        bool operator()(const Level& a, double b) const { return a.stored < b; }
        bool operator()(double a, const Level& b) const { return a < b.stored; }
    };

    SkipList<Level, ByStored> m_levels;
    std::vector<Series> m_series;
    /// Adds the series' values of the part of lo to hi that no widening has covered yet.
    void Cover(double lo, double hi);

    double m_valueMin = c_largestDouble, m_valueMax = -c_largestDouble;
    double m_coveredMin = c_largestDouble, m_coveredMax = -c_largestDouble;
    double m_cellMin = c_largestDouble, m_cellMax = -c_largestDouble;
    double m_tolerance = 1e-6, m_fineTolerance = 1e-9, m_offset = 0;
    bool m_statisticsKnown = false;
    uint64_t m_version = 0;
};

/// An interval of 1, 2 or 5 times a power of ten that gives about 30 contours over the range; 0 for a range that is
/// empty or not finite.
double SuggestContourInterval(double minimum, double maximum);

}  // namespace kessaline
