/*
 * Sorts a line into a shape class from two profiles kept per vertex: the turns, and the running
 * share of the length reached there. ClassifyFeatureShape computes whichever profile is empty,
 * settles arcs, straight lines and lines of up to three vertices early, and runs the rest through
 * a chain of tests in which the first match decides. The class comes with a key point and a value
 * whose meaning depends on it. Both profiles are indexed like the vertices, so they must be
 * recomputed when the line is reversed: Reverse does so itself, while after FitCircle the caller
 * has to.
 */
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

/// Where the lines through p1-p2 and q1-q2 cross, as a parameter along p1-p2.
std::optional<WKSPoint> LinesMeet(WKSPoint p1, WKSPoint p2, WKSPoint q1, WKSPoint q2) {
    // With the lines written as p1 + t d and q1 + s e, the cross product with e removes s and
    // leaves t = Cross(q1 - p1, e) / Cross(d, e). A zero denominator means parallel lines, which
    // have no single crossing.
    const WKSPoint d = p2 - p1, e = q2 - q1;
    const double denominator = Cross(d, e);
    if (denominator == 0)
        return std::nullopt;
    const double t = Cross(q1 - p1, e) / denominator;
    return p1 + d * t;
}

/// The first vertex farthest from `from`, if any lies away from it.
std::optional<size_t> FarthestVertex(std::span<const WKSPoint> vertices, WKSPoint from) {
    std::optional<size_t> farthest;
    // Starting at 0 with a strict comparison leaves out vertices that lie on `from` and keeps the
    // earlier of two that are equally far.
    double best = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const double d = Distance(vertices[i], from);
        if (d > best) {
            best = d;
            farthest = i;
        }
    }
    return farthest;
}

/// The perpendicular bisector of the chord from `a` to its middle `m`, `length` each way.
std::pair<WKSPoint, WKSPoint> Bisector(WKSPoint a, WKSPoint m, double length) {
    const double chord = Distance(a, m);
    // q lies on the line through a and m, `length` away from m, and the return turns it a quarter
    // round m both ways. For a = (0, 0), m = (1, 0) and length 2, q is (-1, 0) and the ends are
    // (1, -2) and (1, 2). The division needs a and m apart, which FitCircle ensures by refusing
    // equal vertices first.
    const WKSPoint q = m - (m - a) * (length / chord);
    return {{m.x - (q.y - m.y), m.y + (q.x - m.x)}, {m.x + (q.y - m.y), m.y - (q.x - m.x)}};
}

void Reverse(FeatureRecord& record) {
    std::ranges::reverse(record.vertices);
    record.ComputeTurns();
    record.ComputeFractions();
}

}  // namespace

Circle FitCircle(std::vector<WKSPoint>& v, double constructionLength) {
    Circle circle;
    const size_t n = v.size();
    // The negated comparison refuses a NaN length as well. The early returns hand back the
    // c_noCircle sentinels and leave the vertices as they are.
    if (n < 3 || !(constructionLength > 0))
        return circle;
    size_t m = n / 2;
    WKSPoint a = v.front(), c = v.back();
    if (a == c) {
        // The ends of a ring coincide, so the farthest vertex k replaces one of them and b comes
        // from the middle of the index range between. With n = 9 and k = 2 the three are v[2],
        // v[5] and v[8]; with k = 4 they are v[0], v[2] and v[4]. They must stay in vertex order,
        // because the orientation test at the end relies on it.
        const std::optional<size_t> k = FarthestVertex(v, a);
        if (!k)
            return circle;
        c = v[*k];
        if (*k < n / 2) {
            std::swap(a, c);
            m = (n + *k) / 2;
        } else {
            m = *k / 2;
        }
    }
    const WKSPoint b = v[m];
    if (a == b || b == c)
        return circle;
    const WKSPoint m1 = (a + b) * 0.5, m2 = (b + c) * 0.5;
    const auto [p1, p2] = Bisector(a, m1, constructionLength);
    const auto [q1, q2] = Bisector(b, m2, constructionLength);
    const std::optional<WKSPoint> centre = LinesMeet(p1, p2, q1, q2);
    if (!centre || !IsFinite(*centre))
        return circle;
    circle.centre = *centre;
    circle.radius = (Distance(*centre, a) + Distance(*centre, b) + Distance(*centre, c)) / 3;
    if (Cross(b - a, c - a) > 0)
        std::ranges::reverse(v);
    return circle;
}

