#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <sqlite3.h>

#include "host/data/gpkg/sqlite.h"

/// The undo image of a commit of a .gpkg that keeps a write-ahead log: the log holds the commit's pages in frames of
/// its own, after those that it held before, until a checkpoint takes them into the file. Cutting the log back to
/// where the commit's frames begin undoes the commit, as long as nobody has written the file since and no checkpoint
/// has taken those frames in.
namespace kessaline::gpkg {

/// While it lives, the file at `path` (a .gpkg that keeps a write-ahead log) is read by a connection of its own in a
/// transaction, which keeps the checkpoints of every program from taking into the file any frame committed after it
/// began, and from starting the log anew: a commit made meanwhile stays apart in the log.
class LogHold {
public:
    explicit LogHold(const String& path);
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;
    ~LogHold();

    /// Holds the log so until this process ends, where the commit is taken back by the next open of another: the
    /// connections of this one that close meanwhile, which would otherwise take the log into the file as the last of
    /// them does, find it held, and this one closes none.
    void KeepUntilExit();
    /// Lets go of the log without taking it into the file, once the other connections of this process to it are
    /// closed, so that the commit can be taken back now: where no other process has the file open, which would take
    /// the log into the file as it closes it. Where one has, holds it until this process ends (`KeepUntilExit`).
    /// Whether it let go.
    bool LetGo();

private:
    String m_path;
    std::unique_ptr<Database> m_reader;
};

/// While it lives, the next commit that `writer` makes, which holds the file's write lock, has its undo image written
/// to `image` and synced, before the frame that completes the commit reaches the log; nothing where the commit writes
/// no frame.
class KeptLogCommit {
public:
    KeptLogCommit(Database& writer, std::filesystem::path image);
    KeptLogCommit(const KeptLogCommit&) = delete;
    KeptLogCommit& operator=(const KeptLogCommit&) = delete;
    ~KeptLogCommit();

private:
    String m_log;
};

/// For the file system of our connections: sees a write of the write-ahead log `log`, whose file is `file`, before it
/// is made. SQLITE_OK, or why the undo image of the commit that it completes could not be kept, which fails the
/// commit.
int NoteLogWrite(const String& log, sqlite3_file* file, const void* bytes, int size, sqlite3_int64 offset);

/// Whether `image` is the undo image of a commit of a file that keeps a write-ahead log.
bool IsLoggedCommitImage(const std::filesystem::path& image);

/// Takes back the commit of `file` whose undo image `image` is, by cutting its log back to where the commit's frames
/// begin, where nobody has written the file since and no checkpoint has taken them in: the commit's frames are still
/// the log's last, and the file holds none of their pages. Where that is not so, what was written stands, and the text
/// that tells the user so is returned; nothing where the commit did not take place. Throws where another connection
/// has the file open, which a cut log would mislead: the change waits for a later open.
std::optional<String> TakeBackLoggedCommit(const std::filesystem::path& file, const std::filesystem::path& image);

}  // namespace kessaline::gpkg
