#pragma once

#include <string>

namespace kessaline::gpkg {

/// The name of the file system by which connections open their files: the usual one, except that the writes of a
/// rollback journal that follow one another are gathered and written as one. SQLite writes each page that it saves
/// there in three parts, so a change of many pages would otherwise cost three calls of the kernel for each. What is
/// gathered goes to the journal on a thread of its own while SQLite goes on. It is written, and what is under way
/// waited for, before the journal is synced, read, truncated, locked, unlocked, asked its size or closed, and before
/// the database that it saves is written while the journal has not been synced in its transaction, so that neither
/// another process nor a run that ends abruptly sees less of it than SQLite has written before it goes on; once it has
/// been synced, SQLite writes a page of the database only after the journal that saves the page is synced again. What
/// reaches a journal is sent on to the disk a few MiB at a time, so that the syncs that come before the database is
/// written wait for little. The temporary files of a connection,
/// such as the copy that VACUUM makes, are gathered too, and what they hold back when they are closed and go is not
/// written at all.
const char* GatheringFileSystem();

/// What `sqlite3_file_control` of a database of that file system does with this operation and an `sqlite3_int64` of
/// bytes: has the disk keep room for the file to grow to that size, without changing the file, where its system can.
/// SQLITE_FULL says that the disk has no room for it.
constexpr int c_keepRoom = 0x4b455301;

/// While it lives, the rollback journal `journal` (by the name that SQLite gives it, `sqlite3_filename_journal`) is not
/// removed when its transaction ends but renamed `kept`, with the pages that it saves, synced, in the folders of both:
/// the undo image of a commit, which playing it back as the file's journal undoes as long as nobody has written the
/// file since. The connection that commits holds the file's write lock, so no other journal of that name ends
/// meanwhile.
class KeptJournal {
public:
    KeptJournal(std::string journal, std::string kept);
    KeptJournal(const KeptJournal&) = delete;
    KeptJournal& operator=(const KeptJournal&) = delete;
    ~KeptJournal();

private:
    std::string m_journal;
};

}  // namespace kessaline::gpkg
