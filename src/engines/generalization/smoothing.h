#pragma once

#include "host/framework/execution.h"
#include "host/geometry/projection.h"

namespace kessaline {

enum class SmoothAlgorithm { Paek = 2, Bezier = 3 };

struct SmoothSettings {
    SmoothAlgorithm algorithm = SmoothAlgorithm::Paek;
    /// In the input's units. For Bezier curves, how far the points that draw them may depart from them; 0 for a
    /// hundredth of each segment's length.
    double tolerance = 0;
    /// Smooth what features share once, and flag what then crosses.
    bool flagErrors = false;
    /// Rings keep their first vertex.
    bool keepEnds = true;
    /// Within which distance a ring's start touches another line.
    double xyTolerance = 0;
};

/// Where the results go: the output, and the projection from the input's coordinates to it.
struct SmoothTarget {
    FeatureOutput& output;
    const Projector& toOutput;
    /// The positions of "InLine_FID" or "InPoly_FID" and "SmoLnFLag" or "SmoPgnFlag"; -1 without FLAG_ERRORS.
    int idPosition = -1, flagPosition = -1;
};

/// Smooths each line into one output feature with its attributes.
///
/// Guarantees:
/// - PAEK keeps the ends of open lines, and of a ring whose start touches another line; with `keepEnds` every ring
///   keeps its start.
/// - With `flagErrors` the lines are cut where they cross or meet and each piece is smoothed with its ends kept, so
///   smoothed lines still meet where the lines met; a feature whose smoothed pieces cross or touch another line or
///   themselves away from their ends is flagged 1.
/// - A feature without a shape is reported (warning 635) and left out.
void SmoothLines(Execution& run, const SmoothSettings& settings, const FeatureSource& input, SmoothTarget target);

/// Smooths each polygon into one output feature with its attributes.
///
/// Guarantees:
/// - Without `flagErrors` each polygon is smoothed by itself, ring by ring, so neighbours may come apart.
/// - With `flagErrors` each stretch of boundary between junctions is smoothed once and every polygon is rebuilt from
///   the smoothed stretches of its own boundary, so a tessellation stays whole: neighbours share every point of their
///   common boundaries. A polygon whose stretches cross or touch another away from their ends is flagged 1.
/// - A polygon that smooths to no area is reported (warning 635) and left out.
void SmoothPolygons(Execution& run, const SmoothSettings& settings, const FeatureSource& input, SmoothTarget target);

}  // namespace kessaline
