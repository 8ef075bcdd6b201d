/*
 * Measures lines and relates them to one another: turns and directions in degrees, lengths,
 * overlaps, projections, tests for straight or neighbouring lines, and the comparison of field
 * values. A record takes its length and direction when it is built and fills its turns and
 * fractions on request; later calls reuse the stored lists, so a change to the vertices calls for
 * computing them anew. `MeasureLineOverlap` and `ProjectLineEnds` both project the ends of one
 * line on the other and turn the second round where the two run against each other, so that the
 * ratios rise from start to end. `IsNearlyStraight` keeps a positive finding in the shape class,
 * and `LinesRunAlongside` builds on that class.
 */
#include "engines/conflation/feature_record.h"

#include <numbers>

#include "server/small_helpers.h"

namespace kessaline::conflation {

double TurnAngle(WKSPoint a, WKSPoint b, WKSPoint c) {
    const WKSPoint u = a - b, v = c - b;
    // The signed angle between the two legs as seen from b is a half turn where the line runs
    // straight on, so the next line shifts it by 180 degrees towards 0. For (0,0), (1,0), (1,1)
    // the legs are (-1,0) and (0,1), the angle is -90 and the result 90, a left turn.
    double t = std::atan2(Cross(u, v), Dot(u, v));
    t += t < 0 ? std::numbers::pi : -std::numbers::pi;
    return t * 180 / std::numbers::pi;
}

double Direction(WKSPoint from, WKSPoint to) {
    return DirectionAngleDegrees(from.x, from.y, to.x, to.y);
}

bool ContainsSignedId(int64_t id, std::span<const int64_t> ids) {
    // The sign of an id tells only which way a line is walked, so 7 is found in a list that holds
    // -7, and the other way round.
    return std::ranges::any_of(ids, [&](int64_t e) { return e == id || -e == id; });
}

// Both steps belong together: walking 3, -5, 8 backwards gives -8, 5, -3. Doing it twice restores
// the path.
void ReverseSignedPath(std::vector<int64_t>& path) {
    std::ranges::reverse(path);
    for (int64_t& id : path)
        id = -id;
}

FeatureRecord::FeatureRecord(std::vector<WKSPoint> points) : vertices(std::move(points)) {
    ComputeLength();
    // A closed line has the same first and last vertex, so its direction says nothing about its
    // shape.
    direction = vertices.empty() ? 0 : Direction(vertices.front(), vertices.back());
}

double FeatureRecord::ComputeLength() {
    length = 0;
    for (size_t i = 1; i < vertices.size(); ++i)
        length += Distance(vertices[i - 1], vertices[i]);
    return length;
}

bool FeatureRecord::ComputeFractions() {
    if (vertices.empty())
        return false;
    // A stored length other than 0 is taken as it stands and not measured again. A line whose
    // vertices all coincide stops here, which keeps the division below from dividing by 0.
    if (length == 0 && ComputeLength() == 0)
        return false;
    fractions.clear();
    fractions.reserve(vertices.size());
    fractions.push_back(0.0);
    double sum = 0;
    for (size_t i = 1; i < vertices.size(); ++i) {
        // The sum runs in the same order as in `ComputeLength`, so the fractions never fall and
        // the last one comes out as 1 when the length belongs to these vertices.
        sum += Distance(vertices[i - 1], vertices[i]);
        fractions.push_back(sum / length);
    }
    return true;
}

bool FeatureRecord::ComputeTurns() {
    if (vertices.empty())
        return false;
    turns.clear();
    const size_t n = vertices.size();
    turns.reserve(n);
    const bool closed = vertices.front() == vertices.back();
    // A closed line repeats its first vertex at the end, so the vertex before the closing one is n
    // - 2. Open lines, and lines of two vertices or fewer, get 0 at their ends.
    const double closing = closed && n > 2 ? TurnAngle(vertices[n - 2], vertices[0], vertices[1]) : 0;
    turns.push_back(closing);
    for (size_t i = 1; i + 1 < n; ++i)
        turns.push_back(TurnAngle(vertices[i - 1], vertices[i], vertices[i + 1]));
    // A single vertex already has its one entry; from two vertices on, the last needs its own, so
    // that the list matches the vertices index by index.
    if (n > 1)
        turns.push_back(closing);
    return true;
}

FeatureRecord::SharpestTurns FeatureRecord::FindSharpestTurns() {
    SharpestTurns sharpest;
    if (turns.empty())
        ComputeTurns();
    for (size_t i = 0; i < turns.size(); ++i) {
        const double a = std::abs(turns[i]);
        // The old leader moves down to second place before it is replaced. Sizes 30, 80, 50 at
        // vertices 1, 2, 3 give 30 first, then 80 with 30 second, then 80 with 50 second. The
        // strict comparison lets the earlier of equal turns stay ahead.
        if (a > sharpest.firstAngle) {
            sharpest.second = sharpest.first;
            sharpest.secondAngle = sharpest.firstAngle;
            sharpest.firstAngle = a;
            sharpest.first = static_cast<int>(i);
        } else if (a > sharpest.secondAngle) {
            sharpest.secondAngle = a;
            sharpest.second = static_cast<int>(i);
        }
    }
    // Only the indices change places here; the angles are read again below for the new order. With
    // a single turn found, second stays -1 and nothing is swapped.
    if (sharpest.first > sharpest.second && sharpest.second >= 0)
        std::swap(sharpest.first, sharpest.second);
    // Signs come back only here, so a caller that multiplies the two angles to compare their
    // senses gets a meaningful sign only when neither index is 0.
    if (sharpest.first > 0 && sharpest.second > 0) {
        sharpest.firstAngle = turns[sharpest.first];
        sharpest.secondAngle = turns[sharpest.second];
    }
    return sharpest;
}

std::optional<LineOverlap> MeasureLineOverlap(std::span<const WKSPoint> a, std::span<const WKSPoint> b) {
    if (a.empty() || b.empty())
        return std::nullopt;
    LineOverlap overlap;
    // A copy, because B may have to be reversed below and the caller's line must stay as it is.
    std::vector<WKSPoint> along(b.begin(), b.end());
    LineProjection first = ProjectOnLine(along, a.front(), LineExtension::Straight);
    LineProjection last = ProjectOnLine(along, a.back(), LineExtension::Straight);
    // Taken before any reversal, so the side refers to B's own direction.
    overlap.notBothRight = !(first.rightSide && last.rightSide);
    if (first.ratio > last.ratio) {
        std::ranges::reverse(along);
        first = ProjectOnLine(along, a.front(), LineExtension::Straight);
        last = ProjectOnLine(along, a.back(), LineExtension::Straight);
        overlap.reversed = true;
    }
    double r0 = first.ratio, r1 = last.ratio;
    // A ratio below 0 means that A begins before B does. The gap is then measured the other way,
    // from B's first vertex to A, as A's own end has no counterpart on B.
    if (r0 >= 0) {
        overlap.startGap = Distance(a.front(), first.point);
        overlap.start = first.point;
    } else {
        overlap.startGap = ProjectOnLine(a, along.front(), LineExtension::Straight).offset;
        overlap.start = along.front();
    }
    if (r1 <= 1) {
        overlap.endGap = Distance(a.back(), last.point);
        overlap.end = last.point;
    } else {
        overlap.endGap = ProjectOnLine(a, along.back(), LineExtension::Straight).offset;
        overlap.end = along.back();
    }
    // The ratios are stored before they are clamped, so callers can still see how far A reaches
    // beyond B.
    overlap.startRatio = r0;
    overlap.endRatio = r1;
    r0 = std::max(r0, 0.0);
    r1 = std::min(r1, 1.0);
    // Negative when the lines lie apart: ratios 1.2 and 1.5 clamp to 1.2 and 1, which leaves -0.2
    // and in the end an overlap of 0.
    const double covered = r1 - r0;
    const double lengthB = FeatureRecord({b.begin(), b.end()}).length;
    const double lengthA = FeatureRecord({a.begin(), a.end()}).length;
    // Whichever line is shorter sets the scale. An A of length 50 over the middle of a B of 100
    // covers 0.5 of B, but 0.5 * 100 / 50 = 1 of itself, so the share is 1. An A of 200 that
    // covers all of B gives max(0.5, 1) = 1 as well.
    const double share = lengthA != 0 ? std::max(covered * lengthB / lengthA, covered) : covered;
    overlap.overlap = std::max(share, 0.0);
    return overlap;
}

LineProjection ProjectOnRecord(const FeatureRecord& line, WKSPoint point, LineExtension extension) {
    LineProjection projection = ProjectOnLine(line.vertices, point, extension);
    // The stored length is the measure here, and a record without length gets ratio 0 instead of a
    // division by 0.
    projection.ratio = line.length != 0 ? projection.along / line.length : 0;
    return projection;
}

namespace {

int PlaceBits(double ratio) {
    // Each ratio sets exactly one of five bits, and the ends 0 and 1 are compared exactly. A
    // caller shifts the bits of the second end by 5: ratios -0.2 and 0.5 give 0x1 | 0x4 << 5 =
    // 0x81.
    return ratio < 0 ? 0x1 : ratio == 0 ? 0x2 : ratio < 1 ? 0x4 : ratio == 1 ? 0x8 : 0x10;
}

}  // namespace

std::optional<LineEnds> ProjectLineEnds(std::span<const WKSPoint> a, std::vector<WKSPoint>& b, double tolerance) {
    if (a.empty() || b.empty())
        return std::nullopt;
    LineEnds ends;
    LineProjection first = ProjectOnLine(b, a.front(), LineExtension::Straight, tolerance);
    LineProjection last = ProjectOnLine(b, a.back(), LineExtension::Straight, tolerance);
    if (first.ratio > last.ratio) {
        ends.reversed = true;
        std::ranges::reverse(b);
        // Offsets and ratios of the first projection refer to the old direction of B, so both ends
        // are projected again before anything is stored.
        first = ProjectOnLine(b, a.front(), LineExtension::Straight, tolerance);
        last = ProjectOnLine(b, a.back(), LineExtension::Straight, tolerance);
    }
    ends.firstOffset = first.offset;
    ends.lastOffset = last.offset;
    ends.r0 = first.ratio;
    ends.r1 = last.ratio;
    ends.flags = PlaceBits(ends.r0) | PlaceBits(ends.r1) << 5;
    return ends;
}

bool IsNearlyStraight(FeatureRecord& line, double tolerance) {
    // A class once set holds for any tolerance, even a smaller one than it was found with.
    if (line.shapeClass == c_straight)
        return true;
    const std::vector<WKSPoint>& v = line.vertices;
    double sum = 0;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        const double turn = TurnAngle(v[i - 1], v[i], v[i + 1]);
        if (std::abs(turn) > tolerance)
            return false;
        // The sum catches a slow curve that no single turn gives away: at tolerance 30, turns of
        // 20 and 20 fail with 40, while 20, -20, 20 pass. A line of fewer than three vertices has
        // no inner turn and counts as straight.
        sum += turn;
    }
    if (std::abs(sum) > tolerance)
        return false;
    line.shapeClass = c_straight;
    return true;
}

