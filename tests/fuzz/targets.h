#pragma once

#include <functional>

#include "platform/string.h"

namespace kessaline::fuzz {

/// What a parser is given: one text, or several that belong together, such as the files of a dataset.
using Input = StringArray;

/// A parser, with sound inputs from which the others are derived.
struct Target {
    StringView name;
    /// Reads the input and uses the result. Throwing an `Error` refuses it; to end in any other way is a fault.
    void (*run)(const Input&);
    /// Called in an empty folder, which `run` may use too.
    std::function<std::vector<Input>()> seeds;
};

/// Offers the targets of a file to the runner. Each file of targets defines one at namespace scope:
/// `const TargetTable c_table{FileTargets};`, where `FileTargets` returns a static array of them.
struct TargetTable {
    explicit TargetTable(std::span<const Target> (*targets)());
};

/// The targets of every table, by name.
std::vector<Target> AllTargets();

/// For what must hold of every input that is accepted.
void Require(bool holds, StringView promise);

}  // namespace kessaline::fuzz
