#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

namespace kessaline {

/// Has the system give a large block that has not been written yet its pages, on all threads, as writing it first
/// would on one: new pages are cleared as they are given, which is most of what it takes to fill a large table on one
/// thread. What the block holds does not change. Small blocks, and systems that cannot, are left as they are.
void TakePagesOnAllThreads(void* block, size_t bytes);

/// Hands back to the system what the process's allocators keep of memory that was freed, on every thread: between
/// two stages of a run whose memory comes from different allocators, or from different threads, such as rows read and
/// made ready on many threads and then the pages of a store's copy, the second stage would otherwise take its memory
/// beside what the first left, and not in its place.
void ReleaseFreedMemory();

/// Makes `values` hold `count` values, those it held first and value-initialized ones after them, in room whose new
/// pages are taken on all threads: a table of hundreds of megabytes, made at its size and then filled, otherwise spends
/// most of its making on one thread being given its pages.
template <class Value>
void ResizeTakingPagesOnAllThreads(std::vector<Value>& values, size_t count) {
    if (count > values.capacity()) {
        std::vector<Value> room;
        room.reserve(count);
        TakePagesOnAllThreads(room.data(), count * sizeof(Value));
        room.insert(room.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
        values.swap(room);
    }
    values.resize(count);
}

}  // namespace kessaline
