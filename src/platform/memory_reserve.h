#pragma once

#include <cstddef>

namespace kessaline {

/// Under a limit of the process's address space, a reserve of it is held from the start. The first allocation that
/// the system refuses, by any library, frees it and is tried again, so that a library that would crash on a refusal
/// is never refused while the reserve lasts; the run then ends at its next step as one that memory cannot carry,
/// with room left to undo its work and close its files. Where the libraries leave no room for the reserve, the process
/// ends as they load, as a run that memory cannot carry ends.

/// The limit of the process's address space, in bytes, under which a reserve is held; 0 where it has none.
size_t AddressSpaceLimit() noexcept;

/// Frees the reserve, where it is held, and notes that memory ran short: whether there was one to free. Where there
/// is none, a refusal stands as it is, and the run goes on as it would without a reserve.
bool ReleaseMemoryReserve() noexcept;

/// Whether the reserve was freed since it was last taken.
bool MemoryRanShort() noexcept;

/// Takes the reserve again where it was freed, for the next run, and forgets that memory ran short.
void RenewMemoryReserve() noexcept;

}  // namespace kessaline
