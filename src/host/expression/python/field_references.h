#pragma once

#include <functional>

#include "platform/string.h"

namespace kessaline::python {

/// Gives the code that stands for a reference. One in a text may be no reference at all, and then gives none.
using ReferenceBinder = std::function<std::optional<String>(StringView reference, bool inText)>;

/// The expression with each `!reference!` replaced by the code that `bind` gives for it. "!=" opens no reference, and
/// comments are left alone. A text gets the value in the place of the reference; a formatted one only within braces.
String ReplaceFieldReferences(StringView expression, const ReferenceBinder& bind);

}  // namespace kessaline::python
