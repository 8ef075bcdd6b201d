/*
 * Picks the vertices that one line or ring can lose, by distance from a chord, by size of bends or
 * by weighted triangle area. A kernel cuts the line into sections, index pairs whose two ends
 * stay, and flags only vertices strictly between them. Before it accepts a section it asks the
 * line's `replaceable` callback, and a refusal makes it cut smaller or keep the vertices. A closed
 * line repeats its first vertex as its last entry, which the index arithmetic relies on. Kernels
 * return flags and a count and remove nothing themselves; a line that must stay whole comes back
 * through `Finished`.
 */
#include "engines/generalization/simplify_kernels.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <set>

#include "engines/generalization/spatial_frame.h"

namespace kessaline {
namespace {

// A chord shorter than this counts as a single point, because it gives no usable direction for a
// frame.
constexpr double c_epsilon = std::numeric_limits<double>::epsilon();
// As an area this means "never remove": such vertices stay out of the ranking and are under no
// limit.
constexpr double c_largest = std::numeric_limits<double>::max();
constexpr double c_smallestFloat = 1.1754943508222875e-38;

/// The squared distance from a point to a chord, through the chord's frame.
struct ChordMeasure {
    // `frame` must be built from `start` to `end`, since the distance reads a framed x below 0 as
    // before the start and one above the length as past the end.
    SpatialFrame frame;
    WKSPoint start, end;