bool LinesRunAlongside(FeatureRecord& a, FeatureRecord& b, double distance, double tolerance) {
    if (a.vertices.empty() || b.vertices.empty())
        return false;
    for (FeatureRecord* line : {&a, &b}) {
        // Only unclassified records are tested; one that already has another class keeps it and
        // fails below.
        if (line->shapeClass == c_notClassified)
            IsNearlyStraight(*line, 30);
    }
    if (a.shapeClass != c_straight || b.shapeClass != c_straight)
        return false;
    const std::optional<LineEnds> ends = ProjectLineEnds(a.vertices, b.vertices, tolerance);
    // 0x10 says that A's first end lies beyond B's last, 0x20 that A's last end lies before B's
    // first. Either way they share no stretch.
    if (!ends || (ends->flags & (0x10 | 0x20)))
        return false;
    const bool aIsShorter = b.length > a.length;
    const FeatureRecord& shorter = aIsShorter ? a : b;
    const FeatureRecord& longer = aIsShorter ? b : a;
    double firstOffset = std::numeric_limits<double>::max(), lastOffset = firstOffset;
    // These start values make the test after the loop work: a ratio beyond 1 leaves the minimum at
    // 1, and a ratio below -1 leaves the maximum at -1.
    double minRatio = 1, maxRatio = -1;
    for (size_t i = 0; i < shorter.vertices.size(); ++i) {
        const LineProjection p = ProjectOnRecord(longer, shorter.vertices[i], LineExtension::StraightEmbedded);
        if (i == 0)
            firstOffset = p.offset;
        lastOffset = p.offset;
        minRatio = std::min(minRatio, p.ratio);
        maxRatio = std::max(maxRatio, p.ratio);
        // Only vertices beside the longer line must be near it; one that projects beyond its ends
        // may lie farther off.
        if (p.ratio >= 0 && p.ratio <= 1 && p.offset > distance)
            return false;
    }
    // The shorter line lies wholly past one end of the longer, or touches it only at that end.
    if (minRatio >= 1 || maxRatio <= 0)
        return false;
    // A difference of the offsets beyond the length is steeper than any angle.
    const double sine = a.length > 0 ? std::min(std::abs(firstOffset - lastOffset) / a.length, 1.0) : 1.0;
    // The drift between the two end offsets serves as the opposite side of a triangle. With a
    // length of 10, a drift of 4 gives about 24 degrees and passes, one of 6 gives about 37 and
    // fails. A length of 0 counts as 90 degrees.
    return std::asin(sine) * 180 / std::numbers::pi <= 30;
}

