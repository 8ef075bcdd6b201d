#pragma once

#include <map>
#include <vector>

#include "host/geometry/coordinates.h"
#include "host/geometry/line_projection.h"
#include "platform/variant.h"

/// The line record of the conflation engines and the measures that relate one line to another. Angles are in
/// degrees: turns from -180 up to 180, 0 where a line runs straight on; directions from 0 up to 360, counter-clockwise
/// from the positive x axis. Distances are in the unit of the coordinates.
///
/// Its guarantees, each tested under its name:
/// - Turn signs: a line that runs straight on turns by 0, one that doubles back by -180 (or nearly 180), and turns to
///   the left are positive, to the right negative.
/// - Derived lists on demand: a record keeps its length and direction from construction; fractions and turns are
///   computed when asked and have one entry per vertex; a closed line's first and last turn are the turn where it
///   closes.
/// - Sharpest turns in vertex order: the two sharpest turns come out with the earlier vertex first; of equal turns,
///   the earlier ranks higher; a turn of 0 is never chosen.
/// - Overlap along a line: `MeasureLineOverlap` tells how much of B a line A covers and where, reading B against
///   A's direction when it runs the other way, and never changing B.
/// - Straightness: a line is nearly straight when no turn and the sum of its turns exceeds the tolerance; once found
///   straight, its class stays straight.
namespace kessaline::conflation {

/// The shape classes of a record.
enum ShapeClass : int {
    c_notClassified = 0,
    c_straight = 1,
    c_circular = 2,
    c_singleCorner = 3,
    c_singlePoint = 4,
    c_sCurve = 16,
    c_unclassified = 0x999,
};

/// A line with what is derived from its vertices.
struct FeatureRecord {
    int shapeClass = c_notClassified;
    double length = 0;
    double direction = 0;
    std::vector<WKSPoint> vertices;
    /// Empty until computed: per vertex, the length along the line up to it over the whole length.
    std::vector<double> fractions;
    /// Empty until computed: per vertex, the turn of the line there.
    std::vector<double> turns;
    /// What the class of the record points at: a corner, a centre.
    WKSPoint keyPoint;
    double value = 0;

    FeatureRecord() = default;
    /// The length and the direction from the first vertex to the last, class 0.
    explicit FeatureRecord(std::vector<WKSPoint> points);

    double ComputeLength();
    /// False, changing nothing, without vertices or length.
    bool ComputeFractions();
    /// False without vertices.
    bool ComputeTurns();

    struct SharpestTurns {
        int first = -1;
        double firstAngle = 0;
        int second = -1;
        double secondAngle = 0;
    };
    /// The two vertices of the largest turns, in vertex order; signed turns when both lie after the first vertex,
    /// else their sizes, the larger first.
    SharpestTurns FindSharpestTurns();
};

/// The turn of the path from `a` through `b` to `c`, at `b`.
double TurnAngle(WKSPoint a, WKSPoint b, WKSPoint c);
double Direction(WKSPoint from, WKSPoint to);
/// Whether `id` or `-id` is in the list.
bool ContainsSignedId(int64_t id, std::span<const int64_t> ids);
/// Reverses the path and negates each id, so that it is walked the other way.
void ReverseSignedPath(std::vector<int64_t>& path);

struct LineOverlap {
    /// How far A's first and last vertex lie from B, or B's from A where A reaches beyond B.
    double startGap = 0, endGap = 0;
    /// Of A's first and last vertex along B (read in A's direction), unclamped.
    double startRatio = 0, endRatio = 0;
    bool reversed = false;
    /// Whether A's ends do not both lie to the right of B.
    bool notBothRight = false;
    WKSPoint start, end;
    /// The share of B that A covers, against A's length where that is more: 0 without overlap, about 1 when the
    /// shorter lies wholly along the longer.
    double overlap = 0;
};

/// None when either line has no vertex.
std::optional<LineOverlap> MeasureLineOverlap(std::span<const WKSPoint> a, std::span<const WKSPoint> b);

/// The projection of a point on a record's line; the ratio is of the record's stored length.
LineProjection ProjectOnRecord(const FeatureRecord& line, WKSPoint point, LineExtension extension);

struct LineEnds {
    double firstOffset = 0, lastOffset = 0;
    /// Of A's first and last vertex along B.
    double r0 = 0, r1 = 0;
    bool reversed = false;
    /// Bits 0x1 to 0x10 tell where r0 lies (below 0, at 0, inside, at 1, beyond 1), 0x20 to 0x200 where r1 lies.
    int flags = 0;
};

/// Projects A's ends on B, extended straight. Where they run against each other, B is reversed in place, so that
/// r0 <= r1. An end as near, within the tolerance, to two places of B, such as the node of a ring, falls on the
/// first of them. None when either has no vertex.
std::optional<LineEnds> ProjectLineEnds(std::span<const WKSPoint> a, std::vector<WKSPoint>& b, double tolerance);

/// No turn, nor their sum, exceeds `tolerance`; marks the record straight.
bool IsNearlyStraight(FeatureRecord& line, double tolerance);
/// Both lines nearly straight within 30 degrees, overlapping, the shorter within `distance` of the longer and at
/// most 30 degrees apart. May reverse B's vertices.
bool LinesRunAlongside(FeatureRecord& a, FeatureRecord& b, double distance, double tolerance);

/// The vertex that shows the direction of the line at `point`: for an end, the nearest other vertex inward.
std::optional<WKSPoint> NextVertexFrom(std::span<const WKSPoint> vertices, WKSPoint point);

/// The straightness test of shape classification: small turns that add up to little, and no long leg after a right
/// angle. It may mark the record an S-curve, and then answers false.
bool IsRecordStraight(FeatureRecord& record);
/// Turns that add up to at most 10 degrees, and whose largest and smallest nearly cancel.
bool IsPointListStraight(std::span<const WKSPoint> vertices);

/// Null and null, text trimmed and in any case, and numbers of one kind compare by value; other pairs as variants.
bool ValuesEqual(const Variant& a, const Variant& b);
/// Pairs of field positions: of the first row, of the second.
using FieldPairs = std::map<int, int>;
/// True when there are no pairs; false when a row is missing.
bool FieldValuesEqual(const std::vector<Variant>* first, const std::vector<Variant>* second, const FieldPairs& pairs);

}  // namespace kessaline::conflation