    // Measures to the segment, not to the endless line through it: beyond either end the nearer
    // end counts. With a chord from (0,0) to (4,0), the point (7,4) gives 9 + 16 = 25, not 16.
    double SquaredDistance(WKSPoint point) const {
        const double length = frame.AxisLength();
        if (length < c_epsilon)
            return kessaline::SquaredDistance(point, start);
        const WKSPoint framed = frame.ToFrame(point);
        if (framed.x < 0)
            return kessaline::SquaredDistance(point, start);
        if (framed.x > length)
            return kessaline::SquaredDistance(point, end);
        return framed.y * framed.y;
    }
};

/// Sets the inner vertices of accepted sections for removal; returns their number.
size_t MarkAccepted(std::span<const RingSection> sections, std::vector<bool>& remove) {
    size_t count = 0;
    for (const RingSection& section : sections) {
        if (!section.accepted)
            continue;
        for (size_t i = section.first + 1; i < section.last; ++i) {
            remove[i] = true;
            ++count;
        }
    }
    return count;
}

/// Rings under five entries and lines under three vertices are left as they are.
bool IsTooShort(const KernelLine& line) {
    // A closed line of four entries is a triangle, as the last entry repeats the first, and could
    // lose nothing without collapsing.
    return line.points.size() < (line.closed ? 5u : 3u);
}

/// Nothing removed, and nothing to do any more.
KernelResult Finished(size_t count) {
    return {std::vector<bool>(count, false), 0, true};
}

bool HasInterior(const RingSection& section) {
    return section.last > section.first + 1;
}

// Signed area by trapezoids under each side, with the side from `e` back to `s` added at the end.
// Clockwise outlines come out positive: (0,0), (0,1), (1,1), (1,0) gives 1. Callers that want a
// size take the absolute value.
double PolygonArea(std::span<const WKSPoint> points, size_t s, size_t e) {
    double area = 0;
    for (size_t i = s; i < e; ++i)
        area += 0.5 * (points[i + 1].y + points[i].y) * (points[i + 1].x - points[i].x);
    return area + 0.5 * (points[s].y + points[e].y) * (points[s].x - points[e].x);
}

double Perimeter(std::span<const WKSPoint> points, size_t s, size_t e) {
    double perimeter = 0;
    for (size_t i = s; i < e; ++i)
        perimeter += Distance(points[i], points[i + 1]);
    return perimeter + Distance(points[e], points[s]);
}

// Leaves out the angles at `s` and `e`, which belong to the turn into and out of the bend.
double SumOfAngles(std::span<const double> angles, size_t s, size_t e) {
    double sum = 0;
    for (size_t i = s + 1; i < e; ++i)
        sum += angles[i];
    return sum;
}

}  // namespace

// Searches from `first` up to but not including `end`. Equal distances go to the later vertex, so
// even when all of them lie on the chord the result is the last one searched. An empty range
// measures the vertex at `first`.
ChordDistance FarthestFromChord(std::span<const WKSPoint> points, size_t from, size_t to, size_t first, size_t end) {
    const ChordMeasure chord{SpatialFrame(points[from], points[to]), points[from], points[to]};
    if (first == end)
        return {std::sqrt(chord.SquaredDistance(points[first])), first};
    double best = 0;
    size_t index = 0;
    for (size_t i = first; i < end; ++i) {
        const double distance = chord.SquaredDistance(points[i]);
        if (distance >= best) {
            best = distance;
            index = i;
        }
    }
    return {std::sqrt(best), index};
}

// Cuts at vertex 0, at the vertex farthest from it and at the one farthest from the chord between
// those two. For (0,0), (1,2), (4,0), (2,-1), (0,0) the farthest is 2 and then 1, which gives 0-1,
// 1-2 and 2-4. If all vertices lie on one line, the second search ends on the closing entry and
// one section is empty.
std::array<RingSection, 3> SplitRingInThree(std::span<const WKSPoint> ring) {
    const size_t n = ring.size();
    double best = 0;
    size_t far = n / 2;  // a ring of one repeated point has no farthest point
    for (size_t i = 1; i < n; ++i) {
        const double distance = SquaredDistance(ring[i], ring[0]);
        if (distance > best) {
            best = distance;
            far = i;
        }
    }
    const size_t k = FarthestFromChord(ring, 0, far, 0, n).index;
    if (k < far)
        return {RingSection{0, k}, RingSection{k, far}, RingSection{far, n - 1}};
    return {RingSection{far, k}, RingSection{k, n - 1}, RingSection{0, far}};
}

// Works like Douglas-Peucker, but with a list of sections instead of recursion. A section goes
// when its farthest vertex is within the tolerance, the exact tolerance included, and its chord is
// allowed.
KernelResult PointRemoveLine(const KernelLine& line, double tolerance) {
    const std::span<const WKSPoint> points = line.points;
    const size_t n = points.size();
    KernelResult result;
    if (IsTooShort(line))
        return Finished(n);
    std::vector<RingSection> sections;
    if (line.closed) {
        const auto thirds = SplitRingInThree(points);
        sections.assign(thirds.begin(), thirds.end());
    } else if (line.endsFixed) {
        // The cut vertex is a section end and so stays, which keeps a line with fixed ends from
        // shrinking to its bare chord.
        const size_t f = FarthestFromChord(points, 0, n - 1, 1, n - 1).index;
        sections = {{0, f}, {f, n - 1}};
    } else {
        sections = {{0, n - 1}};
    }
    std::vector<size_t> work(sections.size()), next;
    for (size_t i = 0; i < work.size(); ++i)
        work[i] = i;
    // Shortens the section in place and appends the rest. `at` must lie strictly inside, so that
    // both halves are shorter and the loop ends.
    const auto cut = [&](size_t index, size_t at) {
        sections.push_back({at, sections[index].last});
        sections[index].last = at;
        next.push_back(index);
        next.push_back(sections.size() - 1);
    };
    while (!work.empty()) {
        next.clear();
        for (const size_t index : work) {
            // A copy, because `cut` appends to `sections` and may move its storage.
            const RingSection section = sections[index];
            if (!HasInterior(section))
                continue;
            const ChordDistance farthest =
                FarthestFromChord(points, section.first, section.last, section.first + 1, section.last);
            // A section within the tolerance but refused has no telling vertex to cut at, so it is
            // halved: 4-9 becomes 4-6 and 6-9.
            if (farthest.distance > tolerance)
                cut(index, farthest.index);
            else if (line.replaceable(section.first, section.last))
                sections[index].accepted = true;
            else
                cut(index, (section.first + section.last) / 2);
        }
        std::swap(work, next);
    }
    result.remove.assign(n, false);
    const bool anyAccepted = std::any_of(sections.begin(), sections.end(), [](auto& s) { return s.accepted; });
    result.count = MarkAccepted(sections, result.remove);
    if (!anyAccepted || (line.closed && n - result.count < 3)) {
        return Finished(n);
    }
    return result;
}

// Turn at each inner vertex in degrees: 0 where the line runs straight on, 90 in size at a right
// angle, with opposite signs for left and right. The two ends have no turn and stay 0.
std::vector<double> TurningAngles(std::span<const WKSPoint> points) {
    const size_t n = points.size();
    std::vector<double> angles(n, 0.0);
    for (size_t i = 1; i + 1 < n; ++i) {
        const WKSPoint u = points[i - 1] - points[i], v = points[i + 1] - points[i];
        double theta = std::atan2(Cross(u, v), Dot(u, v));
        theta = theta < 0 ? theta + std::numbers::pi : theta - std::numbers::pi;
        angles[i] = theta * 180 / std::numbers::pi;
    }
    return angles;
}

KernelResult BendSimplifyLine(const KernelLine& line, double tolerance, int callIndex, int passNumber) {
    const std::span<const WKSPoint> p = line.points;
    const size_t n = p.size();
    KernelResult result;
    if (IsTooShort(line))
        return Finished(n);
    // Area of a half circle whose diameter is the tolerance: a tolerance of 10 gives about 39.3.
    // The very first call shrinks it a hundredfold, so bends weigh a hundred times more and only
    // tiny ones go.
    double reference = std::numbers::pi * tolerance * tolerance / 8;
    if (passNumber == 1 && callIndex == 0)
        reference *= 0.01;
    const std::vector<double> a = TurningAngles(p);

    struct Bend {
        size_t start, end;
        double value = c_largest;
    };
    // A bend runs from the vertex before its first turn to the vertex where the turn changes sign.
    // With turns + + - - at vertices 1 to 4 of six, the bends are 0-3 and 2-5: they share the
    // segment 2-3, but no inner vertex.
    std::vector<Bend> bends;
    double direction = a[1];
    size_t last = 1;
    for (size_t i = 2; i < n; ++i) {
        if (a[i] * direction < 0) {
            bends.push_back({last - 1, i});
            direction = a[i];
            last = i;
        }
    }
    bends.push_back({last - 1, n - 1});
    const size_t m = bends.size();

    // Starts at 1, so the first bend keeps its limits. Each later one starts at vertex 1 or
    // beyond, so the vertex before its start exists.
    for (size_t k = 1; k < m; ++k) {
        Bend& bend = bends[k];
        const size_t s = bend.start, e = bend.end;
        double total = 0;
        if (s != 0) {
            total = SumOfAngles(a, s, e);
            const double turn = std::abs(total);
            // A nearly straight vertex at the start hardly ends the bend, so the bend takes in one
            // more. Above 140 degrees it does so only if that shortens the chord, that is, narrows
            // the mouth.
            if (std::abs(a[s]) < 15 && turn > 30) {
                const double d1 = Distance(p[s], p[e]), d2 = Distance(p[s - 1], p[e]);
                if (turn < 140 || (turn > 140 && d1 > d2))
                    bend.start = s - 1;
            }
            if (std::abs(a[e]) < 15 && turn > 30 && e < n - 1) {
                const double d1 = Distance(p[s], p[e]), d2 = Distance(p[s], p[e + 1]);
                if (turn < 140 || (turn > 140 && d1 > d2))
                    bend.end = std::min(e + 1, n - 1);
            }
        }
        // A bend that curls round more than half a turn starts and ends where its neighbours come closest.
        if (k >= 2 && std::abs(total) > 180) {
            const size_t cs = bend.start, ce = bend.end;
            const double curl = SumOfAngles(a, cs, ce);
            // The limits may just have been widened, so the turn is summed again. The tests below
            // read one vertex beyond each limit, which the checks on `cs` and `ce` keep in range.
            if (std::abs(curl) > 180 && cs != 0 && ce < n - 1) {
                const int dir = curl >= 0 ? 1 : -1;
                const auto side = [&](WKSPoint x) {
                    return (x.y - p[cs].y) * (p[ce].x - p[cs].x) - (p[ce].y - p[cs].y) * (x.x - p[cs].x) > 0 ? 1 : -1;
                };
                // Looks only at inner vertices of the neighbouring bend; callers first check that
                // it has one.
                const auto nearest = [&](const Bend& other, WKSPoint to) {
                    size_t best = other.start + 1;
                    double bestDistance = c_infinity;
                    for (size_t i = other.start + 1; i < other.end; ++i) {
                        if (const double d = Distance(p[i], to); d < bestDistance) {
                            bestDistance = d;
                            best = i;
                        }
                    }
                    return best;
                };
                if (side(p[cs + 1]) * dir == 1 && side(p[cs - 1]) * dir == -1 &&
                    bends[k - 1].end > bends[k - 1].start + 1)
                    bend.start = nearest(bends[k - 1], p[ce]);
                if (k + 1 < m && side(p[ce - 1]) * dir == 1 && side(p[ce + 1]) * dir == -1 &&
                    bends[k + 1].end > bends[k + 1].start + 1)
                    bend.end = std::min(nearest(bends[k + 1], p[cs]), n - 1);
            }
        }
    }

    double smallest = c_largest;
    for (Bend& bend : bends) {
        const double area = std::abs(PolygonArea(p, bend.start, bend.end));
        const double perimeter = Perimeter(p, bend.start, bend.end);
        // 4 pi times area over squared perimeter: 1 for a circle, about 0.785 for a square, less
        // for thin shapes. Dividing by its root makes thin bends weigh more. A 10 by 10 square at
        // tolerance 10 gets about 0.977 * 100 / 39.3 = 2.5 and stays.
        const double compactness = 12.566370614359172 * area / (perimeter * perimeter);
        bend.value = (0.866 / std::sqrt(compactness)) * area / reference;
        if (bend.value < smallest)
            smallest = bend.value;
    }
    // Makes the bends at both ends of the line harder to remove. `smallest` was taken before this,
    // so the early exit below compares the plain values.
    if (m > 1) {
        bends.front().value *= 5.0;
        bends.back().value *= 5.0;
    }
    const double threshold = callIndex == 0 ? 0.5 : 1.0;
    if (smallest > threshold && callIndex >= 2)
        return Finished(n);
    // A bend without a numeric value (no area at all) counts as below everything.
    const auto notAbove = [](double value, double other) { return !(value > other); };
    result.remove.assign(n, false);
    for (size_t k = 0; k < m; ++k) {
        const Bend& bend = bends[k];
        // Only a bend no larger than its neighbours goes, so the others are measured again once
        // the line has changed. `replaceable` comes last because the cheap comparisons rule out
        // many bends first.
        const bool qualifies = !(bend.value >= threshold) && (k == 0 || notAbove(bend.value, bends[k - 1].value)) &&
                               (k + 1 == m || notAbove(bend.value, bends[k + 1].value)) &&
                               line.replaceable(bend.start, bend.end);
        if (!qualifies)
            continue;
        for (size_t i = bend.start + 1; i < bend.end; ++i) {
            result.remove[i] = true;
            ++result.count;
        }
    }
    // A ring must keep four entries, three corners and the closing one, and a line with fixed ends
    // at least one inner vertex; otherwise nothing goes. Adding to `count` instead of subtracting
    // from `n` avoids unsigned wrap-around.
    if ((line.closed && n < result.count + 4) || (line.endsFixed && n - result.count == 2 && result.count <= n)) {
        return Finished(n);
    }
    return result;
}

double EffectiveArea(WKSPoint prev, WKSPoint vertex, WKSPoint next, bool corner, const WeightedAreaSettings& settings) {
    // Area of the triangle that goes with the vertex. The early return also covers coinciding
    // neighbours and a flat triangle, so neither `base` nor `height` is zero in the divisions
    // below.
    const double area = std::abs(Cross(next - prev, vertex - prev)) / 2;
    if (area < c_smallestFloat)
        return 0;
    double weighted = area;
    if (!corner) {
        const double base = Distance(prev, next), height = 2 * area / base;
        const double t = settings.tuning.baseFactor * base;
        // Both branches give the plain area at `height == t`, so the weight has no jump there.
        // With base 4, height 3 and a factor of 0.5, t is 2 and the area 6 is multiplied by 1.5 to
        // the height exponent.
        weighted = height > t ? area * std::pow(height / t, settings.tuning.heightExponent)
                              : area * std::pow(t / height, settings.tuning.baseExponent);
    }
    // Rounds down to a multiple of the quantum, so nearly equal areas become equal and the vertex
    // order decides: with a quantum of 0.5, 1.3 becomes 1.0.
    return std::floor(weighted / settings.quantum) * settings.quantum;
}

// Works like Visvalingam-Whyatt: it first plays through the removal of every vertex that may go,
// to give each its area, then applies the limit and tests the runs that result.
KernelResult WeightedAreaLine(const KernelLine& line, double tolerance, std::span<const bool> corners,
                              const WeightedAreaSettings& settings) {
    const std::span<const WKSPoint> p = line.points;
    const size_t n = p.size();
    KernelResult result;
    if (IsTooShort(line))
        return Finished(n);
    // Leaves out a ring's closing entry, so vertex 0 is ranked once. Section ends may still equal
    // `count`, which is valid in `p` but not in `marked` or `area`.
    const size_t count = line.closed ? n - 1 : n;
    std::vector<double> area(count, c_largest);
    std::vector<bool> marked(count, false);
    // Skips marked vertices and wraps round in rings. At the end of an open line it finds none,
    // which gives both ends the largest area and so pins them.
    const auto neighbour = [&](size_t i, bool forward) -> std::optional<size_t> {
        size_t j = i;
        for (size_t step = 0; step < count; ++step) {
            if (forward) {
                if (j + 1 == count) {
                    if (!line.closed)
                        return std::nullopt;
                    j = 0;
                } else {
                    ++j;
                }
            } else {
                if (j == 0) {
                    if (!line.closed)
                        return std::nullopt;
                    j = count - 1;
                } else {
                    --j;
                }
            }
            if (!marked[j])
                return j;
        }
        return std::nullopt;
    };
    const auto effective = [&](size_t i) {
        const auto prev = neighbour(i, false), next = neighbour(i, true);
        if (!prev || !next)
            return c_largest;
        return EffectiveArea(p[*prev], p[i], p[*next], corners[i], settings);
    };
    for (size_t i = 0; i < count; ++i)
        area[i] = effective(i);
    if (line.closed) {
        // Pins the corners of the split so that a ring keeps its extent. The remainder maps the
        // closing entry to vertex 0, which the search for runs below needs as a fixed start.
        for (const RingSection& section : SplitRingInThree(p)) {
            area[section.first % count] = c_largest;
            area[section.last % count] = c_largest;
        }
    } else if (line.endsFixed) {
        area[FarthestFromChord(p, 0, n - 1, 1, n - 1).index] = c_largest;
    }

    // The smallest first, the earlier of equal ones first.
    std::set<std::pair<double, size_t>> ranking;
    for (size_t i = 0; i < count; ++i) {
        if (area[i] < c_largest)
            ranking.emplace(area[i], i);
    }
    while (!ranking.empty()) {
        const auto [currentArea, current] = *ranking.begin();
        ranking.erase(ranking.begin());
        marked[current] = true;
        for (const bool forward : {false, true}) {
            const auto other = neighbour(current, forward);
            if (!other || area[*other] == c_largest)
                continue;
            // The entry must be erased under its old area, before that changes, or it would stay
            // in the ranking.
            ranking.erase({area[*other], *other});
            // An area never falls below that of the vertex just removed, so the limit cuts the
            // removal order at one place. If a vertex goes at 4 and its neighbour then measures 3,
            // the neighbour gets 4; a limit of 4 keeps both.
            area[*other] = std::max(effective(*other), currentArea);
            if (area[*other] < c_largest)
                ranking.emplace(area[*other], *other);
        }
    }

    const double limit = tolerance * tolerance;
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        // Reuses `marked`, which until here held the vertices removed in the trial run, for those
        // under the limit.
        marked[i] = area[i] < limit;
        any = any || marked[i];
    }
    if (!any)
        return Finished(n);
    std::vector<RingSection> sections;
    size_t before = 0;
    bool inRun = false;
    for (size_t i = 1; i < count; ++i) {
        if (marked[i]) {
            inRun = true;
            continue;
        }
        if (inRun)
            sections.push_back({before, i});
        before = i;
        inRun = false;
    }
    // A ring's last run ends at the closing entry. An open line needs no such step, because its
    // pinned last vertex has already closed the run.
    if (line.closed)
        sections.push_back({before, count});
    std::vector<size_t> work(sections.size()), next;
    for (size_t i = 0; i < work.size(); ++i)
        work[i] = i;
    while (!work.empty()) {
        next.clear();
        for (const size_t index : work) {
            RingSection& section = sections[index];
            if (!HasInterior(section))
                continue;
            if (line.replaceable(section.first, section.last)) {
                section.accepted = true;
            } else if (section.last - section.first > 4) {
                // Keeps the outermost vertex at each end and tries the shorter section again:
                // 10-16 becomes 11-15. The two must be cleared here, as they may end up as ends of
                // an accepted section, which the last loop does not clear.
                marked[section.first + 1] = false;
                marked[section.last - 1] = false;
                ++section.first;
                --section.last;
                next.push_back(index);
            } else {
                // The search may begin at the section's own start because ties go to the later
                // vertex, so the cut falls on an inner one.
                const size_t f = FarthestFromChord(p, section.first, section.last, section.first, section.last).index;
                marked[f % count] = false;
                // Appending may move the storage and leave `section` dangling, so the next line
                // goes through the index again.
                sections.push_back({f, section.last});
                sections[index].last = f;
                next.push_back(index);
                next.push_back(sections.size() - 1);
            }
        }
        std::swap(work, next);
    }
    result.remove.assign(n, false);
    bool accepted = false;
    for (const RingSection& section : sections) {
        if (!section.accepted) {
            // The end of a ring's last section can be `count`, one past the last flag, hence the
            // minimum.
            for (size_t i = section.first; i <= std::min(section.last, count - 1); ++i)
                marked[i] = false;
            continue;
        }
        accepted = true;
        for (size_t i = section.first + 1; i < section.last; ++i) {
            marked[i] = true;
            ++result.count;
        }
    }
    if (!accepted || (line.closed && settings.polygons && count < result.count + 3)) {
        return Finished(n);
    }
    // Stops before a ring's closing entry, whose flag stays false.
    for (size_t i = 0; i < count; ++i)
        result.remove[i] = marked[i];
    return result;
}

}  // namespace kessaline
