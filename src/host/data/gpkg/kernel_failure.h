#pragma once

#include <cerrno>
#include <new>

#include <sqlite3.h>

namespace kessaline::gpkg {

/// What the kernel said of the last call of our file systems that failed on this thread. SQLite keeps no such word of
/// a failure in a commit, and asks for it elsewhere only once errno tells of the calls of its rollback, so each method
/// keeps the errno of its own failing call, and a connection that fails names it. A connection whose file failed
/// goes on failing with that cause, so it is kept until another failure of a file takes its place.
class KernelFailure {
public:
    /// `status` as it is, keeping errno with it when it is a failure of the file; errno must be that of the call that
    /// gave it. A read cut short at the end of the file or the removal of a file that is not there, which SQLite takes
    /// in its stride, and answers that are no failure of the file, such as a lock held elsewhere, leave what was kept.
    static int Kept(int status) {
        const int error = errno;
        if (IsFailureOfTheFile(status))
            t_error = error;
        return status;
    }
    /// For a failure whose cause is known otherwise.
    static int Kept(int status, int error) {
        t_error = error;
        return status;
    }

    /// The errno kept with the last failure; 0 when it had none.
    static int Last() { return t_error; }
    /// As a file system's `xGetLastError`.
    static int Last(sqlite3_vfs*, int, char*) { return t_error; }

private:
    static bool IsFailureOfTheFile(int status) {
        const int primary = status & 0xff;
        return status != SQLITE_IOERR_SHORT_READ && status != SQLITE_IOERR_DELETE_NOENT &&
               (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN);
    }

    static inline thread_local int t_error = 0;
};

/// A method of a file system, called by SQLite, whose failures to obtain memory or anything else it needs are told as
/// SQLite's statuses: nothing may be thrown through SQLite's frames, which would leave its pager halfway through a
/// change, its locks held, and the rollback that follows to work on what the throw left.
template <auto method>
struct Guarded;

template <class... Arguments, int (*method)(Arguments...)>
struct Guarded<method> {
    static int Call(Arguments... arguments) noexcept {
        try {
            return method(arguments...);
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        } catch (...) {
            return KernelFailure::Kept(SQLITE_IOERR, ENOMEM);
        }
    }
};

}  // namespace kessaline::gpkg
