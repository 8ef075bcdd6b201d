#pragma once

#include "engines/photogrammetry/tie_points.h"
#include "host/framework/parameter_values.h"

namespace kessaline {

/// The parameters of a matching tool that its keywords come from.
struct MatchingParameters {
    int similarity, density, distribution, accuracy;
};

/// The matcher's settings by the keywords of the tie point and control point tools, compared without regard to case
/// ("otherwise" covers any other text and an unset parameter): the location accuracy chooses the correlator (LOW:
/// "SIFT" with blocks of 1000; MEDIUM 800, HIGH 600: "WuZMch"), the similarity the distance ratio (LOW 0.6, HIGH 0.4,
/// otherwise 0.5), the density the sample blocks (MEDIUM 17, HIGH 25, otherwise 9), the distribution the mode
/// (RANDOM 1, otherwise 2). `matchPointDensity` is the tool's own.
TiePointSettings MatchingSettings(const ParameterValues& values, const MatchingParameters& parameters,
                                  int matchPointDensity);

}  // namespace kessaline
