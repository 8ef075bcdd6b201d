/*
 * Turns the keywords of a matching tool into the names and numbers of a TiePointSettings. Lookup
 * searches the small tables, and the fallback passed to it serves any text that a table lacks, so
 * an unknown or empty keyword raises no error.
 */
#include "tools/raster/matching_settings.h"

namespace kessaline {
namespace {

/// The keyword's value from the table, without regard to case; `other` for an empty or any other text.
template <class T, size_t N>
T Lookup(StringView text, const Keyword<T> (&table)[N], T other) {
    for (const Keyword<T>& keyword : table)
        if (EqualsNoCase(Trim(text), keyword.name))
            return keyword.meaning;
    return other;
}

// Lookup deduces T from the table and the fallback alike, so a fallback of another type, such as
// the integer 1 for this table, would not compile.
constexpr Keyword<double> c_similarity[] = {{"LOW", 0.6}, {"HIGH", 0.4}};
constexpr Keyword<int> c_density[] = {{"MEDIUM", 17}, {"HIGH", 25}};
constexpr Keyword<int> c_accuracy[] = {{"LOW", 1000}, {"HIGH", 600}};

}  // namespace

TiePointSettings MatchingSettings(const ParameterValues& values, const MatchingParameters& parameters,
                                  int matchPointDensity) {
    const String& accuracy = values.Text(parameters.accuracy);
    return {.correlatorName = EqualsNoCase(Trim(accuracy), "LOW") ? "SIFT" : "WuZMch",
            .distanceRatioThreshold = Lookup(values.Text(parameters.similarity), c_similarity, 0.5),
            .scaleRatioThreshold = 0.0,
            .matchPointDensity = matchPointDensity,
            .sampleBlockCount = Lookup(values.Text(parameters.density), c_density, 9),
            .sampleBlockSize = Lookup(accuracy, c_accuracy, 800),
            .distributionMode = EqualsNoCase(Trim(values.Text(parameters.distribution)), "RANDOM") ? 1 : 2};
}

}  // namespace kessaline
