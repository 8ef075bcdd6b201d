#pragma once

#include "engines/network/network.h"

/// The ranges of a trace's weight filter, written as single values and low-high pairs: "1-2, 5, 7-9".
namespace kessaline {

struct WeightRanges {
    std::vector<std::pair<double, double>> pairs;
    /// Why the text could not be read; empty when it could.
    String error;
};

/// Reads the ranges for a weight of the type; a bitgate or an integer weight takes whole numbers only, a bitgate
/// weight no negative ones. Anything but digits, "-", "." and "," is passed over.
WeightRanges ParseWeightRanges(StringView text, network::WeightType type);

}  // namespace kessaline
