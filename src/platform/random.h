#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace kessaline {

/// A stream of random numbers that depends on its seed alone, on every machine and with every compiler, which the
/// standard distributions do not promise. Not for secrets.
class RandomGenerator {
public:
    /// Generators with one seed and different streams are independent: give each item of parallel work its own.
    explicit RandomGenerator(uint64_t seed, uint64_t stream = 0) : m_state(Scramble(Scramble(seed) + stream)) {}

    /// 64 random bits, by the SplitMix64 method.
    uint64_t Next() { return Scramble(m_state += 0x9E3779B97F4A7C15); }

    /// At least 0 and below 1.
    double Uniform01() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform01(); }

    /// Every number from `low` to `high`, both included, is equally likely.
    int64_t Integer(int64_t low, int64_t high) {
        const uint64_t count = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
        uint64_t bits = Next();
        // The lowest values are left over after whole rounds of `count`, and would favour small results.
        while (count != 0 && bits < -count % count)
            bits = Next();
        return static_cast<int64_t>(static_cast<uint64_t>(low) + (count != 0 ? bits % count : bits));
    }

    /// Puts the items in a random order.
    template <class Item>
    void RandomizeSet(std::span<Item> items) {
        for (int64_t last = std::ssize(items) - 1; last > 0; --last)
            std::swap(items[last], items[Integer(0, last)]);
    }

private:
    static uint64_t Scramble(uint64_t bits) {
        bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9;
        bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EB;
        return bits ^ (bits >> 31);
    }

    uint64_t m_state;
};

}  // namespace kessaline
