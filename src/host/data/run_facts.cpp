#include "host/data/run_facts.h"

#include <ctime>
#include <map>
#include <optional>
#include <variant>

#include <sys/stat.h>

namespace kessaline {
namespace {

/// What tells one file or folder from another, and from itself once it has been written to or replaced.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    bool operator==(const Identity& other) const {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
               same(changed, other.changed);
    }
};

std::optional<Identity> IdentityOf(const String& path, mode_t type) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || (status.st_mode & S_IFMT) != type)
        return std::nullopt;
    return Identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

/// Whether a change that follows one made at `changed` would show in the times of change: the kernel stamps them
/// from a clock that moves a tick at a time, so two changes in one tick may have the same times. One made before the
/// tick in which it is looked at shows.
bool LaterChangesShow(const timespec& changed) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return changed.tv_sec < now.tv_sec || (changed.tv_sec == now.tv_sec && changed.tv_nsec < now.tv_nsec);
}

using Answer = std::variant<bool, StringArray>;

struct KeptAnswer {
    Identity of;
    Answer answer;
};

thread_local RunFacts* t_heldFacts = nullptr;

}  // namespace

struct RunFacts::Kept {
    std::map<std::pair<PathQuestion, String>, KeptAnswer> answers;
};

RunFacts::Kept* HeldFacts() {
    return t_heldFacts ? t_heldFacts->m_kept.get() : nullptr;
}

namespace {

template <class T>
T Asked(const String& path, PathQuestion question, const Identity& of, const std::function<T()>& ask) {
    RunFacts::Kept* const facts = HeldFacts();
    if (!facts)
        return ask();
    const auto key = std::pair(question, path);
    if (const auto kept = facts->answers.find(key); kept != facts->answers.end() && kept->second.of == of)
        return std::get<T>(kept->second.answer);
    // The times are looked at before the answer is sought, so that a change made while it is sought shows too.
    const bool keep = LaterChangesShow(of.changed);
    T answer = ask();
    if (keep)
        facts->answers.insert_or_assign(key, KeptAnswer{of, answer});
    else
        facts->answers.erase(key);
    return answer;
}

}  // namespace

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

bool AskOfFile(const String& path, PathQuestion question, const std::function<bool()>& ask) {
    const std::optional<Identity> file = IdentityOf(path, S_IFREG);
    return file && Asked(path, question, *file, ask);
}

StringArray AskOfFolder(const String& path, PathQuestion question, const std::function<StringArray()>& ask) {
    const std::optional<Identity> folder = IdentityOf(path, S_IFDIR);
    return folder ? Asked(path, question, *folder, ask) : ask();
}

}  // namespace kessaline
