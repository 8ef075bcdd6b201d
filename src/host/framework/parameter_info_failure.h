#pragma once

#include "platform/message.h"

namespace kessaline {

/// Why the last `ParameterInfo` of a tool on this thread failed, such as a library that it needs and cannot load;
/// an empty text when it did not. The interface gives a status alone.
Message ParameterInfoFailure();

}  // namespace kessaline