std::optional<WKSPoint> NextVertexFrom(std::span<const WKSPoint> v, WKSPoint point) {
    if (v.size() < 2)
        return std::nullopt;
    // Vertices that repeat the end are skipped, since they show no direction. On a closed line the
    // front is tested first, so the answer follows the line forwards.
    if (point == v.front()) {
        for (size_t i = 1; i < v.size(); ++i) {
            if (Distance(v[i], point) != 0)
                return v[i];
        }
        return std::nullopt;
    }
    if (point == v.back()) {
        for (size_t i = v.size() - 1; i-- > 0;) {
            if (Distance(v[i], point) != 0)
                return v[i];
        }
        return std::nullopt;
    }
    size_t nearest = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        if (Distance(v[i], point) < Distance(v[nearest], point))
            nearest = i;
    }
    std::optional<WKSPoint> before, after;
    for (size_t i = nearest; i-- > 0;) {
        if (Distance(v[i], point) != 0) {
            before = v[i];
            break;
        }
    }
    for (size_t i = nearest + 1; i < v.size(); ++i) {
        if (Distance(v[i], point) != 0) {
            after = v[i];
            break;
        }
    }
    const double toBefore = before ? Distance(v[nearest], *before) : 0;
    const double toAfter = after ? Distance(v[nearest], *after) : 0;
    // Inside the line the longer of the two neighbouring legs wins, as it shows the direction
    // better. Legs of 3 before and 5 after give the vertex after, and so do equal legs.
    if (before && toBefore > toAfter)
        return before;
    if (after && toAfter > 0)
        return after;
    return std::nullopt;
}

