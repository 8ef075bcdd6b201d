#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kessaline {

/// What tells a folder apart from itself after any change of what it holds: its disk, its inode and the time of its
/// last change.
struct FolderStamp {
    uint64_t device = 0, inode = 0;
    int64_t changed = 0;

    /// None where the path is no folder.
    static std::optional<FolderStamp> Of(const std::filesystem::path& folder);
    /// Whether a listing of the folder taken now is told from every later change by this stamp: the folder lies on a
    /// disk of this machine whose times are exact, and the change lies far enough in the past that a change in the
    /// same tick of the clock cannot follow unseen.
    bool Settled(const std::filesystem::path& folder) const;

    bool operator==(const FolderStamp&) const = default;
};

}  // namespace kessaline
