#pragma once

#include <optional>

#include "host/data/stored_computation.h"
#include "host/expression/calculator.h"

namespace kessaline {

/// What a Python expression without a code block computes, where it is a computation that a store gives as the
/// calculator does: whole numbers, of fields of whole numbers and constants in decimal digits, with `+ - *`, signs and
/// parentheses, for a field of whole numbers; or texts, of fields of texts and constants in quotes, joined by `+`, for
/// a field of texts. None for any other expression, which the calculator alone computes.
std::optional<StoredComputation> StoredComputationOfPython(const Calculation& calculation);

}  // namespace kessaline
