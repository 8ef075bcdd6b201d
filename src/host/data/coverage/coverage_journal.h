#pragma once

#include <filesystem>
#include <vector>

#include "host/data/files/file.h"

namespace kessaline::coverage {

/// The record that one writer of coverages keeps in their info folder, ".writing-<process>", locked while the writer
/// lives. It lists what the writer stages and, once the writer commits, the renames and removals that publish the
/// change. Whoever next writes or opens a coverage there completes what a killed writer had committed, and removes
/// what it had only staged.
class CoverageJournal {
public:
    /// One step of a publication. Each can be done again after it was done, so a publication can be completed.
    struct Step {
        enum class Kind {
            /// While `from` is there, `to` is put `aside`, unless that is done, and `from` takes its place.
            Swap,
            /// `from` takes the place of the file `to`, while it is there.
            Replace,
            Remove,
        } kind;
        std::filesystem::path from, to, aside;
    };

    explicit CoverageJournal(const std::filesystem::path& info);
    CoverageJournal(const CoverageJournal&) = delete;
    CoverageJournal& operator=(const CoverageJournal&) = delete;
    /// Removes what was staged, unless the change was committed; then, or once it is published, the record too.
    ~CoverageJournal();

    /// To be called before the file or folder is made.
    void Staged(const std::filesystem::path& path);
    /// Commits the change, and publishes it.
    void Publish(const std::vector<Step>& steps);

    /// Completes or removes the changes of the writers into `info` that are gone.
    static void Recover(const std::filesystem::path& info);

private:
    void Append(StringView lines);

    File m_file;
    uint64_t m_size = 0;
    std::vector<std::filesystem::path> m_staged;
    bool m_committed = false, m_published = false;
};

/// Writes a new file; a journal removes it should its writer not get as far as publishing it.
void WriteNewFile(const std::filesystem::path& path, StringView bytes);

}  // namespace kessaline::coverage
