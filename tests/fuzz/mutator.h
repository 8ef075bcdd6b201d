#pragma once

#include "fuzz/targets.h"
#include "platform/random.h"

namespace kessaline::fuzz {

/// Damages inputs at random. It knows no grammar: the words that it puts in are those of the seeds.
class Mutator {
public:
    Mutator(std::span<const Input> seeds, RandomGenerator& random);

    /// The input with a few changes to one of its parts.
    Input Mutated(Input input);

private:
    void ChangeBytes(String& bytes);
    void ChangeWords(String& text);

    size_t Below(size_t count) { return m_random.Integer(0, static_cast<int64_t>(count) - 1); }
    const auto& OneOf(const auto& choices) { return choices[Below(std::size(choices))]; }

    RandomGenerator& m_random;
    StringArray m_texts;
};

}  // namespace kessaline::fuzz
