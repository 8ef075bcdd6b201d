#pragma once

#include <span>

#include "host/data/workspace.h"

namespace kessaline {

/// While it lives, the commits that this thread makes to the tables and composite datasets of one workspace join one
/// change, which takes effect at `Publish`, wholly, even if the process is killed then, or else not at all. Reading
/// shows the change under way to the thread that makes it, except the rows of a .gdb's tables, which are read as
/// published. A workspace that cannot join commits (`CommitGroups`) has each take effect as it is
/// made, and `Joins` says so.
class JoinedCommits {
public:
    explicit JoinedCommits(Workspace* workspace);
    /// Of a change that is begun elsewhere, of the store at `path`, such as a folder's that several threads join.
    JoinedCommits(String path, std::unique_ptr<CommitGroup> group)
        : m_path(std::move(path)), m_group(std::move(group)) {}

    bool Joins() const { return m_group != nullptr; }
    /// Whether the commits that joined are taken back where it ends unpublished, as they are unless they joined a
    /// change begun before, which goes on (`CommitGroup::WithinAnother`).
    bool TakesBackUnpublished() const { return m_group && !m_group->WithinAnother(); }
    void Publish();
    /// See `CommitGroup::Incoming`.
    std::optional<std::filesystem::path> Incoming(StringView name) const {
        return m_group ? m_group->Incoming(name) : std::nullopt;
    }

private:
    friend void PublishTogether(std::span<JoinedCommits* const> changes);

    String m_path;
    std::unique_ptr<CommitGroup> m_group;
};

/// The commit group of a workspace that keeps the decision of joined changes in its own commit, such as a database's,
/// together with the paths by which the prepared changes wait for it (`CommitGroup::PreparedPath`): the next that opens
/// the workspace after a kill completes those changes, before it shows the commit.
class DecidingCommitGroup : public CommitGroup {
public:
    /// Whether the change can neither wait prepared nor be kept apart for a decision made elsewhere (`Prepare`), as a
    /// database's transaction cannot, so that it is the one to decide where it joins others.
    virtual bool OnlyDecides() const { return false; }
    /// Publishes, recording in the same step that the decision `token` is taken, with the paths by which the prepared
    /// changes wait for it, each absolute.
    virtual void PublishDecidingFor(StringView token, std::span<const std::filesystem::path> waiting) = 0;
    /// Before any of the others prepares, records that the changes of `stores` (each absolute) may come to wait for
    /// the decision `token`, where they hold what others wait for until they are settled, so that where the run ends
    /// without taking the decision, as a killed run does, the next open of this workspace takes them back too, and not
    /// only the next open of theirs. Nothing by default.
    virtual void ExpectPrepared(StringView /*token*/, std::span<const std::filesystem::path> /*stores*/) {}
};

/// While one lives on a thread, the changes of stores that begin there may come to join those of other workspaces
/// (`PublishTogether`), as the edits of a run with outputs and its commit groups where its outputs lie in several
/// stores do: a store that can keep such a change apart for that records it from its start.
class MayJoinOthers {
public:
    /// `outputStores`, where they are known, are the full paths of the stores of the run's outputs.
    explicit MayJoinOthers(bool mayJoin, StringArray outputStores = {});
    ~MayJoinOthers();
    MayJoinOthers(const MayJoinOthers&) = delete;
    MayJoinOthers& operator=(const MayJoinOthers&) = delete;

    static bool Active();
    /// Whether the changes of the store at `path` may come to join those of another store: where the stores of the
    /// run's outputs are known, whether one of them is another.
    static bool JoinsBeyond(const String& path);

private:
    const bool m_before;
    StringArray m_stores;
    const StringArray* const m_storesBefore;
};

/// Publishes the changes of several workspaces as one, wholly or not at all, even if the process is killed meanwhile:
/// each that can is prepared, with everything written and nothing visible; then one decision is recorded, by the commit
/// of a change that cannot be prepared, such as a database's, or else in a file beside the first; then each prepared
/// change takes effect. Where the process is killed before they all have, the next that opens one of their workspaces
/// completes its change where it finds the decision, or takes it back where it does not. Of several changes that
/// cannot be prepared, the first that cannot be kept apart either decides, or else the first; each of the others that
/// can keep its change apart instead
/// (`CommitGroup::Prepare`), such as a .gpkg's new tables, waits for that decision too, and the rest take effect after
/// it.
void PublishTogether(std::span<JoinedCommits* const> changes);

}  // namespace kessaline
