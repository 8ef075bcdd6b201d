#pragma once

#include "platform/string.h"

namespace kessaline {

/// Why the last `ParameterInfo` of a tool on this thread failed, such as a library that it needs and cannot load;
/// empty when it did not. The interface gives a status alone.
String ParameterInfoFailure();

}  // namespace kessaline
