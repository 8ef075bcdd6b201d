#include "host/geometry/random_points.h"

#include "host/geometry/densify.h"
#include "host/geometry/paths.h"
#include "host/geometry/predicates.h"
#include "host/geometry/shape_check.h"

namespace kessaline {
namespace {

constexpr int c_maxTries = 1000;

/// Draws a level by the polygon's width there, then a place on that level.
class AreaSampler {
public:
    /// The polygon must be simple and without curves.
    explicit AreaSampler(const Geometry& polygon) : m_locator(polygon) {
        std::vector<WidthChange> changes = WidthChanges(polygon);
        std::ranges::stable_sort(changes, {}, &WidthChange::y);
        long double width = 0, slope = 0;
        for (size_t i = 0; i + 1 < changes.size(); ++i) {
            const double bottom = changes[i].y, top = changes[i + 1].y;
            const double bottomWidth = static_cast<double>(width += changes[i].step);
            const double topWidth = static_cast<double>(width += (slope += changes[i].slope) * (top - bottom));
            if (const double area = (bottomWidth + topWidth) / 2 * (top - bottom); area > 0)
                m_slabs.push_back({bottom, top, std::max(bottomWidth, 0.0), std::max(topWidth, 0.0), m_area += area});
        }
    }

    std::optional<WKSPoint> operator()(RandomGenerator& random) const {
        if (m_slabs.empty())
            return std::nullopt;
        const Slab& slab = *std::ranges::lower_bound(m_slabs, random.Uniform(0, m_area), {}, &Slab::areaUpToTop);
        // A trapezium is two triangles, one standing on its bottom and one hanging from its top.
        const double fromTip = std::sqrt(random.Uniform01());
        const bool hanging = random.Uniform(0, slab.bottomWidth + slab.topWidth) < slab.topWidth;
        const double y = std::lerp(slab.bottom, slab.top, hanging ? fromTip : 1 - fromTip);

        const std::vector<double> crossings = m_locator.CrossingsAt(y);
        double width = 0;
        for (size_t i = 0; i + 1 < crossings.size(); i += 2)
            width += crossings[i + 1] - crossings[i];
        double rest = random.Uniform(0, width);
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            if (crossings[i] + rest < crossings[i + 1])
                return WKSPoint{crossings[i] + rest, y};
            rest -= crossings[i + 1] - crossings[i];
        }
        return std::nullopt;
    }

private:
    /// The band between the levels of two vertices, in which the width changes evenly.
    struct Slab {
        double bottom, top, bottomWidth, topWidth, areaUpToTop;
    };

    struct WidthChange {
        double y, step, slope;
    };

    /// The width is the sum of the x of the falling edges, which have the inside to their west, less the rising ones'.
    static std::vector<WidthChange> WidthChanges(const Geometry& polygon) {
        std::vector<WidthChange> changes;
        ForEachSegment(polygon, [&](size_t i) {
            const WKSPoint from = polygon.XY()[i], to = polygon.XY()[i + 1];
            double fromX = from.x - polygon.XY()[0].x, toX = to.x - polygon.XY()[0].x;
            if (from.y == to.y)
                return;
            // The slope of an edge that is all but level would swamp the others in the sum.
            if (std::abs(toX - fromX) > 1e9 * std::abs(to.y - from.y))
                fromX = toX = (fromX + toX) / 2;
            const double slope = (toX - fromX) / (to.y - from.y);
            changes.push_back({from.y, -fromX, -slope});
            changes.push_back({to.y, toX, slope});
        });
        return changes;
    }

    PointLocator m_locator;
    std::vector<Slab> m_slabs;
    double m_area = 0;
};

}  // namespace

size_t SpacedPoints::FirstSlotOf(WKSPoint square) const {
    return RandomGenerator(std::llround(square.x), std::llround(square.y)).Next() % m_slots.size();
}

void SpacedPoints::Store(WKSPoint point) {
    const WKSPoint scaled = point * (0.5 / m_distance);
    size_t slot = FirstSlotOf({std::floor(scaled.x), std::floor(scaled.y)});
    while (IsFinite(m_slots[slot]))
        slot = (slot + 1) % m_slots.size();
    m_slots[slot] = point;
}

bool SpacedPoints::TryAdd(WKSPoint point) {
    if (!(m_distance > 0))
        return true;
    if (2 * m_count >= m_slots.size()) {
        for (WKSPoint stored : std::exchange(m_slots, std::vector(4 * m_count + 16, WKSPoint{c_nan, c_nan}))) {
            if (IsFinite(stored))
                Store(stored);
        }
    }
    // In squares of twice the distance, all that is near lies in the four around the nearest corner.
    const WKSPoint scaled = point * (0.5 / m_distance), corner{std::round(scaled.x), std::round(scaled.y)};
    for (WKSPoint back : {WKSPoint{0, 0}, WKSPoint{1, 0}, WKSPoint{0, 1}, WKSPoint{1, 1}}) {
        for (size_t slot = FirstSlotOf(corner - back); IsFinite(m_slots[slot]); slot = (slot + 1) % m_slots.size()) {
            if (Distance(point, m_slots[slot]) < m_distance)
                return false;
        }
    }
    Store(point);
    ++m_count;
    return true;
}

RandomPointSource::RandomPointSource(const Geometry& shape, double minimumDistance, RandomGenerator random)
    : m_placed(minimumDistance), m_random(random) {
    if (shape.Type() == GeometryType::Polygon) {
        Geometry simple = Linearize(shape);
        RepairShape(simple, {});
        m_draw = AreaSampler(simple);
    } else if (!shape.IsEmpty()) {
        m_draw = [shape, measure = PathMeasure(shape)](RandomGenerator& generator) {
            return VertexAt(shape, measure.PositionAt(generator.Uniform(0, measure.Length()))).XY();
        };
    }
}

std::optional<WKSPoint> RandomPointSource::Next() {
    for (int tries = 0; m_draw && tries < c_maxTries; ++tries) {
        if (const std::optional<WKSPoint> point = m_draw(m_random); point && m_placed.TryAdd(*point))
            return point;
    }
    return std::nullopt;
}

}  // namespace kessaline
