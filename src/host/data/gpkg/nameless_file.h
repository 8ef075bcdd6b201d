#pragma once

#include <filesystem>

#include "platform/string.h"

namespace kessaline::gpkg {

/// A file for a database that has no name in its folder, so that it vanishes with the process however that ends.
class NamelessFile {
public:
    /// It lies beside `path`, on the same disk; where that file system gives no file without a name, in the temporary
    /// folder, and cannot be linked.
    explicit NamelessFile(std::filesystem::path path);
    NamelessFile(const NamelessFile&) = delete;
    NamelessFile& operator=(const NamelessFile&) = delete;
    ~NamelessFile();

    /// By which SQLite opens or attaches it. It has neither locks nor a journal.
    String Location() const;
    /// Waits until the content is on the disk.
    void Sync() const;
    /// A path that names it while the process lives, before it has a name of its own.
    std::filesystem::path Self() const;
    /// Gives it the name `path`, or `as`, on the same disk. False when that is taken, or the file system cannot do it.
    bool Link(const std::filesystem::path& as = {}) const;

private:
    std::filesystem::path m_path;
    int m_descriptor = -1;
};

}  // namespace kessaline::gpkg
