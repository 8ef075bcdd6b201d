#pragma once

#include "platform/string.h"

namespace kessaline {

/// Writes a new .gdb at `output` with what can be read of each table of a damaged one, row by row in the order of
/// their ids. A row that cannot be read ends its table, and a table that cannot be opened is left out; `warn` is told
/// of each. `poll` is called now and then, and may throw to stop.
void RecoverGdb(const String& damaged, const String& output, const std::function<void(const String&)>& warn,
                const std::function<void()>& poll);

}  // namespace kessaline
