#pragma once

#include "platform/string.h"

namespace kessaline {

/// Whether a process that ended with `status`, saying `said`, was ended by the system's loader before any code of its
/// own ran, as it found no room under a limit of the address space for the libraries, their data or the first
/// thread's: the loader's words, in whichever of its steps it stopped.
inline bool EndedByTheLoader(int status, StringView said) {
    return status == 127 &&
           (said.find("error while loading shared libraries") != StringView::npos ||
            said.starts_with("cannot allocate TLS data structures") || said.starts_with("out of memory"));
}

}  // namespace kessaline
