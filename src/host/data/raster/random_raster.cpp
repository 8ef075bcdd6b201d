/*
 * Turns a text such as "NORMAL 100 15" into a checked distribution and fills a new one-band raster
 * with values drawn from it. Parsing settles the number and ranges of the arguments, and the later
 * steps index and use them without checking again. The range of possible values then picks the
 * pixel type, whose top value becomes NoData. Writing calls back per block, where a generator made
 * for that block feeds one draw after another. The generator is the only state that changes
 * between draws, so the order and number of calls to it decide every value after them.
 */
#include "host/data/raster/random_raster.h"

#include <cmath>
#include <numbers>

#include "host/data/raster/bit_mask.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_tables.h"
#include "platform/error.h"

namespace kessaline {
namespace {

struct DistributionRow {
    StringView keyword;
    Distribution::Kind kind;
    // Parsing demands exactly this many numbers, which is what lets the rest of the code read the
    // first and second argument by index.
    size_t arguments;
};

constexpr DistributionRow c_distributions[] = {
    {"UNIFORM", Distribution::Kind::Uniform, 2},
    {"INTEGER", Distribution::Kind::Integer, 2},
    {"NORMAL", Distribution::Kind::Normal, 2},
    {"EXPONENTIAL", Distribution::Kind::Exponential, 1},
    {"POISSON", Distribution::Kind::Poisson, 1},
    {"GAMMA", Distribution::Kind::Gamma, 2},
    {"BINOMIAL", Distribution::Kind::Binomial, 2},
    {"GEOMETRIC", Distribution::Kind::Geometric, 1},
    {"NEGATIVE_BINOMIAL", Distribution::Kind::NegativeBinomial, 2},
};

/// Above this, counts are drawn from the normal distribution that approximates them.
constexpr double c_countingLimit = 1000;

// The Box-Muller transform: two uniform draws make one normal value with mean 0 and deviation 1.
// Taking the first from 1 turns a draw of 0 into 1, whose logarithm is 0 rather than infinite.
double StandardNormal(RandomGenerator& generator) {
    const double u = 1 - generator.Uniform01(), v = generator.Uniform01();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * std::numbers::pi * v);
}

/// Marsaglia and Tsang's method; a shape below 1 is raised by 1 and corrected.
double StandardGamma(RandomGenerator& generator, double shape) {
    // The call goes one level deep, since a shape above 0 is at least 1 once raised. For shape 0.5
    // it draws with shape 1.5 and multiplies by the square of a uniform value.
    if (shape < 1)
        return StandardGamma(generator, shape + 1) * std::pow(1 - generator.Uniform01(), 1 / shape);
    const double d = shape - 1.0 / 3, c = 1 / std::sqrt(9 * d);
    for (;;) {
        double x = 0, v = 0;
        // The logarithm of v is taken below, so normal values that make it 0 or less are drawn
        // again.
        do {
            x = StandardNormal(generator);
            v = 1 + c * x;
        } while (v <= 0);
        v = v * v * v;
        const double u = 1 - generator.Uniform01();
        // Accepts or rejects the candidate d * v. At x = 0, v is 1 and the right side is 0, so any
        // u below 1 is accepted; a rejected candidate starts over with fresh draws.
        if (std::log(u) < 0.5 * x * x + d - d * v + d * std::log(v))
            return d * v;
    }
}

double Poisson(RandomGenerator& generator, double mean) {
    // The variance of a Poisson count equals its mean: for mean 1600 and a normal value of 0.5
    // this gives 1600 + 40 * 0.5 = 1620. The lower bound keeps a far tail from giving a negative
    // count.
    if (mean > c_countingLimit)
        return std::max(0.0, std::round(mean + std::sqrt(mean) * StandardNormal(generator)));
    const double limit = std::exp(-mean);
    double count = 0;
    // Counts how many uniform draws can be multiplied before the product falls to the limit. For
    // mean 4 the limit is about 0.018; draws of 0.5, 0.2, 0.3 and 0.4 give 0.5, 0.1, 0.03 and
    // 0.012, so the count is 3.
    for (double product = generator.Uniform01(); product > limit; product *= generator.Uniform01())
        ++count;
    return count;
}

/// Trials up to and with the first success.
double Geometric(RandomGenerator& generator, double p) {
    // A certain success needs no draw, and the logarithm of 1 - p below would be that of 0.
    if (p >= 1)
        return 1;
    // Inverts the cumulative distribution with a single draw: for p = 0.5 and a draw of 0.8,
    // log(0.2) / log(0.5) is about 2.3, which gives trial 3.
    return std::floor(std::log(1 - generator.Uniform01()) / std::log(1 - p)) + 1;
}

}  // namespace

