#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/string.h"

namespace kessaline {

/// Locks on names, each shared or exclusive, that every process which names the same lock file sees.
///
/// Guarantees:
/// - OthersSeeThem: a lock that one holder has refuses another holder its exclusive lock of the name, and an exclusive
///   one refuses every other lock of it, in this process or any other; holders in one process are apart too.
/// - EndWithTheirHolder: a lock ends when its result is dropped or its process ends, and the lock file goes with the
///   last of them, so nothing is left behind.
/// - NamesIgnoreCase: names that differ only in case are one name. Names whose hashes meet share a lock, which can
///   only refuse a lock that would have been free.
struct NameLocks {
    /// The locks, held until it is dropped; empty when none was taken.
    std::shared_ptr<void> held;
    /// The first of the names that another holds, when the locks were refused; no lock is held then.
    std::optional<String> refused;
};

/// Takes the locks of `names` in `file`, which is made if it is missing. Where it cannot be made, as in a folder that
/// cannot be written, or locked, as on a file system that keeps no such locks, no lock is taken, and none refused.
NameLocks TryLockNames(const std::filesystem::path& file, const StringArray& names, bool exclusive);

}  // namespace kessaline
