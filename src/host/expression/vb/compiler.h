#pragma once

#include "host/expression/vb/machine.h"

namespace kessaline::vb {

/// Gives the position in a row of the field of a name, or throws a `Fault`.
using FieldBinder = std::function<int(StringView name)>;

/// Throws a `Fault` with a position at the first mistake.
Program Compile(StringView codeBlock, StringView expression, const FieldBinder& bindField);

}  // namespace kessaline::vb