WKSPoint MidpointOnLine(std::span<const WKSPoint> v) {
    if (v.empty())
        return {};
    double total = 0;
    for (size_t i = 1; i < v.size(); ++i)
        total += Distance(v[i - 1], v[i]);
    double walked = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        const double step = Distance(v[i - 1], v[i]);
        // Segments of no length are passed over, since they would divide by zero. For (0, 0), (2,
        // 0), (2, 4) the half is 3: the first step reaches 2 and the second gives (3 - 2) / 4, so
        // the point is (2, 1).
        if (walked + step >= total / 2 && step > 0)
            return v[i - 1] + (v[i] - v[i - 1]) * ((total / 2 - walked) / step);
        walked += step;
    }
    return v.front();
}

std::optional<WKSPoint> FindJogPoint(FeatureRecord& record) {
    const size_t n = record.vertices.size();
    if (n < 4 || record.turns.size() < 4 || record.fractions.size() < 4)
        return std::nullopt;
    int positive = 0, negative = 0;
    std::optional<size_t> remembered;
    for (size_t i = 0; i < record.turns.size(); ++i) {
        const double a = record.turns[i];
        // Turns strictly between 70 and 110 degrees to either side count as corners of the jog,
        // others of up to 10 are let pass, and anything else ends the search. `remembered` keeps
        // the first corner, whichever way it turns.
        if (a > 0 && std::abs(90 - a) < 20) {
            ++positive;
            remembered = remembered.value_or(i);
        } else if (a < 0 && std::abs(a + 90) < 20) {
            ++negative;
            remembered = remembered.value_or(i);
        } else if (std::abs(a) > 10) {
            return std::nullopt;
        }
    }
    if (positive != 1 || negative != 1 || !remembered || *remembered < 1 ||
        !(record.fractions[*remembered] - record.fractions[*remembered - 1] > 0.2))
        return std::nullopt;
    record.shapeClass = c_jog;
    return record.vertices[*remembered];
}

bool IndexListsInterleave(std::span<const int> a, std::span<const int> b) {
    if (a.empty() || b.empty() || std::abs(static_cast<int>(a.size()) - static_cast<int>(b.size())) > 1)
        return false;
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
        // {1, 3} and {2, 4} are one apart at both places and interleave; {1, 2} and {3, 4} are two
        // apart and do not.
        if (std::abs(a[k] - b[k]) > 1)
            return false;
    }
    return true;
}

int IndexListsJoin(std::span<const int> a, std::span<const int> b, double ratio) {
    if (a.size() >= 3 && b.size() >= 3 && ratio < 0.3 &&
        (std::abs(a.back() - b.front()) == 1 || std::abs(a.front() - b.back()) == 1))
        return std::min(a.back(), b.back());
    return -1;
}

