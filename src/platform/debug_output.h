#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/string.h"

namespace kessaline {

/// Text for developers: it goes to standard error when the environment variable KESSALINE_DEBUG is set.
inline void OutputDebugString(StringView text) {
    if (std::getenv("KESSALINE_DEBUG"))
        std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace kessaline
