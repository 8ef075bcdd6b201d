#include "host/data/run_facts.h"

#include <array>
#include <optional>
#include <unordered_map>

#include <sys/stat.h>

namespace kessaline {
namespace {

/// What tells one file from another, and a file from itself once it has been written to or replaced.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    bool operator==(const FileIdentity& other) const {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
               same(changed, other.changed);
    }
};

std::optional<FileIdentity> IdentityOfRegularFile(const String& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

struct Answer {
    FileIdentity file;
    bool yes = false;
};

thread_local RunFacts* t_heldFacts = nullptr;

}  // namespace

struct RunFacts::Kept {
    std::array<std::unordered_map<String, Answer>, static_cast<size_t>(FileQuestion::ReadAsVectorByGdal) + 1> answers;
};

RunFacts::RunFacts() : m_kept(std::make_unique<Kept>()) {}
RunFacts::~RunFacts() = default;
RunFacts::RunFacts(RunFacts&&) noexcept = default;
RunFacts& RunFacts::operator=(RunFacts&&) noexcept = default;

RunFacts::Held::Held(RunFacts& facts) : m_outer(t_heldFacts) {
    t_heldFacts = &facts;
}

RunFacts::Held::~Held() {
    t_heldFacts = m_outer;
}

bool AskOfFile(const String& path, FileQuestion question, const std::function<bool()>& ask) {
    const std::optional<FileIdentity> file = IdentityOfRegularFile(path);
    if (!file)
        return false;
    if (!t_heldFacts)
        return ask();
    auto& answers = t_heldFacts->m_kept->answers[static_cast<size_t>(question)];
    if (const auto kept = answers.find(path); kept != answers.end() && kept->second.file == *file)
        return kept->second.yes;
    const bool yes = ask();
    // The file as it was when the answer began: one that changed while it was asked is asked about again.
    answers.insert_or_assign(path, Answer{*file, yes});
    return yes;
}

}  // namespace kessaline
