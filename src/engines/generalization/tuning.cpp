/*
 * Fills three weights from the user's settings, parsing text values with LeadingNumber and
 * converting others directly, and leaves the default in place for a value that is absent or
 * unusable.
 */
#include "engines/generalization/tuning.h"

#include <charconv>
#include <cmath>

#include "platform/settings.h"

namespace kessaline {

std::optional<double> LeadingNumber(StringView text) {
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    // std::from_chars accepts a minus sign but neither leading blanks nor a plus sign, so both are
    // stepped over first. Text after the number is ignored.
    if (start < text.size() && text[start] == '+')
        ++start;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + start)
        return std::nullopt;
    return value;
}

WeightedAreaTuning ReadWeightedAreaTuning(const std::function<void(StringView name, StringView text)>& warn) {
    WeightedAreaTuning tuning;
    const std::pair<StringView, double*> settings[] = {{"wea_base_factor", &tuning.baseFactor},
                                                       {"wea_h_exp", &tuning.heightExponent},
                                                       {"wea_b_exp", &tuning.baseExponent}};
    for (const auto& [name, field] : settings) {
        const Variant value = ReadSetting(R"(Software\KAVO\SylvarZelt\Settings)", name);
        if (value.IsNull())
            continue;
        const String text = value.IsText() ? value.Text() : value.ToText();
        const std::optional<double> number = value.IsText() ? LeadingNumber(text) : value.ToDouble();
        // Infinity and NaN can come out of the parsing as numbers, hence the test for a finite
        // value. The two exponents may be zero or negative; the base factor may not.
        const bool usable = number && std::isfinite(*number) && (field != &tuning.baseFactor || *number > 0);
        if (usable)
            *field = *number;
        else
            warn(name, text);
    }
    return tuning;
}

}  // namespace kessaline
