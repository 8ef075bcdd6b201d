#pragma once

#include "host/data/workspace.h"

namespace kessaline {

/// While it lives, the commits that this thread makes to the tables and composite datasets of one workspace join one
/// change, which takes effect at `Publish`, wholly, even if the process is killed then, or else not at all. Reading
/// shows what has been published. A workspace that cannot join commits (`CommitGroups`) has each take effect as it is
/// made, and `Joins` says so.
class JoinedCommits {
public:
    explicit JoinedCommits(Workspace* workspace);

    bool Joins() const { return m_group != nullptr; }
    void Publish();
    /// See `CommitGroup::Incoming`.
    std::optional<std::filesystem::path> Incoming(StringView name) const {
        return m_group ? m_group->Incoming(name) : std::nullopt;
    }

private:
    std::unique_ptr<CommitGroup> m_group;
};

}  // namespace kessaline
