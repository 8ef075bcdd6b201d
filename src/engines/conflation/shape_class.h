#pragma once

#include "engines/conflation/feature_record.h"

/// The shape classes of conflation: what form a line has, with a point and a number that characterise it.
///
/// Its guarantees, each tested under its name:
/// - Classes by form: two vertices, or small turns that add up to little, are straight; one dominant turn is a
///   corner, stored so that it turns to the left; a jog, a hairpin, a hook, an S-curve, a staircase and a U with
///   long legs are told apart by their turns and the shares of their segments; lines whose turns agree and whose
///   segments are alike are circular, with the fitted centre and radius.
/// - Circles through three vertices: the fit takes the ends and a middle vertex, or of a ring its start, its
///   farthest vertex and one between, and finds no circle on one line or at one place.
namespace kessaline::conflation {

/// Classes beyond those of the line record.
enum : int {
    c_bendAtLongLeg = 5,
    c_oneSidedBend = 6,
    c_jog = 7,
    c_hairpin = 8,
    c_hook = 9,
    c_staircase = 17,
    c_longLeggedU = 20,
    /// Given by the split-node pass to the chains that it makes.
    c_splitNodeChain = 21,
};

inline constexpr double c_noCircle = std::numeric_limits<double>::max();

struct Circle {
    WKSPoint centre{c_noCircle, c_noCircle};
    double radius = c_noCircle;
};

/// The circle through three vertices of the line; `constructionLength` sets the length of the bisectors that are
/// cut with each other. Where the circle turns counter-clockwise along them, the vertices are reversed in place.
Circle FitCircle(std::vector<WKSPoint>& vertices, double constructionLength);

/// Classifies the record, which it may reverse. `curved` is for a line that was drawn as an arc. False without
/// vertices.
bool ClassifyFeatureShape(FeatureRecord& record, bool curved, double searchDistance);

/// A turn of about +90 and one of about -90, and no other turn of note, with a long leg before the first.
std::optional<WKSPoint> FindJogPoint(FeatureRecord& record);
bool IndexListsInterleave(std::span<const int> a, std::span<const int> b);
/// The end of the first of two runs of at least three turns each that follow each other; -1 when they do not.
int IndexListsJoin(std::span<const int> a, std::span<const int> b, double ratio);
/// The point half way along the line.
WKSPoint MidpointOnLine(std::span<const WKSPoint> vertices);

}  // namespace kessaline::conflation
