#include "engines/topology/topology.h"

namespace kessaline::topology {
namespace {

/// Follows an edit of a member: the places where its shapes were and are become dirty, and its stamp moves on with
/// the rows, so the next validation looks only there.
class MemberEditHook final : public WriteHook {
public:
    MemberEditHook(Table& member, Topology topology) : m_member(member), m_topology(std::move(topology)) {
        m_edit.member = member.Name();
    }

    void BeforeWrite(RowChange change, Row& row, std::vector<int>&) override {
        switch (change) {
            case RowChange::Insert: return;
            case RowChange::Update:
            case RowChange::Delete:
                if (const auto shape = Stored(row.oid)) {
                    m_edit.removed.Add(row.oid, *shape);
                    Touch(*shape);
                }
                return;
            case RowChange::DeleteAll:
                m_edit.touched.push_back(m_member.Extent());
                m_edit.cleared = true;
                m_edit.removed = {};
                m_edit.added = {};
                return;
        }
    }

    void AfterWrite(RowChange change, const Row& row) override {
        if (change == RowChange::Insert) {
            m_edit.added.Add(row.oid, row.shape);
            Touch(row.shape);
        } else if (change == RowChange::Update) {
            // The row as it is stored: an update of values alone leaves the shape that was there.
            if (const auto shape = Stored(row.oid)) {
                m_edit.added.Add(row.oid, *shape);
                Touch(*shape);
            }
        }
    }

    void Finish() override {
        if (!m_edit.touched.empty() || m_edit.cleared)
            m_topology.StageDirtyArea(m_edit, m_dirtyArea);
        for (AutoEditSession& edit : m_dirtyArea)
            edit.Finish();
    }

    void Committed() noexcept override {
        // Should either step fail, the stamp stays behind the rows, and validation finds the whole member changed.
        try {
            for (AutoEditSession& edit : m_dirtyArea)
                edit.Commit();
            m_topology.NoteEdit(m_edit);
        } catch (...) {
        }
    }

private:
    std::optional<Geometry> Stored(ObjectId oid) const {
        Row row;
        const CursorPtr rows = m_member.Search({.ids = IdSet(std::vector{oid}), .subFields = std::vector<int>{}});
        return rows->Next(row) ? std::optional(std::move(row.shape)) : std::nullopt;
    }

    void Touch(const Geometry& shape) {
        if (!shape.IsEmpty())
            m_edit.touched.push_back(shape.Envelope());
    }

    Table& m_member;
    Topology m_topology;
    MemberEdit m_edit;
    std::vector<AutoEditSession> m_dirtyArea;
};

std::vector<std::shared_ptr<WriteHook>> HooksOfMember(Table& table) {
    std::vector<std::shared_ptr<WriteHook>> hooks;
    if (OwnEdits::Active())
        return hooks;
    for (const String& path : CompositesWithMember(table, DatasetKind::Topology))
        hooks.push_back(std::make_shared<MemberEditHook>(table, Topology::Open(path)));
    return hooks;
}

[[maybe_unused]] const bool c_following = (AddWriteHookSource(HooksOfMember), true);

}  // namespace
}  // namespace kessaline::topology
