// The cells that polygons cover, and the feature that each cell takes of them.
//
// Under the area rules a polygon's boundary is cut into pieces at every grid line. In cell units, with rows counted
// downward, a piece that falls by dv in a column gives the cells right of it in its row dv of cover each, and its own
// cell dv times the part of the cell right of the piece; summed from the left, with the sign of a clockwise ring,
// that is the part of each cell that the polygon covers, exactly. Only the cells that the boundary passes are kept
// with their cover; the others of a row lie wholly inside or outside and are kept as spans.

#include <algorithm>
#include <cmath>

#include "engines/rasterize/feature_rasterizer.h"
#include "platform/error.h"

namespace kessaline {

namespace {

constexpr int64_t c_minimumCover = 10;
constexpr int64_t c_halfCell = FeatureRasterizer::c_fullCell / 2;

}  // namespace

void FeatureRasterizer::AddSpans(int row, std::vector<std::pair<int, int>>& spans, uint32_t featureId) {
    std::ranges::sort(spans);
    for (size_t i = 0; i < spans.size();) {
        auto [first, last] = spans[i];
        for (++i; i < spans.size() && spans[i].first <= last + 1; ++i)
            last = std::max(last, spans[i].second);
        m_polygonSpans.push_back({row, first, last, featureId});
    }
}

void FeatureRasterizer::AddCoveringPolygon(uint32_t featureId) {
    if (m_kind != Kind::Polygons)
        throw Error("Polygons are given to an engine of polygons only.", E_INVALIDARG);
    for (int row = 0; row < m_rows; ++row)
        m_polygonSpans.push_back({row, 0, m_columns - 1, featureId});
}

FeatureRasterizer::CentreCrossings FeatureRasterizer::PolygonCentreCrossings(const Geometry& shape) const {
    CentreCrossings found;
    const double t = m_tolerance, height = m_cell.y, windowHeight = m_rows * height;
    const double top = m_extent.yMin + windowHeight;
    WKSEnvelope box;
    for (const WKSPoint& point : shape.XY())
        box.Include(point);
    const int firstRow = std::max(0, static_cast<int>(std::floor((m_extent.yMax - box.yMax) / height)) - 1);
    const int lastRow = std::min(m_rows - 1, static_cast<int>(std::ceil((m_extent.yMax - box.yMin) / height)) + 1);
    found.firstRow = firstRow;
    if (lastRow < firstRow)
        return found;
    const auto centreOf = [&](int row) { return top - (row + 0.5) * height; };
    // Each segment is looked at only in the rows whose centre line it may meet, a row or two either side of those
    // that it spans, so that a row costs the segments near it rather than all of the shape's.
    const auto rowsOf = [&](const WKSPoint& a, const WKSPoint& b) {
        const double high = std::max(a.y, b.y) + t, low = std::min(a.y, b.y) - t;
        if (std::isnan(high) || std::isnan(low))
            return std::pair(1, 0);
        const double from = std::floor((top - high) / height - 0.5) - 1, to = std::ceil((top - low) / height - 0.5) + 1;
        return std::pair(static_cast<int>(std::max<double>(from, firstRow)),
                         static_cast<int>(std::min<double>(to, lastRow)));
    };
    struct Segment {
        int from, to;
        WKSPoint a, b;
    };
    std::vector<Segment> waiting;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const auto ring = shape.PathXY(path);
        for (size_t i = 0; i + 1 < ring.size(); ++i) {
            if (const auto [from, to] = rowsOf(ring[i], ring[i + 1]); from <= to)
                waiting.push_back({from, to, ring[i], ring[i + 1]});
        }
    }
    // By the first row they may meet, and taken up and let go as the rows go down; sorted by counting, as the rows
    // are few.
    {
        std::vector<size_t> starts(static_cast<size_t>(lastRow - firstRow) + 2, 0);
        for (const Segment& segment : waiting)
            ++starts[static_cast<size_t>(segment.from - firstRow) + 1];
        for (size_t i = 1; i < starts.size(); ++i)
            starts[i] += starts[i - 1];
        std::vector<Segment> sorted(waiting.size());
        for (const Segment& segment : waiting)
            sorted[starts[static_cast<size_t>(segment.from - firstRow)]++] = segment;
        waiting = std::move(sorted);
    }
    std::vector<Segment> active;
    size_t next = 0;
    found.crossingStarts.push_back(0);
    found.flatStarts.push_back(0);
    for (int row = firstRow; row <= lastRow; ++row) {
        const double y = centreOf(row);
        std::erase_if(active, [row](const Segment& segment) { return segment.to < row; });
        for (; next < waiting.size() && waiting[next].from <= row; ++next)
            active.push_back(waiting[next]);
        const size_t first = found.crossings.size();
        for (const Segment& segment : active) {
            const WKSPoint a = segment.a, b = segment.b;
            if (std::abs(a.y - y) <= t && std::abs(b.y - y) <= t) {
                found.flats.emplace_back(std::min(a.x, b.x), std::max(a.x, b.x));
                continue;
            }
            // Half open, so that a vertex on the line counts once.
            if ((a.y <= y) == (b.y <= y))
                continue;
            found.crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(found.crossings.begin() + static_cast<ptrdiff_t>(first), found.crossings.end());
        found.crossingStarts.push_back(found.crossings.size());
        found.flatStarts.push_back(found.flats.size());
    }
    return found;
}

void FeatureRasterizer::AddPolygonCentres(const Geometry& shape, uint32_t featureId) {
    AddPolygonCentres(PolygonCentreCrossings(shape), featureId);
}

void FeatureRasterizer::AddPolygonCentres(const CentreCrossings& found, uint32_t featureId) {
    if (m_kind != Kind::Polygons)
        throw Error("Polygons are given to an engine of polygons only.", E_INVALIDARG);
    const double t = m_tolerance, width = m_cell.x;
    // Pieces further than this beyond the block's sides give it no cell, and are passed over.
    const double before = m_extent.xMin - t - width, after = m_extent.xMax + t + width;
    std::vector<std::pair<int, int>> spans;
    const auto add = [&](double from, double to) {
        // Centres from `from` to `to`, both included.
        const double first = std::ceil((from - t - m_extent.xMin) / width - 0.5);
        const double last = std::floor((to + t - m_extent.xMin) / width - 0.5);
        const double begin = std::max(first, 0.0), end = std::min(last, m_columns - 1.0);
        if (end >= begin)
            spans.emplace_back(static_cast<int>(begin), static_cast<int>(end));
    };
    for (size_t i = 0; i + 1 < found.crossingStarts.size(); ++i) {
        spans.clear();
        for (size_t f = found.flatStarts[i]; f < found.flatStarts[i + 1]; ++f)
            add(found.flats[f].first, found.flats[f].second);
        // Inside from each crossing of an even place to the next one. The pairs lie in order, and those that end
        // before the block are found by halving.
        const std::span<const double> crossings(found.crossings.data() + found.crossingStarts[i],
                                                found.crossings.data() + found.crossingStarts[i + 1]);
        const size_t pairs = crossings.size() / 2;
        size_t low = 0, high = pairs;
        while (low < high) {
            const size_t middle = (low + high) / 2;
            if (crossings[2 * middle + 1] < before)
                low = middle + 1;
            else
                high = middle;
        }
        for (size_t pair = low; pair < pairs && crossings[2 * pair] <= after; ++pair)
            add(crossings[2 * pair], crossings[2 * pair + 1]);
        AddSpans(found.firstRow + static_cast<int>(i), spans, featureId);
    }
}

void FeatureRasterizer::AddPolygon(const Geometry& shape, uint32_t featureId) {
    if (m_kind != Kind::Polygons)
        throw Error("Polygons are given to an engine of polygons only.", E_INVALIDARG);
    if (m_polygonAssignment == PolygonAssignment::CellCenter)
        return AddPolygonCentres(shape, featureId);

    const WKSPoint tolerance = CellTolerance();
    const double rows = m_rows, columns = m_columns;
    m_pieces.clear();
    m_leftRows.clear();
    m_leftCover.assign(static_cast<size_t>(m_rows), 0);
    std::vector<WKSPoint> ring;
    std::vector<double> cuts;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        // In cells from the block's upper left corner, rows downward, onto grid lines within the tolerance, without
        // steps within it.
        ring.clear();
        for (const WKSPoint& point : shape.PathXY(path)) {
            WKSPoint at{(point.x - m_extent.xMin) / m_cell.x, rows - (point.y - m_extent.yMin) / m_cell.y};
            if (std::abs(at.x - std::round(at.x)) <= tolerance.x)
                at.x = std::round(at.x);
            if (std::abs(at.y - std::round(at.y)) <= tolerance.y)
                at.y = std::round(at.y);
            if (!ring.empty() &&
                std::abs(at.x - ring.back().x) * m_cell.x + std::abs(at.y - ring.back().y) * m_cell.y <= m_tolerance)
                continue;
            ring.push_back(at);
        }
        if (ring.size() < 4)
            continue;
        for (size_t i = 0; i + 1 < ring.size(); ++i) {
            const WKSPoint a = ring[i], b = ring[i + 1];
            if ((a.y < 0 && b.y < 0) || (a.y > rows && b.y > rows) || (a.x > columns && b.x > columns))
                continue;
            const double dx = b.x - a.x, dy = b.y - a.y;
            // Where the edge crosses grid lines within the block's rows, and columns from its left edge.
            cuts.assign({0.0, 1.0});
            if (dy != 0) {
                const double low = std::max(0.0, std::ceil(std::min(a.y, b.y)));
                const double high = std::min(rows, std::floor(std::max(a.y, b.y)));
                for (double line = low; line <= high; ++line)
                    cuts.push_back((line - a.y) / dy);
            }
            if (dx != 0) {
                const double low = std::max(0.0, std::ceil(std::min(a.x, b.x)));
                const double high = std::min(columns, std::floor(std::max(a.x, b.x)));
                for (double line = low; line <= high; ++line)
                    cuts.push_back((line - a.x) / dx);
            }
            std::ranges::sort(cuts);
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                const double from = std::clamp(cuts[k], 0.0, 1.0), to = std::clamp(cuts[k + 1], 0.0, 1.0);
                if (!(to > from))
                    continue;
                const WKSPoint p{a.x + from * dx, a.y + from * dy}, q{a.x + to * dx, a.y + to * dy};
                const WKSPoint middle{(p.x + q.x) / 2, (p.y + q.y) / 2};
                if (middle.y < 0 || middle.y > rows)
                    continue;
                // On a grid line: the cell below it, or on its right.
                const int row = static_cast<int>(std::floor(middle.y + tolerance.y));
                const double column = std::floor(middle.x + tolerance.x);
                if (row >= m_rows || column >= columns)
                    continue;
                const double fall = q.y - p.y;
                if (column < 0) {
                    if (m_leftCover[static_cast<size_t>(row)] == 0)
                        m_leftRows.push_back(row);
                    m_leftCover[static_cast<size_t>(row)] += fall;
                    continue;
                }
                m_pieces.push_back({row, static_cast<int>(column), fall, fall * (column + 1 - middle.x)});
            }
        }
    }

    // Each row from the left: the cells of the boundary with their cover, and the spans inside between them.
    std::ranges::sort(
        m_pieces, [](const Piece& a, const Piece& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
    std::ranges::sort(m_leftRows);
    m_leftRows.erase(std::ranges::unique(m_leftRows).begin(), m_leftRows.end());
    std::vector<std::pair<int, int>> spans;
    const auto inside = [](double running) { return -running > 0.5; };
    size_t i = 0, l = 0;
    while (i < m_pieces.size() || l < m_leftRows.size()) {
        const int row =
            std::min(i < m_pieces.size() ? m_pieces[i].row : m_rows, l < m_leftRows.size() ? m_leftRows[l] : m_rows);
        if (l < m_leftRows.size() && m_leftRows[l] == row)
            ++l;
        double running = m_leftCover[static_cast<size_t>(row)];
        int next = 0;
        spans.clear();
        while (i < m_pieces.size() && m_pieces[i].row == row) {
            const int column = m_pieces[i].column;
            double cover = 0, area = 0;
            for (; i < m_pieces.size() && m_pieces[i].row == row && m_pieces[i].column == column; ++i) {
                cover += m_pieces[i].cover;
                area += m_pieces[i].area;
            }
            if (column > next && inside(running))
                spans.emplace_back(next, column - 1);
            const double covered = std::clamp(-(running + area), 0.0, 1.0);
            if (const auto units = static_cast<int64_t>(std::floor(covered * m_unitScale + 0.5)); units > 0)
                m_polygonNodes.push_back({row, column, featureId, units});
            running += cover;
            next = column + 1;
        }
        if (next < m_columns && inside(running))
            spans.emplace_back(next, m_columns - 1);
        AddSpans(row, spans, featureId);
    }
}

double FeatureRasterizer::PolygonCellValue(std::span<const uint32_t> covering,
                                           std::span<const PolygonNode> nodes) const {
    const bool priorities = m_records->PrioritiesInUse();
    const bool combined = m_polygonAssignment == PolygonAssignment::MaximumCombinedArea;
    std::vector<Candidate> candidates;
    int64_t covered = 0;
    bool fullCover = false;
    // A feature that covers the cell whole starts: the higher priority, then the smaller id.
    const FeatureValueRecords::Record* start = nullptr;
    for (const uint32_t featureId : covering) {
        const FeatureValueRecords::Record& record = m_records->Find(featureId);
        if (!start || (priorities && record.priority > start->priority))
            start = &record;
    }
    if (start) {
        candidates.push_back({start->value, start->priority, c_fullCell, start->featureId});
        fullCover = true;
    }
    for (const PolygonNode& node : nodes) {
        const int64_t units = node.units;
        covered = std::min(covered + units, c_fullCell);
        const FeatureValueRecords::Record& record = m_records->Find(node.featureId);
        const Candidate c{record.value, record.priority, units, node.featureId};
        if (combined) {
            fullCover = false;
            if (const auto same = std::ranges::find(candidates, c.value, &Candidate::value); same != candidates.end()) {
                same->units += c.units;
                same->priority = std::max(same->priority, c.priority);
            } else {
                candidates.push_back(c);
            }
            continue;
        }
        const Candidate* w = candidates.empty() ? nullptr : &candidates.front();
        const bool preferred = !w || c.featureId == w->featureId || w->units < 0 ||
                               (priorities && c.priority != w->priority
                                    ? c.priority > w->priority
                                    : c.units > w->units || (c.units == w->units && c.featureId < w->featureId));
        if (preferred && units >= 1) {
            candidates.assign({c});
            fullCover = false;
        }
    }
    if (candidates.empty())
        return c_nan;
    if (fullCover)
        covered = c_fullCell;
    if (covered <= c_minimumCover || (!priorities && covered < c_halfCell))
        return c_nan;
    const Candidate* winner = &candidates.front();
    if (combined) {
        for (size_t k = 1; k < candidates.size(); ++k) {
            const Candidate& c = candidates[k];
            if (c.units > c_minimumCover && Better(c, *winner, true))
                winner = &c;
        }
    }
    if (winner->priority != 0 || winner->units >= c_fullCell - covered)
        return winner->value;
    return c_nan;
}

bool FeatureRasterizer::WritePolygonCells(BlockCells& cells) const {
    std::ranges::sort(m_polygonNodes, [](const PolygonNode& a, const PolygonNode& b) {
        return std::tie(a.row, a.column, a.featureId) < std::tie(b.row, b.column, b.featureId);
    });
    std::ranges::sort(m_polygonSpans, [](const PolygonSpan& a, const PolygonSpan& b) {
        return std::tie(a.row, a.first, a.featureId) < std::tie(b.row, b.first, b.featureId);
    });
    const bool priorities = m_records->PrioritiesInUse();
    // Where spans start (to add their feature) and end (to take it out), by column.
    struct Change {
        int column;
        bool adds;
        uint32_t featureId;
    };
    std::vector<Change> changes;
    std::vector<uint32_t> active;
    size_t n = 0, s = 0;
    while (n < m_polygonNodes.size() || s < m_polygonSpans.size()) {
        const int row = std::min(n < m_polygonNodes.size() ? m_polygonNodes[n].row : m_rows,
                                 s < m_polygonSpans.size() ? m_polygonSpans[s].row : m_rows);
        changes.clear();
        for (; s < m_polygonSpans.size() && m_polygonSpans[s].row == row; ++s) {
            changes.push_back({m_polygonSpans[s].first, true, m_polygonSpans[s].featureId});
            changes.push_back({m_polygonSpans[s].last + 1, false, m_polygonSpans[s].featureId});
        }
        std::ranges::sort(changes, [](const Change& a, const Change& b) {
            return a.column != b.column ? a.column < b.column : a.adds < b.adds;
        });
        active.clear();
        const size_t rowStart = static_cast<size_t>(row) * static_cast<size_t>(m_blockColumns);
        size_t c = 0;
        for (int column = 0; column < m_columns;) {
            for (; c < changes.size() && changes[c].column <= column; ++c) {
                const auto at = std::ranges::lower_bound(active, changes[c].featureId);
                if (changes[c].adds)
                    active.insert(at, changes[c].featureId);
                else if (at != active.end() && *at == changes[c].featureId)
                    active.erase(at);
            }
            if (n < m_polygonNodes.size() && m_polygonNodes[n].row == row && m_polygonNodes[n].column == column) {
                const size_t first = n;
                while (n < m_polygonNodes.size() && m_polygonNodes[n].row == row && m_polygonNodes[n].column == column)
                    ++n;
                if (const double value = Stored(PolygonCellValue(active, {m_polygonNodes.data() + first, n - first}));
                    !std::isnan(value) && !cells.Set(rowStart + static_cast<size_t>(column), value))
                    return false;
                ++column;
                continue;
            }
            int next = m_columns;
            if (c < changes.size())
                next = std::min(next, changes[c].column);
            if (n < m_polygonNodes.size() && m_polygonNodes[n].row == row)
                next = std::min(next, m_polygonNodes[n].column);
            if (!active.empty()) {
                // Inside: the smaller id, or the first of the highest priority.
                const FeatureValueRecords::Record* fill = nullptr;
                for (const uint32_t featureId : active) {
                    const FeatureValueRecords::Record& record = m_records->Find(featureId);
                    if (!fill || (priorities && record.priority > fill->priority))
                        fill = &record;
                }
                if (const double value = Stored(fill->value);
                    !std::isnan(value) &&
                    !cells.Fill(rowStart + static_cast<size_t>(column), rowStart + static_cast<size_t>(next), value))
                    return false;
            }
            column = next;
        }
        // Nodes beyond the row's columns, which no extent has.
        while (n < m_polygonNodes.size() && m_polygonNodes[n].row == row)
            ++n;
    }
    return true;
}

}  // namespace kessaline