bool IsRecordStraight(FeatureRecord& record) {
    const std::vector<WKSPoint>& v = record.vertices;
    if (v.empty() || v.front() == v.back())
        return false;
    // The loop reads both lists by vertex index, so a list of another size is computed anew first.
    if (record.turns.size() != v.size())
        record.ComputeTurns();
    if (record.fractions.size() != v.size() && !record.ComputeFractions())
        return false;
    const std::vector<double>&t = record.turns, &f = record.fractions;
    std::vector<size_t> positive, negative;
    double sum = 0, largestShare = 0, largestPositive = 0, smallestNegative = 0;
    // The last vertex is included for the leg that ends there; its turn is 0, since closed lines
    // have left above.
    for (size_t i = 1; i < v.size(); ++i) {
        const double turn = t[i];
        const double before = f[i] - f[i - 1];
        const double after = i + 1 < v.size() ? f[i + 1] - f[i] : 0;
        if (turn > 0)
            positive.push_back(i);
        else if (turn < 0)
            negative.push_back(i);
        sum += turn;
        largestShare = std::max(largestShare, before);
        if (turn > largestPositive) {
            // Two ways to fail at a new largest turn: a near right angle, from 70 to 110, after a
            // leg of more than 0.2 of the length, or a turn above 10 degrees before a leg of more
            // than 0.1. The branch for right turns mirrors this.
            if ((std::abs(turn - 90) < 20 && before > 0.2) || (turn > 10 && after > 0.1))
                return false;
            largestPositive = turn;
        } else if (turn < smallestNegative) {
            if ((std::abs(turn + 90) < 20 && before > 0.2) || (-turn > 10 && after > 0.1))
                return false;
            smallestNegative = turn;
        }
    }
    // A turn above 10 degrees that got past the leg tests, because the leg after it is short,
    // still fails here.
    if (std::abs(sum) > 10 || largestPositive > 10 || smallestNegative < -10)
        return false;
    // An S-curve has at least three turns each way, all of one sign directly followed by all of
    // the other, such as left at 1, 2, 3 and right at 4, 5, 6, and no leg of 0.3 of the length or
    // more. The size test must come first, because front and back need filled lists.
    if (std::min(positive.size(), negative.size()) > 2 && largestShare < 0.3 &&
        (negative.front() == positive.back() + 1 || positive.front() == negative.back() + 1)) {
        record.shapeClass = c_sCurve;
        return false;
    }
    return true;
}

