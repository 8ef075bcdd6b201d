#include "host/data/joined_commits.h"

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/files/file_stage.h"
#include "host/data/workspace_factory.h"
#include "platform/guid.h"

namespace kessaline {
namespace {

/// The kind of the records of prepared changes whose decision a workspace's commit keeps: "<kind> <token> <path>".
constexpr StringView c_committedKind = "joined-commit";

std::optional<bool> WasCommitted(StringView record) {
    const size_t blank = record.find(' ');
    if (blank == StringView::npos)
        return false;
    try {
        // A .gpkg or .gdb that is not there took no decision, as one that the killed run made and that went, holding
        // nothing, with the next look at its folder (`MadeStore`). A database is not its connection file.
        if (const DatasetLocation location = Locate(record.substr(blank + 1));
            !location.kind && location.factory &&
            (location.factory->format == DataFormat::Gpkg || location.factory->format == DataFormat::Gdb))
            return false;
        const WorkspacePtr workspace = OpenWorkspace(record.substr(blank + 1));
        CommitGroups* groups = workspace ? workspace->Offers<CommitGroups>() : nullptr;
        return groups ? groups->WasDecided(record.substr(0, blank)) : std::optional<bool>(false);
    } catch (const std::exception&) {
        return std::nullopt;  // Perhaps held by another program now.
    }
}

thread_local bool t_mayJoinOthers = false;
/// The stores of the outputs of the run that may join others, where they are known.
thread_local const StringArray* t_outputStores = nullptr;

[[maybe_unused]] const bool c_decidesJoinedCommits = [] {
    SetPreparedChangeDecider(c_committedKind, WasCommitted);
    return true;
}();

/// The folders of the prepared changes but `keeper`'s.
std::vector<std::filesystem::path> OtherPlaces(const std::filesystem::path& keeper,
                                               std::span<const std::filesystem::path> prepared) {
    std::vector<std::filesystem::path> places;
    const std::filesystem::path own = std::filesystem::absolute(keeper).lexically_normal();
    for (const std::filesystem::path& change : prepared) {
        // A prepared change waits in the work area of its folder.
        std::filesystem::path place = change.parent_path().parent_path();
        if (place != own && std::ranges::find(places, place) == places.end())
            places.push_back(std::move(place));
    }
    return places;
}

}  // namespace

MayJoinOthers::MayJoinOthers(bool mayJoin, StringArray outputStores)
    : m_before(std::exchange(t_mayJoinOthers, mayJoin)),
      m_stores(std::move(outputStores)),
      m_storesBefore(std::exchange(t_outputStores, m_stores.empty() ? nullptr : &m_stores)) {}

MayJoinOthers::~MayJoinOthers() {
    t_mayJoinOthers = m_before;
    t_outputStores = m_storesBefore;
}

bool MayJoinOthers::Active() {
    return t_mayJoinOthers;
}

bool MayJoinOthers::JoinsBeyond(const String& path) {
    if (!t_mayJoinOthers)
        return false;
    if (!t_outputStores)
        return true;
    std::error_code unknown;
    const std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path), unknown);
    return std::ranges::any_of(*t_outputStores, [&](const String& store) { return full != store; });
}

JoinedCommits::JoinedCommits(Workspace* workspace) {
    if (workspace)
        m_path = workspace->Path();
    if (CommitGroups* groups = workspace ? workspace->Offers<CommitGroups>() : nullptr)
        m_group = groups->BeginCommitGroup();
}

void JoinedCommits::Publish() {
    if (m_group)
        m_group->Publish();
}

void PublishTogether(std::span<JoinedCommits* const> changes) {
    std::vector<JoinedCommits*> joining;
    std::ranges::copy_if(changes, std::back_inserter(joining), [](JoinedCommits* change) { return change->Joins(); });
    if (joining.size() < 2) {
        for (JoinedCommits* change : joining)
            change->Publish();
        return;
    }
    auto decider = std::ranges::find_if(joining, [](JoinedCommits* change) {
        const auto* deciding = dynamic_cast<const DecidingCommitGroup*>(change->m_group.get());
        return deciding && deciding->OnlyDecides();
    });
    if (decider == joining.end())
        decider = std::ranges::find_if(joining, [](JoinedCommits* change) { return !change->m_group->CanPrepare(); });
    // Without a commit to decide, the decision is kept beside the first change.
    JoinedCommits* const keeper = decider == joining.end() ? joining.front() : *decider;
    const String token = Guid::Create().Text();
    const std::filesystem::path folder = keeper->m_path;
    // Found from any working folder.
    const String record = decider == joining.end()
                              ? JoinedDecisionRecord(folder, token)
                              : Format("{} {} {}", c_committedKind, token,
                                       std::filesystem::absolute(keeper->m_path).lexically_normal().string());

    if (auto* deciding =
            decider == joining.end() ? nullptr : dynamic_cast<DecidingCommitGroup*>(keeper->m_group.get())) {
        std::vector<std::filesystem::path> others;
        for (const JoinedCommits* change : joining) {
            if (change != keeper)
                others.push_back(std::filesystem::absolute(change->m_path).lexically_normal());
        }
        deciding->ExpectPrepared(token, others);
    }
    std::vector<CommitGroup*> prepared, after;
    for (JoinedCommits* change : joining) {
        CommitGroup& group = *change->m_group;
        if (change == keeper && decider != joining.end())
            continue;
        // One that cannot wait prepared as such may still keep its change apart for the decision, as the new tables
        // of a .gpkg do.
        if (group.Prepare(record))
            prepared.push_back(&group);
        else if (!group.CanPrepare())
            after.push_back(&group);
    }
    std::vector<std::filesystem::path> waiting;
    std::ranges::transform(prepared, std::back_inserter(waiting), [](const CommitGroup* group) {
        return std::filesystem::absolute(group->PreparedPath()).lexically_normal();
    });
    if (decider != joining.end()) {
        // Where nothing waits for it, no decision need be kept.
        auto* deciding = dynamic_cast<DecidingCommitGroup*>(keeper->m_group.get());
        if (prepared.empty() || !deciding)
            keeper->m_group->Publish();
        else
            deciding->PublishDecidingFor(token, waiting);
    } else {
        RecordJoinedDecision(folder, token, waiting);
        // The decision taken, each place that waits for it keeps it too, so that whichever is opened first after a
        // kill, one already in place among them, puts the others in place.
        for (const std::filesystem::path& place : OtherPlaces(folder, waiting))
            RecordJoinedDecision(place, token, waiting);
    }
    for (size_t i = 0; i < prepared.size(); ++i) {
        try {
            prepared[i]->CommitPrepared();
        } catch (...) {
            // The decision stands: what is not yet in place is put there when its workspace is next opened.
            for (size_t j = i; j < prepared.size(); ++j)
                prepared[j]->LeaveToDecider();
            throw;
        }
    }
    // A decision that a commit kept is forgotten by the store's next transaction that writes, which takes no commit
    // of its own for it.
    try {
        if (decider == joining.end()) {
            for (const std::filesystem::path& place : OtherPlaces(folder, waiting))
                ForgetJoinedDecision(place, token);
            ForgetJoinedDecision(folder, token);
        }
    } catch (const std::exception&) {
        // A decision that is no longer needed does no harm, and one kept in files goes when the folder is next tidied.
    }
    for (CommitGroup* group : after)
        group->Publish();
}

}  // namespace kessaline