Distribution Distribution::Parse(StringView text) {
    StringArray words;
    for (const String& word : Split(Trim(text), ' ')) {
        // Repeated spaces between words leave empty pieces, which would otherwise count as
        // arguments.
        if (!word.empty())
            words.push_back(word);
    }
    // An empty text takes the same path as an unknown keyword, so both end in the error below.
    const auto row = words.empty() ? std::end(c_distributions)
                                   : std::ranges::find_if(c_distributions, [&](const DistributionRow& candidate) {
                                         return EqualsNoCase(candidate.keyword, words.front());
                                     });
    if (row == std::end(c_distributions))
        throw Error(
            Format("\"{}\" names no distribution. Write one such as UNIFORM 0 1, NORMAL 0 1 or INTEGER 1 6.", text),
            E_INVALIDARG);
    Distribution distribution;
    distribution.m_kind = row->kind;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::optional<double> number = ParseDouble(words[i]);
        if (!number)
            throw Error(Format("The {} distribution takes numbers, not \"{}\".", row->keyword, words[i]), E_INVALIDARG);
        distribution.m_arguments.push_back(*number);
    }
    // Must come before the rules below, which index the arguments.
    if (distribution.m_arguments.size() != row->arguments)
        throw Error(Format("The {} distribution takes {} numbers.", row->keyword, row->arguments), E_INVALIDARG);
    const std::vector<double>& a = distribution.m_arguments;
    // The rule is worded to end a sentence: "UNIFORM 5 1" gives "In UNIFORM 5 1, the least value
    // comes first."
    const auto require = [&](bool fit, StringView rule) {
        if (!fit)
            throw Error(Format("In {}, {}.", text, rule), E_INVALIDARG);
    };
    switch (row->kind) {
        case Kind::Uniform:
        case Kind::Integer:
            require(a[0] <= a[1], "the least value comes first");
            // Drawing casts the bounds to 64-bit integers, which would cut a bound of 1.5 to 1.
            require(row->kind != Kind::Integer || (a[0] == std::floor(a[0]) && a[1] == std::floor(a[1])),
                    "the bounds are whole numbers");
            break;
        case Kind::Normal: require(a[1] >= 0, "the standard deviation is not negative"); break;
        case Kind::Exponential:
        case Kind::Poisson: require(a[0] > 0, "the mean is greater than 0"); break;
        case Kind::Gamma: require(a[0] > 0 && a[1] > 0, "the shape and the scale are greater than 0"); break;
        case Kind::Binomial:
            require(a[0] >= 0 && a[0] == std::floor(a[0]) && a[1] >= 0 && a[1] <= 1,
                    "the number of trials is whole and the probability lies from 0 to 1");
            break;
        case Kind::Geometric: require(a[0] > 0 && a[0] <= 1, "the probability is greater than 0 and at most 1"); break;
        case Kind::NegativeBinomial:
            // A probability of 0 would make the geometric draw divide by log(1), which is 0.
            require(a[0] > 0 && a[0] == std::floor(a[0]) && a[1] > 0 && a[1] <= 1,
                    "the number of successes is a whole number above 0 and the probability above 0 and at most 1");
            break;
    }
    return distribution;
}

PixelRange Distribution::Range() const {
    const std::vector<double>& a = m_arguments;
    switch (m_kind) {
        case Kind::Uniform:
        case Kind::Integer: return {a[0], a[1]};
        // With no deviation every draw is the mean, so the range shrinks to that one value.
        case Kind::Normal: return a[1] == 0 ? PixelRange{a[0], a[0]} : PixelRange{-c_infinity, c_infinity};
        case Kind::Binomial: return {0, a[0]};
        // The successful trial is counted too, so the least value is 1, and a probability of 1
        // gives nothing else.
        case Kind::Geometric: return {1, a[0] == 1 ? 1 : c_infinity};
        default: return {0, c_infinity};
    }
}

