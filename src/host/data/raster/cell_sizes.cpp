/*
 * Splits the text at blanks, drops empty words and parses the rest.
 */
#include "host/data/raster/cell_sizes.h"

namespace kessaline {

std::optional<std::pair<double, double>> ParseCellSizes(StringView text) {
    StringArray words = Split(Trim(text), ' ');
    std::erase(words, String());
    if (words.empty() || words.size() > 2)
        return std::nullopt;
    // One word is both front and back, so "10" gives 10 by 10.
    const std::optional<double> width = ParseDouble(words.front()), height = ParseDouble(words.back());
    if (!width || !height)
        return std::nullopt;
    return std::pair(*width, *height);
}

}  // namespace kessaline
