#pragma once

#include <cstddef>

namespace kessaline {

/// Has the system give a large block that has not been written yet its pages, on all threads, as writing it first
/// would on one: new pages are cleared as they are given, which is most of what it takes to fill a large table on one
/// thread. What the block holds does not change. Small blocks, and systems that cannot, are left as they are.
void TakePagesOnAllThreads(void* block, size_t bytes);

}  // namespace kessaline
