/*
 * Makes a change of several files and folders survive the death of its writer, by way of a record
 * file that the writer keeps locked. `Staged` notes what is about to be made; `Publish` then
 * appends the steps with an end line in one write and carries them out. `Recover` takes a record
 * whose lock is free: with the end line it carries out the steps again, without it the staged
 * paths are deleted. This works because `Apply` can repeat a step that was already done.
 */
#include "host/data/coverage/coverage_journal.h"

#include <cstring>

#include <unistd.h>

#include "host/data/messages.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline::coverage {
namespace fs = std::filesystem;
namespace {

constexpr StringView c_prefix = ".writing-", c_end = "end";

/// A path as the record holds it, a field of a line.
fs::path Absolute(const fs::path& path) {
    // A tab parts the fields of a line and a line break ends it, so a path with either would be
    // read back as something else.
    if (path.native().find_first_of("\t\n") != String::npos)
        throw Error(msg::CannotCreateOutput(path.string()).With("Its path holds a tab or a line break."));
    // An empty path, such as the `aside` of a step that needs none, stays empty rather than being
    // resolved against the current directory.
    return path.empty() ? path : fs::absolute(path);
}

void Apply(const CoverageJournal::Step& step) {
    using enum CoverageJournal::Step::Kind;
    std::error_code missing;
    switch (step.kind) {
        case Swap:
            // With `from` gone, the second rename was done and nothing is left to do. After a kill
            // between the two renames, `to` is missing and `aside` is there, so a repeat skips the
            // first rename and does the second.
            if (!fs::exists(step.from, missing))
                return;
            if (fs::exists(step.to, missing) && !fs::exists(step.aside, missing))
                fs::rename(step.to, step.aside);
            fs::rename(step.from, step.to);
            return;
        case Replace:
            if (fs::exists(step.from, missing))
                fs::rename(step.from, step.to);
            return;
        case Remove: fs::remove_all(step.from); return;
    }
}

String LineOf(const CoverageJournal::Step& step) {
    using enum CoverageJournal::Step::Kind;
    const char* kind = step.kind == Swap ? "swap" : step.kind == Replace ? "replace" : "remove";
    return Format("{}\t{}\t{}\t{}\n", kind, step.from.string(), step.to.string(), step.aside.string());
}

/// Of a record of a writer that is gone: the steps that it committed, or none, and what it staged.
void RecoverRecord(const fs::path& record) {
    std::vector<CoverageJournal::Step> steps;
    std::vector<fs::path> staged;
    bool committed = false;
    for (const StringView line : Split(ReadFile(record), '\n')) {
        const StringArray fields = Split(line, '\t');
        if (fields.size() == 2 && fields[0] == "staged")
            staged.emplace_back(fields[1].c_str());
        else if (fields.size() == 4 && fields[0] == "swap")
            steps.push_back(
                {CoverageJournal::Step::Kind::Swap, fields[1].c_str(), fields[2].c_str(), fields[3].c_str()});
        else if (fields.size() >= 3 && fields[0] == "replace")
            steps.push_back({CoverageJournal::Step::Kind::Replace, fields[1].c_str(), fields[2].c_str()});
        else if (fields.size() >= 2 && fields[0] == "remove")
            steps.push_back({CoverageJournal::Step::Kind::Remove, fields[1].c_str()});
        else if (line == c_end)
            committed = true;
    }
    if (committed) {
        for (const CoverageJournal::Step& step : steps)
            Apply(step);
    } else {
        std::error_code ignored;
        for (const fs::path& path : staged)
            fs::remove_all(path, ignored);
    }
    // Removed last: when a step throws, the record stays and the next recovery starts again from
    // its first step.
    fs::remove(record);
}

}  // namespace

void WriteNewFile(const fs::path& path, StringView bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0)
        throw Error(msg::CannotCreateOutput(path.string()).With(std::strerror(errno)));
}

CoverageJournal::CoverageJournal(const fs::path& info)
    : m_file(info / Format("{}{}", c_prefix, getpid()), File::Mode::Create) {
    // The lock comes before the truncation, so the record of a run that still holds it is not
    // emptied.
    if (!m_file.TryLock())
        throw Error(msg::CannotCreateOutput(m_file.Path().string()).With("Another run is writing there."));
    m_file.Resize(0);
}

CoverageJournal::~CoverageJournal() {
    std::error_code ignored;
    if (!m_committed) {
        for (const fs::path& path : m_staged)
            fs::remove_all(path, ignored);
    }
    // A change that was committed but whose steps threw midway keeps its record, for `Recover` to
    // complete.
    if (!m_committed || m_published)
        fs::remove(m_file.Path(), ignored);
}

void CoverageJournal::Append(StringView lines) {
    m_file.WriteAt(m_size, lines);
    m_size += lines.size();
}

void CoverageJournal::Staged(const fs::path& path) {
    Append(Format("staged\t{}\n", Absolute(path).string()));
    m_staged.push_back(path);
}

void CoverageJournal::Publish(const std::vector<Step>& steps) {
    // The steps and their end are written at once: a record without its end commits nothing.
    String lines;
    for (const Step& step : steps)
        lines += LineOf({step.kind, Absolute(step.from), Absolute(step.to), Absolute(step.aside)});
    Append(lines + String(c_end) + '\n');
    // Set before the first step: from here on the destructor must leave the staged paths alone,
    // since the steps still move them into place.
    m_committed = true;
    for (const Step& step : steps)
        Apply(step);
    m_published = true;
}

void CoverageJournal::Recover(const fs::path& info) {
    std::error_code missing;
    if (!fs::is_directory(info, missing))
        return;
    for (const fs::directory_entry& entry : fs::directory_iterator(info, missing)) {
        if (!entry.path().filename().string().starts_with(c_prefix))
            continue;
        try {
            File record(entry.path(), File::Mode::Read);
            // A lock that can be taken shows that the writer is gone; a living writer's record is
            // passed over.
            if (record.TryLock())
                RecoverRecord(entry.path());
        } catch (const std::exception&) {
            // Left to a later attempt.
        }
    }
}

}  // namespace kessaline::coverage