bool ClassifyFeatureShape(FeatureRecord& record, bool curved, double searchDistance) {
    record.shapeClass = c_unclassified;
    std::vector<WKSPoint>& v = record.vertices;
    const int n = static_cast<int>(v.size());
    if (n == 0)
        return false;
    if (record.turns.empty())
        record.ComputeTurns();
    if (record.fractions.empty())
        record.ComputeFractions();
    const auto straight = [&] {
        record.shapeClass = c_straight;
        record.direction = Direction(v.front(), v.back());
    };
    const auto corner = [&](int sharpest) {
        record.shapeClass = c_singleCorner;
        int at = sharpest;
        // Reversing flips the sign of the turn and moves the corner to another index, so it is
        // looked up again by its size.
        if (record.turns[sharpest] < 0) {
            Reverse(record);
            double best = 0;
            for (int i = 1; i < n; ++i) {
                if (std::abs(record.turns[i]) > best) {
                    best = std::abs(record.turns[i]);
                    at = i;
                }
            }
        }
        record.keyPoint = v[at];
        record.value = Direction(v.front(), v[at]);
    };
    const auto circular = [&] {
        record.shapeClass = c_circular;
        // FitCircle may reverse v without touching the turns and fractions, hence both are
        // recomputed below. Without a circle the class still stands, with the c_noCircle sentinels
        // as key point and value.
        const Circle circle = FitCircle(v, searchDistance);
        record.keyPoint = circle.centre;
        record.value = circle.radius;
        record.ComputeTurns();
        record.ComputeFractions();
    };

    if (curved) {
        if ((n == 1 || n == 2) && IsPointListStraight(v)) {
            straight();
            record.value = Distance(v[0], v[1]);
        } else {
            circular();
        }
        return true;
    }
    if (n == 1) {
        record.shapeClass = c_singlePoint;
        return true;
    }
    if (n == 2 || IsRecordStraight(record)) {
        straight();
        record.value = record.ComputeLength();
        return true;
    }
    if (n == 3) {
        const double a = record.turns.size() == 3 ? record.turns[1] : TurnAngle(v[0], v[1], v[2]);
        // Above 45 degrees the middle vertex is a corner; above 25 it is a bend whose value tells
        // whether the first leg (1) or the second (2) holds more of the length; anything less
        // stays unclassified, though the result is true. A reversal leaves v[1] in the middle, so
        // its index holds.
        if (std::abs(a) > 45) {
            record.shapeClass = c_singleCorner;
            if (a < 0)
                Reverse(record);
            record.keyPoint = v[1];
            record.value = Direction(v[0], v[1]);
        } else if (std::abs(a) > 25) {
            record.shapeClass = c_bendAtLongLeg;
            if (record.fractions.size() == 3)
                record.value = record.fractions[1] > 0.5 ? 1.0 : 2.0;
        }
        return true;
    }
    if (record.shapeClass != c_unclassified)
        return true;
    if (const std::optional<WKSPoint> jog = FindJogPoint(record)) {
        record.keyPoint = *jog;
        record.value = Direction(v[0], *jog);
        return true;
    }
    if (record.fractions.size() != v.size())
        return true;

    // The profile of the turns and of the segments' shares of the length.
    const std::vector<double>&t = record.turns, &f = record.fractions;
    double max1 = -1, max2 = -1, max3 = -1, sum = 0, maxT = 0, minT = std::numeric_limits<double>::max();
    int i1 = -1, i2 = -1, count90 = 0, iL = -1, iS = -1;
    std::vector<int> positive, negative, right, left;
    double longest = 0, second = 0, segSum = 0;
    for (int i = 0; i < n; ++i) {
        const double a = std::abs(t[i]);
        // Keeps the three largest turns by size and the places of the first two. On a tie the
        // earlier vertex stays in front.
        if (a > max1) {
            max3 = max2;
            max2 = max1;
            i2 = i1;
            max1 = a;
            i1 = i;
        } else if (a > max2) {
            max3 = max2;
            max2 = a;
            i2 = i;
        } else if (a > max3) {
            max3 = a;
        }
        count90 += std::abs(a - 90) < 10;
        sum += t[i];
        if (t[i] > 0)
            positive.push_back(i);
        else if (t[i] < 0)
            negative.push_back(i);
        maxT = std::max(maxT, t[i]);
        minT = std::min(minT, t[i]);
        if (std::abs(t[i] - 90) < 10)
            right.push_back(i);
        if (std::abs(t[i] + 90) < 10)
            left.push_back(i);
        if (i >= 1) {
            // This is the share of the segment from vertex i - 1 to i, so an iL or iS of 1 names
            // the first segment and n - 1 the last.
            const double s = f[i] - f[i - 1];
            if (s > longest) {
                second = longest;
                iS = iL;
                longest = s;
                iL = i;
            } else if (s > second) {
                second = s;
                iS = i;
            }
            segSum += s;
        }
    }
    const int k = static_cast<int>(f.size());
    // k vertices bound k - 1 segments, which leaves k - 2 beside the longest. Shares of 0.4, 0.2,
    // 0.2 and 0.2 give 0.6 / 3 = 0.2, and 0.4 is above 1.2 times that, so such a line is no
    // circle.
    const double avgOther = k > 2 ? (segSum - longest) / (k - 2) : segSum;
    const auto fewest = std::min(positive.size(), negative.size());
    const auto sides = std::abs(static_cast<int>(positive.size()) - static_cast<int>(negative.size()));

    bool circle = !(std::abs(maxT - minT) > 10 || fewest > 2 || longest > 1.2 * avgOther);
    // Tells the bend branches where the long legs sit: 1 for the first segment, 2 for the last, 3
    // for both ends or for the one-sided run tested further down.
    int e = 0;
    if (longest > 0.2 && longest > 3 * second && fewest == 0) {
        circle = false;
        if (iL == 1 && std::abs(TurnAngle(v[0], v[1], v[n - 1])) > 25)
            e = 1;
        else if (iL == n - 1 && std::abs(TurnAngle(v[n - 1], v[n - 2], v[0])) > 25)
            e = 2;
    }
    bool runC = second <= 0.2 && longest > 0.4 && second > avgOther;
    if (longest > 0.2 && second > 0.2) {
        runC = true;
        if (fewest == 0 && std::abs(sum) > 45) {
            circle = false;
            if ((iL == 1 && iS == k - 1) || (iS == 1 && iL == k - 1))
                e = 3;
            runC = false;
        }
    }
    if (runC && i2 >= 0 && std::abs(f[i1] - f[i2]) < 0.5 && sides > 4 && std::abs(sum) > 90 && std::abs(sum) < 150) {
        circle = false;
        e = 3;
    }

    const auto midway = [&](int shapeClass) {
        record.shapeClass = shapeClass;
        record.keyPoint = MidpointOnLine(v);
    };
    // The order of the branches matters. Turns of 90 and 85 add up to 175 and make a hairpin here;
    // a lone turn of 90 fails this test and becomes a corner in the next.
    if (std::abs(sum) > 150 && max3 < 45 && (count90 == 2 || (std::abs(max1 - 90) < 30 && std::abs(max2 - 90) < 30))) {
        midway(c_hairpin);
    } else if ((count90 == 1 || max1 > 45) && max2 < 5 && std::abs(std::abs(sum) - max1) < 10) {
        corner(i1);
    } else if (std::abs(max1 - 135) < 20 && max2 < 45 && (iL == 1 || iL == k - 1)) {
        record.shapeClass = c_hook;
        const int inner = iL == 1 ? 1 : n - 2;
        record.keyPoint = v[inner];
        record.value = Direction(v[inner], iL == 1 ? v[0] : v[n - 1]);
    } else if (e != 0) {
        if ((e == 3 && n == 4) ||
            ((e == 1 || e == 2) && n == 4 && std::abs(std::abs(t[1]) - 45) < 10 &&
             std::abs(std::abs(t[2]) - 45) < 10) ||
            (e == 3 && sides > n / 2)) {
            midway(c_oneSidedBend);
        } else if (sum >= max1 + max2 && second > 0.2 && ((e == 2 && i1 < iL) || (e == 1 && i1 > iL))) {
            corner(i1);
        } else {
            record.shapeClass = c_bendAtLongLeg;
            record.value = e == 1 ? 1.0 : 2.0;
        }
    } else if (const int r = IndexListsJoin(positive, negative, longest); r > 0) {
        record.shapeClass = c_sCurve;
        record.keyPoint = v[r];
    } else if (right.size() >= 2 && left.size() >= 2 && IndexListsInterleave(right, left)) {
        record.shapeClass = c_staircase;
        if (f[n - 1] - f[n - 2] > f[1]) {
            // The indices belong to the order before the reversal, so the key point is copied
            // first. The distance below is then measured from the new start.
            record.keyPoint = v[std::max(right.back(), left.back())];
            Reverse(record);
        } else {
            record.keyPoint = v[std::min(right.front(), left.front())];
        }
        record.value = Distance(v.front(), record.keyPoint);
    } else if (std::abs(sum) > 150 && std::abs(sum) < 210 && ((iL <= 2 && iS >= k - 2) || (iS <= 1 && iL >= k - 2)) &&
               max1 < 60) {
        midway(c_longLeggedU);
    } else if ((longest > 0.2 && second > 0.2 && n < 6 &&
                (std::abs(longest - avgOther) > 0.05 || std::abs(second - avgOther) > 0.05)) ||
               (longest + second > 0.5 && ((iL < n / 2 && iS < n / 2) || (iL > n / 2 && iS > n / 2)))) {
        circle = false;
    }
    // This runs after the chain, so a flag that is still set replaces the class, key point and
    // value given there. A line that met no test stays unclassified, and the result is true all
    // the same.
    if (circle)
        circular();
    return true;
}

}  // namespace kessaline::conflation
