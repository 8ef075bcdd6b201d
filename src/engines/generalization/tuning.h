#pragma once

#include <functional>

#include "platform/string.h"

namespace kessaline {

/// The weights of the weighted-area simplification, from the user's settings.
struct WeightedAreaTuning {
    double baseFactor = 1.0;
    double heightExponent = 1.0;
    double baseExponent = 1.0;
};

/// Reads "wea_base_factor", "wea_h_exp" and "wea_b_exp" under "Software\KAVO\SylvarZelt\Settings". A text counts by
/// its leading number, after blanks ("  2.5 kg" is 2.5). A setting without a finite number, or a base factor that is
/// not above 0, stays 1.0, and `warn` is told which.
WeightedAreaTuning ReadWeightedAreaTuning(const std::function<void(StringView name, StringView text)>& warn);

/// The number at the start of a text after blanks, as the C library reads one; none when there is none.
std::optional<double> LeadingNumber(StringView text);

}  // namespace kessaline