bool IsPointListStraight(std::span<const WKSPoint> v) {
    if (v.empty() || v.front() == v.back())
        return false;
    double sum = 0, largest = 0, smallest = 0;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        const double turn = TurnAngle(v[i - 1], v[i], v[i + 1]);
        sum += turn;
        largest = std::max(largest, turn);
        smallest = std::min(smallest, turn);
    }
    // Opposite turns may be large as long as they balance: 40 and -40 pass, a single turn of 12
    // fails.
    return std::abs(sum) <= 10 && std::abs(largest + smallest) <= 10;
}

bool ValuesEqual(const Variant& a, const Variant& b) {
    if (a.IsNull() && b.IsNull())
        return true;
    // Values of two kinds, among them null against a value, are left to the comparison of the
    // variants themselves.
    if (a.GetKind() != b.GetKind())
        return a == b;
    if (a.GetKind() == Variant::Kind::Integer)
        return a.Integer() == b.Integer();
    if (a.GetKind() == Variant::Kind::Real)
        return a.Real() == b.Real();
    if (a.IsText())
        return EqualsNoCase(Trim(a.Text()), Trim(b.Text()));
    return a == b;
}

bool FieldValuesEqual(const std::vector<Variant>* first, const std::vector<Variant>* second, const FieldPairs& pairs) {
    // This comes before the test for rows, so without pairs even two null rows count as equal.
    if (pairs.empty())
        return true;
    if (!first || !second)
        return false;
    for (const auto& [a, b] : pairs) {
        // The positions are used unchecked, so each pair must fit the rows it is applied to.
        if (!ValuesEqual((*first)[a], (*second)[b]))
            return false;
    }
    return true;
}

}  // namespace kessaline::conflation
