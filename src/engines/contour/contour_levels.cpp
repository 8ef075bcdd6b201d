/*
 * Holds contour levels as an ordered set that grows with the range of values met. Explicit values
 * enter it at once, while series are only stored and become levels when a widening of the range
 * reaches them, so a series has to be added before the range it should fill. Every level goes
 * through one insertion that merges near duplicates and moves a version number, by which a caller
 * can tell that levels it copied are stale. Once the offset is fixed, levels already stored are
 * shifted by it and later ones are stored with it.
 */
#include "engines/contour/contour_levels.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/error.h"

namespace kessaline {
namespace {

constexpr double c_offsetFactor = 8.4892034303e-08;

bool IsMissing(double value, double noData) {
    return value == noData || value >= c_missingValue;
}

/// A number as the contour-values file writes it: digits with '.' or ',' as the decimal point, perhaps a minus
/// first. Returns false when no digit starts at the position.
bool ReadNumber(const std::string& line, size_t& at, double& value) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\n'))
        ++at;
    size_t end = at;
    std::string text;
    if (end < line.size() && line[end] == '-')
        text += line[end++];
    // A lone minus or point is no number. A second point ends the number and begins the next, so
    // "1.2.3" reads as 1.2 and 0.3.
    bool digits = false, point = false;
    for (; end < line.size(); ++end) {
        const char c = line[end];
        if (c >= '0' && c <= '9') {
            text += c;
            digits = true;
        } else if ((c == '.' || c == ',') && !point) {
            text += '.';
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return false;
    // The text holds only digits, one point and a leading minus, so the C locale reads it as written.
    value = std::strtod(text.c_str(), nullptr);
    at = end;
    return true;
}

}  // namespace

bool ContourLevelSet::AddLevel(double value, ContourKind kind) {
    const double key = value + m_offset;
    // Seek gives the lowest level not below the key less the tolerance, so one comparison finds a
    // level near on either side. With a tolerance of 0.01 and a level at 10, adding 10.005 seeks
    // from 9.995, meets 10 and inserts nothing.
    const Level* near = m_levels.Seek(key - m_tolerance);
    if (near && std::abs(near->stored - key) <= m_tolerance) {
        // The kind takes no part in the ordering, so it can change in place.
        if (kind > near->kind) {
            near->kind = kind;
            ++m_version;
        }
        return false;
    }
    m_levels.Insert({key, kind, value});
    ++m_version;
    return true;
}

void ContourLevelSet::AddSeries(int steps, ContourKind kind, double interval, double base) {
    m_series.push_back({base, interval, steps, kind});
}

bool ContourLevelSet::ExpandSeriesInRange(double lo, double hi, bool includeLo, bool includeHi) {
    if (!(lo < hi))
        return false;
    m_valueMin = std::min(m_valueMin, lo);
    m_valueMax = std::max(m_valueMax, hi);
    m_coveredMin = std::min(m_coveredMin, lo);
    m_coveredMax = std::max(m_coveredMax, hi);
    if (m_series.empty())
        return false;
    const double t = m_tolerance;
    // An included end reaches out by the tolerance, so that rounding loses no level on it; an
    // excluded end draws in by as much, as the neighbouring range has that level. With base 0 and
    // interval 10, the range 12 to 47 gives i from 2 to 4: levels 20, 30 and 40.
    const double from = includeLo ? lo - t : lo + t, to = includeHi ? hi + t : hi - t;
    for (const Series& series : m_series) {
        const double first = std::ceil((from - series.base) / series.interval),
                     last = std::floor((to - series.base) / series.interval);
        // A range far wider than the interval would make more levels than memory holds.
        constexpr double c_limit = 2147483647.0;
        int64_t i0 = static_cast<int64_t>(std::clamp(first, -c_limit, c_limit)),
                i1 = static_cast<int64_t>(std::clamp(last, -c_limit, c_limit));
        if (series.steps > 0) {
            i0 = std::max<int64_t>(i0, 0);
            i1 = std::min<int64_t>(i1, series.steps);
        }
        for (int64_t i = i0; i <= i1; ++i)
            AddLevel(static_cast<double>(i) * series.interval + series.base, series.kind);
    }
    return true;
}

void ContourLevelSet::Cover(double lo, double hi) {
    // A range of a single value covers nothing, so the first range with a width is expanded whole,
    // with both its ends. After that only the new margins are: with 0 to 100 covered, -20 to 130
    // adds -20 up to 0 and 100 up to 130, without 0 and 100 themselves.
    if (m_coveredMin > m_coveredMax) {
        ExpandSeriesInRange(lo, hi, true, true);
        return;
    }
    if (lo < m_coveredMin)
        ExpandSeriesInRange(lo, m_coveredMin, true, false);
    if (hi > m_coveredMax)
        ExpandSeriesInRange(m_coveredMax, hi, false, true);
}

void ContourLevelSet::ExtendRange(std::span<const double> values, double noData) {
    double low = c_largestDouble, high = -c_largestDouble;
    for (double value : values) {
        if (IsMissing(value, noData))
            continue;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    m_cellMin = std::min(m_cellMin, low);
    m_cellMax = std::max(m_cellMax, high);
    // Low stays above high when every value is missing.
    if (m_statisticsKnown || low > high || (low >= m_valueMin && high <= m_valueMax))
        return;
    m_valueMin = std::min(m_valueMin, low);
    m_valueMax = std::max(m_valueMax, high);
    // Set before the expansion, which uses the tolerance both for its ends and for merging levels.
    m_tolerance = (m_valueMax - m_valueMin) * 1e-5;
    m_fineTolerance = m_tolerance * 0.001;
    Cover(m_valueMin, m_valueMax);
}

void ContourLevelSet::ExtendRangeFromCorners(std::span<const double, 4> corners) {
    double low = c_largestDouble, high = -c_largestDouble;
    for (double corner : corners) {
        if (corner < c_missingValue) {
            low = std::min(low, corner);
            high = std::max(high, corner);
        }
    }
    if (low > high)
        return;
    m_valueMin = std::min(m_valueMin, low);
    m_valueMax = std::max(m_valueMax, high);
    Cover(low, high);
}

void ContourLevelSet::ApplyOffset() {
    if (m_offset != 0)
        return;
    // Scaled by the largest magnitude, so that the shift stays small beside the values yet is not
    // lost in their rounding: a range of -50 to 200 gives about 0.000017.
    m_offset = m_valueMax <= m_valueMin ? c_offsetFactor
                                        : std::max(std::abs(m_valueMin), std::abs(m_valueMax)) * c_offsetFactor;
    ++m_version;
    // The stored value is the sort key, so the levels are taken out, shifted and inserted again.
    std::vector<Level> levels = Levels();
    m_levels.Clear();
    for (Level& level : levels) {
        level.stored += m_offset;
        m_levels.Insert(level);
    }
}

int ContourLevelSet::ReadValuesFile(StringView path) {
    std::ifstream file{std::string(path)};
    if (!file)
        return 1;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        // Keep the line up to the first character that no number of the file holds.
        size_t cut = 0;
        while (cut < line.size() &&
               (std::isdigit(static_cast<unsigned char>(line[cut])) || line[cut] == '.' || line[cut] == ',' ||
                line[cut] == '-' || std::isspace(static_cast<unsigned char>(line[cut]))))
            ++cut;
        line.resize(cut);
        double values[4];
        int count = 0;
        size_t at = 0;
        while (count < 4 && ReadNumber(line, at, values[count]))
            ++count;
        if (count == 0)
            continue;
        if (count == 1) {
            AddLevel(values[0], ContourKind::Explicit);
        } else if (count == 2) {
            // Levels and series of the lines before stay added when a line is refused.
            return number;
        } else if (count == 3) {
            const double base = values[0], interval = std::abs(values[1]), index = std::abs(values[2]);
            if (interval == 0)
                return number;
            // Where both series hit a value, the index kind wins in AddLevel; with equal intervals
            // the plain series would add nothing.
            if (interval != index)
                AddSeries(-1, ContourKind::Interval, interval, base);
            if (index != 0)
                AddSeries(-1, ContourKind::Index, index, base);
        } else {
            const double from = values[0], to = values[1], interval = std::abs(values[2]), index = std::abs(values[3]);
            if (interval == 0)
                return number;
            const double span = std::abs(to - from);
            const auto add = [&](double step, ContourKind kind) {
                // The tolerance keeps a quotient just below a whole number from losing a step, as
                // 0.3 / 0.1 does in doubles.
                const int steps = static_cast<int>(span / step + m_tolerance);
                // A descending range is stored ascending but still counts from its first value:
                // 100 to 0 by 30 has 3 steps and base 10, giving 10, 40, 70 and 100.
                AddSeries(steps, kind, step, to >= from ? from : from - steps * step);
            };
            if (interval != index)
                add(interval, ContourKind::Interval);
            if (index != 0)
                add(index, ContourKind::Index);
        }
    }
    if (file.bad())
        throw Error(Message{0, Format("Cannot read {}.", path)});
    return 0;
}

double SuggestContourInterval(double minimum, double maximum) {
    const double r = (maximum - minimum) / 30;
    // Zero, NaN or infinity would keep the scaling loops below from ending or give no usable
    // result.
    if (!(r > 0) || !std::isfinite(r))
        return 0;
    double scale = 1;
    while (r * scale < 1)
        scale *= 10;
    while (r * scale > 10)
        scale /= 10;
    // For 0 to 1000, r is 33.3 and the scale 0.1, so m is 3.33; 2 is nearer than 5, and the
    // interval is 20. A tie keeps the smaller candidate.
    const double m = r * scale;
    double candidate = 1;
    for (double next : {2.0, 5.0, 10.0})
        if (std::abs(m - next) < std::abs(m - candidate))
            candidate = next;
    const double result = candidate / scale;
    // From a scale of 1 down the interval is a whole number, and rounding removes the error of the
    // repeated division by ten.
    return scale <= 1 ? std::floor(result + 0.5) : result;
}

}  // namespace kessaline
