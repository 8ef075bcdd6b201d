#pragma once

#include "host/data/raster/raster_dataset.h"
#include "platform/random.h"

namespace kessaline {

/// A distribution of random cell values, as tools write it: "UNIFORM 0 1", "INTEGER 1 6", "NORMAL 100 15",
/// "EXPONENTIAL 2", "POISSON 4", "GAMMA 2 1", "BINOMIAL 10 0.5", "GEOMETRIC 0.2", "NEGATIVE_BINOMIAL 3 0.5".
class Distribution {
public:
    enum class Kind { Uniform, Integer, Normal, Exponential, Poisson, Gamma, Binomial, Geometric, NegativeBinomial };

    /// Throws, saying what is wrong, for a text that names no distribution or gives it unfit arguments.
    static Distribution Parse(StringView text);

    Kind GetKind() const { return m_kind; }
    /// Whether it gives whole numbers only.
    bool IsInteger() const {
        return m_kind == Kind::Integer || m_kind == Kind::Poisson || m_kind == Kind::Binomial ||
               m_kind == Kind::Geometric || m_kind == Kind::NegativeBinomial;
    }
    /// The least and the greatest value it can give; infinite where it has no bound.
    PixelRange Range() const;
    double Draw(RandomGenerator& generator) const;

private:
    Kind m_kind = Kind::Uniform;
    std::vector<double> m_arguments;
};

/// The smallest type of at least 8 bits that holds every value of the distribution: whole-number types for whole
/// numbers up to 32 bits, else 32-bit reals. None where no type holds them.
std::optional<PixelType> PixelTypeFor(const Distribution& distribution);

/// Makes a one-band dataset of values drawn from the distribution, with statistics and, for whole numbers, an
/// attribute table. Each block draws from a generator of its own, seeded by `seed` and its position, so the same seed
/// gives the same raster on any number of threads.
RasterDataset CreateRandomRaster(StringView path, const RasterGrid& grid, const String& wkt,
                                 const Distribution& distribution, uint64_t seed, const Poll& poll);

}  // namespace kessaline
