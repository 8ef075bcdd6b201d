#pragma once

#include <span>

#include "platform/string.h"

namespace kessaline {

/// An expression of the bands of a raster, such as "(B4 - B3) / (B4 + B3)": numbers, bands B1, B2, ..., the four
/// operators, unary minus and parentheses. A cell is NaN where a band it uses is, or where the result is not a finite
/// number, as after a division by 0.
class BandExpression {
public:
    BandExpression() = default;
    /// Throws, naming the fault.
    explicit BandExpression(StringView text);

    /// The bands that it uses, counted from 1, each once.
    const std::vector<int>& Bands() const { return m_bands; }
    /// `bands` by their position from 0; those that it does not use may be empty.
    void Evaluate(std::span<const std::span<const double>> bands, std::span<double> cells) const;

private:
    struct Step {
        enum Kind { Number, Band, Add, Subtract, Multiply, Divide, Negate } kind = Number;
        double value = 0;
        int band = 0;
    };
    class Parser;

    std::vector<Step> m_steps;
    std::vector<int> m_bands;
};

}  // namespace kessaline
