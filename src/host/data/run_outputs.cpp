#include "host/data/run_outputs.h"

#include <map>
#include <mutex>

#include "host/data/catalog.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/run_folders.h"
#include "platform/carried_state.h"

namespace kessaline {
namespace fs = std::filesystem;
namespace {

thread_local RunOutputs* t_current = nullptr;
thread_local bool t_asStep = false;
thread_local bool t_aside = false;
thread_local RunPublishing* t_publishing = nullptr;

/// The work that a run hands to other threads puts its outputs in place as the run does, wherever it is done, and what
/// a step aside hands on is none of its outputs there either (`NotRunOutputs`). The run outlives the work that it
/// hands on, which is done before it goes on.
class PublishingCarrier final : public ThreadCarrier {
public:
    std::shared_ptr<void> Lend() const override { return Current(); }
    std::shared_ptr<void> Put(std::shared_ptr<void> lent) const override {
        std::shared_ptr<void> before = Current();
        // The run's publishing alone is lent as it is; a step aside, which is rare, as a state of its own.
        if (lent.use_count() == 0) {
            t_publishing = static_cast<RunPublishing*>(lent.get());
            t_aside = false;
        } else {
            t_publishing = static_cast<const Aside*>(lent.get())->publishing;
            t_aside = true;
        }
        return before;
    }

private:
    struct Aside {
        RunPublishing* publishing;
    };
    static std::shared_ptr<void> Current() {
        if (t_aside)
            return std::make_shared<Aside>(Aside{t_publishing});
        return {std::shared_ptr<void>(), t_publishing};
    }
};

[[maybe_unused]] const bool c_carried = CarryToOtherThreads<PublishingCarrier>();

}  // namespace

RunOutputs::RunOutputs() : m_before(t_current), m_ofCaller(t_asStep && t_current) {
    t_current = this;
    // Its own steps say so themselves.
    t_asStep = false;
}

RunOutputs::~RunOutputs() {
    t_current = m_before;
    if (m_kept)
        return;
    for (auto output = m_published.rbegin(); output != m_published.rend(); ++output) {
        try {
            output->takeBack();
        } catch (const std::exception&) {
            // What stays is the other outputs' loss of wholeness, not a reason to hide the failure under way.
        }
        output->holds.reset();
    }
}

void RunOutputs::Keep() {
    m_kept = true;
    if (m_ofCaller)
        std::ranges::move(m_published, std::back_inserter(m_before->m_published));
    m_published.clear();
}

void RunOutputs::Note(Output output) {
    if (t_current && !t_aside)
        t_current->m_published.push_back(std::move(output));
}

void RunOutputs::Published(String path, std::shared_ptr<const void> holds) {
    Note({.takeBack = [path] { DeleteDataset(path); }, .holds = std::move(holds)});
}

void RunOutputs::Added(std::function<void()> takeBack) {
    Note({.takeBack = std::move(takeBack)});
}

void RunOutputs::PublishedFile(const fs::path& path) {
    const FileStamp published = FileStamp::Of(path);
    Note({.takeBack = [path, published] {
        // Under the lock under which files are published there, so that one that replaces it meanwhile stays.
        const FolderLock lock(path.parent_path());
        const FileStamp now = FileStamp::Of(path);
        if (now.device != published.device || now.inode != published.inode)
            return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }});
}

RunPublishing::RunPublishing(Hold hold, Waits waits, WhenDone whenDone, Incoming incoming, BeforeEdit beforeEditing)
    : m_hold(std::move(hold)),
      m_waits(std::move(waits)),
      m_whenDone(std::move(whenDone)),
      m_incoming(std::move(incoming)),
      m_beforeEditing(std::move(beforeEditing)),
      m_before(std::exchange(t_publishing, this)) {}

RunPublishing::~RunPublishing() {
    t_publishing = m_before;
}

bool RunPublishing::Publish(StringView path, const std::function<void()>& publish) {
    // What a step aside publishes, such as a dataset moved to another name, is no output of the run.
    if (!t_publishing || t_aside) {
        publish();
        return false;
    }
    return t_publishing->m_hold(path, publish);
}

bool RunPublishing::WaitsForRun(StringView path) {
    return t_publishing && !t_aside && t_publishing->m_waits(path);
}

void RunPublishing::PublishWhenDone(StringView path, std::function<void()> publish) {
    if (!WaitsForRun(path))
        return publish();
    t_publishing->m_whenDone(path, std::move(publish));
}

std::optional<fs::path> RunPublishing::IncomingOfRun(StringView path, StringView name) {
    if (!t_publishing || t_aside)
        return std::nullopt;
    return t_publishing->m_incoming(path, name);
}

const void* RunPublishing::Current() {
    return t_aside ? nullptr : t_publishing;
}

void RunPublishing::BeforeEditing(const Table& table) {
    // An edit in a step aside, which publishes none of the run's outputs, is still a part of the run's change.
    if (t_publishing && t_publishing->m_beforeEditing)
        t_publishing->m_beforeEditing(table);
}

namespace {

std::mutex g_folderMakersGuard;
std::map<const RunPublishing*, FolderMaker>& FolderMakers() {
    static std::map<const RunPublishing*, FolderMaker> makers;
    return makers;
}

}  // namespace

void SetFolderMaker(const RunPublishing& publishing, FolderMaker make) {
    const std::scoped_lock lock(g_folderMakersGuard);
    if (make)
        FolderMakers()[&publishing] = std::move(make);
    else
        FolderMakers().erase(&publishing);
}

fs::path FolderOfRun(const fs::path& folder) {
    FolderMaker make;
    if (t_publishing && !t_aside) {
        const std::scoped_lock lock(g_folderMakersGuard);
        if (const auto found = FolderMakers().find(t_publishing); found != FolderMakers().end())
            make = found->second;
    }
    if (make)
        return make(folder);
    std::error_code failure;
    if (!fs::create_directories(folder, failure) && !fs::is_directory(folder))
        throw FileError("create", folder);
    return folder;
}

NotRunOutputs::NotRunOutputs() : m_before(std::exchange(t_aside, true)) {}

NotRunOutputs::~NotRunOutputs() {
    t_aside = m_before;
}

RunAsStep::RunAsStep() : m_before(std::exchange(t_asStep, true)) {}

RunAsStep::~RunAsStep() {
    t_asStep = m_before;
}

}  // namespace kessaline
