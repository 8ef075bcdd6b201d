#include <map>

#include "engines/network/network.h"

namespace kessaline::network {
namespace {

class MemberEditHook;

/// The hooks of this thread whose edits have finished and not yet committed, by network. Where there are several,
/// each edit rejoins its features as it commits, after the others that committed before it.
thread_local std::map<String, std::vector<MemberEditHook*>, LessNoCase> t_finished;

/// Follows an edit of a member: the features that came, went or moved, and those that meet them, are joined anew,
/// and the new joins take effect with the edit, or the edit fails.
class MemberEditHook final : public WriteHook {
public:
    MemberEditHook(Table& member, GeometricNetwork network) : m_member(member), m_network(std::move(network)) {}
    ~MemberEditHook() override { Leave(); }

    void BeforeWrite(RowChange change, Row& row, std::vector<int>&) override {
        if (change == RowChange::Update)
            m_before = Stored(row.oid);
    }

    void AfterWrite(RowChange change, const Row& row) override {
        // An update of values alone leaves the joins as they are.
        if (change == RowChange::DeleteAll)
            m_all = true;
        else if (change != RowChange::Update || Stored(row.oid) != m_before)
            m_changed.push_back(row.oid);
    }

    void Finish() override {
        if (!m_all && m_changed.empty())
            return;
        std::ranges::sort(m_changed);
        m_changed.erase(std::ranges::unique(m_changed).begin(), m_changed.end());
        // The network's tables are staged for one rejoin at a time: once another edit waits, each rejoins as it
        // commits, on what the others have left.
        std::vector<MemberEditHook*>& finished = t_finished[m_network.Path()];
        finished.push_back(this);
        if (finished.size() == 1)
            return Stage();
        for (MemberEditHook* hook : finished) {
            hook->m_build.reset();
            hook->m_stagesOnCommit = true;
        }
    }

    void Commit() override {
        if (m_stagesOnCommit)
            Stage();
        if (m_build)
            m_build->Commit();
    }

    void Committed() noexcept override {
        m_build.reset();
        Leave();
    }

private:
    void Stage() {
        m_build.emplace(m_all ? m_network.StageFollowingEdit() : m_network.StageRejoin(m_member.Name(), m_changed));
    }

    void Leave() {
        const auto found = t_finished.find(m_network.Path());
        if (found == t_finished.end())
            return;
        std::erase(found->second, this);
        if (found->second.empty())
            t_finished.erase(found);
    }

    Geometry Stored(ObjectId oid) const {
        Row row;
        const CursorPtr rows = m_member.Search({.ids = IdSet(std::vector{oid}), .subFields = std::vector<int>{}});
        return rows->Next(row) ? std::move(row.shape) : Geometry();
    }

    Table& m_member;
    GeometricNetwork m_network;
    Geometry m_before;
    std::vector<ObjectId> m_changed;
    bool m_all = false, m_stagesOnCommit = false;
    std::optional<GeometricNetwork::StagedBuild> m_build;
};

std::vector<std::shared_ptr<WriteHook>> HooksOfMember(Table& table) {
    std::vector<std::shared_ptr<WriteHook>> hooks;
    if (OwnEdits::Active())
        return hooks;
    for (const String& path : CompositesWithMember(table, DatasetKind::GeometricNetwork)) {
        GeometricNetwork network = GeometricNetwork::Open(path);
        // The junctions that the network made itself are its own to place.
        if (!EqualsNoCase(network.JunctionClassName(), table.Name()))
            hooks.push_back(std::make_shared<MemberEditHook>(table, std::move(network)));
    }
    return hooks;
}

[[maybe_unused]] const bool c_following = (AddWriteHookSource(HooksOfMember), true);

}  // namespace
}  // namespace kessaline::network