double Distribution::Draw(RandomGenerator& generator) const {
    const std::vector<double>& a = m_arguments;
    switch (m_kind) {
        case Kind::Uniform: return generator.Uniform(a[0], a[1]);
        case Kind::Integer:
            return static_cast<double>(generator.Integer(static_cast<int64_t>(a[0]), static_cast<int64_t>(a[1])));
        case Kind::Normal: return a[0] + a[1] * StandardNormal(generator);
        case Kind::Exponential: return -a[0] * std::log(1 - generator.Uniform01());
        case Kind::Poisson: return Poisson(generator, a[0]);
        case Kind::Gamma: return a[1] * StandardGamma(generator, a[0]);
        case Kind::Binomial: {
            // Many trials are replaced by one normal value of the same mean and variance: 2000
            // trials at 0.5 have mean 1000 and deviation about 22.4. Rounding and clamping keep
            // the result a whole number within the declared range.
            if (a[0] > c_countingLimit)
                return std::clamp(
                    std::round(a[0] * a[1] + std::sqrt(a[0] * a[1] * (1 - a[1])) * StandardNormal(generator)), 0.0,
                    a[0]);
            double successes = 0;
            for (int trial = 0; trial < static_cast<int>(a[0]); ++trial)
                successes += generator.Uniform01() < a[1] ? 1 : 0;
            return successes;
        }
        case Kind::Geometric: return Geometric(generator, a[0]);
        case Kind::NegativeBinomial: {
            double failures = 0;
            // Adds up the failures before each success. With three successes reached after 2, 1
            // and 4 trials, the result is 1 + 0 + 3 = 4.
            for (int success = 0; success < static_cast<int>(a[0]); ++success)
                failures += Geometric(generator, a[1]) - 1;
            return failures;
        }
    }
    return 0;
}

std::optional<PixelType> PixelTypeFor(const Distribution& distribution) {
    const PixelRange range = distribution.Range();
    if (!distribution.IsInteger())
        return PixelType::F32;
    // Unbounded counts get the widest whole numbers; NoData takes the top value.
    const double most = std::isinf(range.maximum) ? RangeOf(PixelType::S32).maximum - 1 : range.maximum;
    // The order matters, as the first fit wins: narrow before wide, and unsigned before signed.
    // The maximum must lie strictly above the greatest value, to stay free for NoData: INTEGER 0
    // 254 fits U8, but INTEGER 0 255 needs U16. Unbounded counts from 0 reach U32 before S32.
    for (const PixelType type :
         {PixelType::U8, PixelType::S8, PixelType::U16, PixelType::S16, PixelType::U32, PixelType::S32}) {
        if (RangeOf(type).minimum <= range.minimum && RangeOf(type).maximum > most)
            return type;
    }
    // Reached by bounds such as INTEGER 0 4294967295, which leave no 32-bit value free for NoData.
    return std::nullopt;
}

RasterDataset CreateRandomRaster(StringView path, const RasterGrid& grid, const String& wkt,
                                 const Distribution& distribution, uint64_t seed, const Poll& poll) {
    const std::optional<PixelType> type = PixelTypeFor(distribution);
    if (!type)
        throw Error(Format("No pixel type holds every value of the distribution."), E_INVALIDARG);
    // This has to be the same top value that the choice of type kept free for whole numbers, or
    // drawn cells could read as NoData.
    const double noData = RangeOf(*type).maximum;
    const RasterShape shape{
        .grid = grid, .bands = 1, .pixelType = *type, .noData = {noData}, .wkt = wkt, .placed = true};
    const RasterWriteOptions options{.statistics = true, .attributeTable = distribution.IsInteger()};
    return WriteRaster(
        path, shape, options, poll, [&](const CellWindow& window, int64_t block, int, std::span<double> cells) {
            RandomGenerator generator(seed, static_cast<uint64_t>(block));
            // Every cell that is drawn carries data.
            const BitMask valid(static_cast<long>(window.columns), static_cast<long>(window.rows));
            valid.SetAllValid();
            // A block draws its full size, at the edge too, so that its values do not depend on the
            // raster's size.
            const int64_t full = static_cast<int64_t>(options.tileColumns) * options.tileRows;
            for (int64_t i = 0; i < full; ++i) {
                // Draws before testing whether the cell lies in the window, because skipping a
                // draw would shift the values of all later cells in the block.
                const double value = distribution.Draw(generator);
                const int64_t column = i % options.tileColumns, row = i / options.tileColumns;
                // The counter runs over the full tile, but the cells are packed by the window's
                // width: with tiles 4 wide and a window 3 wide, i = 5 is row 1, column 1, stored
                // at 1 * 3 + 1 = 4.
                if (column < window.columns && row < window.rows)
                    cells[static_cast<size_t>(row * window.columns + column)] =
                        valid.IsValid(static_cast<long>(row), static_cast<long>(column)) ? value : noData;
            }
        });
}

}  // namespace kessaline
