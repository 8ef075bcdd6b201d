#pragma once

#include <functional>
#include <memory>

#include "platform/string.h"

namespace kessaline {

/// The questions about a file or a folder whose answers a run keeps.
enum class PathQuestion {
    /// Of a file: whether one of GDAL's vector drivers reads it, which GDAL finds by opening it and asking each driver.
    ReadAsVectorByGdal,
    /// Of a folder: the paths of the datasets and other entries in it, which a look for a dataset that is missing
    /// lists to suggest names, once for each form of a value that it is tried as.
    FolderContents,
};

/// What one run of a tool has learnt of the files and folders that it names, from its validation to the end of its
/// execution: the same path is asked about for each parameter that names it, by each form of a value that it is tried
/// as, and by each folder above the datasets in it. An answer is kept with the identity of what it was given of (its
/// device, inode, size and times of change, read again at each question), so that a file or folder that the run
/// writes, replaces or removes is asked about anew; one changed within the tick of the clock that stamps changes,
/// whose later changes in that tick its times would not show, is not kept. It is kept only for the run, since what
/// other programs make of the file between two runs cannot be known.
class RunFacts {
public:
    RunFacts();
    ~RunFacts();
    RunFacts(RunFacts&&) noexcept;
    RunFacts& operator=(RunFacts&&) noexcept;

    /// Makes the facts those that `AskOfFile` and `AskOfFolder` keep on this thread while it lives. They nest: a tool
    /// that runs another holds the facts of the other while it runs.
    class Held {
    public:
        explicit Held(RunFacts& facts);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        RunFacts* m_outer;
    };

    struct Kept;

private:
    friend Kept* HeldFacts();
    std::unique_ptr<Kept> m_kept;
};

/// Whether `path` is a regular file (its links followed) of which `ask` says yes. Where facts are held on this thread
/// `ask` is called once for each file as long as it stays the same; else each time.
bool AskOfFile(const String& path, PathQuestion question, const std::function<bool()>& ask);
/// What `ask` gives of the folder at `path`, kept alike; where no folder is there, `ask` is called each time.
StringArray AskOfFolder(const String& path, PathQuestion question, const std::function<StringArray()>& ask);

}  // namespace kessaline
