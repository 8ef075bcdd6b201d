#include "host/data/joined_commits.h"

namespace kessaline {

JoinedCommits::JoinedCommits(Workspace* workspace) {
    if (CommitGroups* groups = workspace ? workspace->Offers<CommitGroups>() : nullptr)
        m_group = groups->BeginCommitGroup();
}

void JoinedCommits::Publish() {
    if (m_group)
        m_group->Publish();
}

}  // namespace kessaline
