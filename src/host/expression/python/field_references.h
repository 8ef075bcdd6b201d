#pragma once

#include <functional>

#include "platform/string.h"

namespace kessaline::python {

/// The expression with each `!reference!` replaced by the code that `bind` gives for it. "!=" opens no reference, and
/// comments and texts are left alone, apart from the braces of formatted ones.
String ReplaceFieldReferences(StringView expression, const std::function<String(StringView reference)>& bind);

}  // namespace kessaline::python
