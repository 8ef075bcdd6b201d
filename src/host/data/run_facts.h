#pragma once

#include <functional>
#include <memory>

#include "platform/string.h"

namespace kessaline {

/// The questions about a file whose answers a run keeps.
enum class FileQuestion {
    /// Whether one of GDAL's vector drivers reads it, which GDAL finds by opening it and asking each driver.
    ReadAsVectorByGdal,
};

/// What one run of a tool has learnt of the files that it names, from its validation to the end of its execution:
/// the same path is asked about for each parameter that names it, by each form of a value that it is tried as, and by
/// each folder above the datasets in it. An answer is kept with the identity of the file that it was given of (its
/// device, inode, size and times of change, read again at each question), so that a file that the run writes,
/// replaces or removes is asked about anew; and only for the run, since what other programs make of the file between
/// two runs cannot be known.
class RunFacts {
public:
    RunFacts();
    ~RunFacts();
    RunFacts(RunFacts&&) noexcept;
    RunFacts& operator=(RunFacts&&) noexcept;

    /// Makes the facts those that `AskOfFile` keeps on this thread while it lives. They nest: a tool that runs another
    /// holds the facts of the other while it runs.
    class Held {
    public:
        explicit Held(RunFacts& facts);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        RunFacts* m_outer;
    };

private:
    friend bool AskOfFile(const String& path, FileQuestion question, const std::function<bool()>& ask);
    struct Kept;
    std::unique_ptr<Kept> m_kept;
};

/// Whether `path` is a regular file (its links followed) of which `ask` says yes. Where facts are held on this thread
/// `ask` is called once for each file as long as it stays the same; else each time.
bool AskOfFile(const String& path, FileQuestion question, const std::function<bool()>& ask);

}  // namespace kessaline
