#pragma once

#include <functional>
#include <map>
#include <memory>

#include "host/data/versioning/replica_rows.h"
#include "host/data/versioning/replica_store.h"
#include "host/data/versioning/versions.h"
#include "platform/error.h"

/// The two sides of a replica: which rows each holds, and how a run opens the side that a workspace holds.
namespace kessaline::replication {

/// Which rows of a side's dataset the replica holds: on the parent, those of its filter and area, unless it takes
/// them all.
QueryFilter FilterOf(const ReplicaInfo& info, const ReplicaDataset& dataset, const Table& table);

/// Which rows a parent's replica holds of its datasets with relations, as one workspace (its version, or a state of
/// it) shows them: the rows of their own, and those related to the rows held of their origins, and so on, until no
/// more come along.
class HeldRows {
public:
    HeldRows(Workspace& workspace, const ReplicaInfo& info);

    /// Whether it is the table of a class, which holds the rows that pair those held of its ends.
    static bool HoldsPairs(const ReplicaDataset& dataset) {
        return std::ranges::any_of(dataset.related, &ReplicaRelation::pairs);
    }

    static bool Needed(const ReplicaInfo& info) {
        return info.IsParent() &&
               std::ranges::any_of(info.datasets, [](const ReplicaDataset& each) { return !each.related.empty(); });
    }

    /// Null for a dataset without relations: its filter and the replica's area say which rows it holds.
    const IdSet* Of(size_t dataset) const { return m_held[dataset] ? &*m_held[dataset] : nullptr; }

private:
    std::vector<std::optional<IdSet>> m_held;
};

using RowVisitor = std::function<void(const String& globalId, ObjectId oid, String packed)>;

/// A replica's dataset in a workspace, its table opened and its fields matched, so that the opening can go ahead of
/// knowing which of its rows are wanted.
class DatasetRows {
public:
    DatasetRows(Workspace& workspace, const ReplicaInfo& info, const ReplicaDataset& dataset);
    DatasetRows(const DatasetRows&) = delete;
    DatasetRows& operator=(const DatasetRows&) = delete;

    /// Each row of the replica's, with its GlobalID and its values packed; only those of `only` and of the ids `ids`
    /// where they are given. `held` are those that the dataset holds where it has relations.
    void Visit(const RowVisitor& visit, const GlobalIds* only = nullptr, const std::optional<IdSet>& ids = std::nullopt,
               const IdSet* held = nullptr);

private:
    const ReplicaInfo& m_info;
    const ReplicaDataset& m_dataset;
    TablePtr m_table;
    RowIdentities m_identities;
    FieldMap m_fields;
};

/// `DatasetRows(workspace, info, dataset).Visit(visit, only, ids, held)`.
void VisitRows(Workspace& workspace, const ReplicaInfo& info, const ReplicaDataset& dataset, const RowVisitor& visit,
               const GlobalIds* only = nullptr, const std::optional<IdSet>& ids = std::nullopt,
               const IdSet* held = nullptr);

/// One side of a replica: its workspace (for a parent, in the replica's version), its store and its record.
struct Side {
    WorkspacePtr workspace;
    std::unique_ptr<ReplicaStore> store;
    ReplicaInfo info;
    /// A parent's merge base is what its history held, at a state of its version or at a moment of its archive
    /// noted for each generation that it sent, rather than rows that it keeps: for a replica that sends only from
    /// there, and a check-out.
    bool baseFromStates = false;

    TablePtr Table(const ReplicaDataset& dataset) const { return workspace->OpenTable(dataset.name); }

    QueryFilter Filter(const ReplicaDataset& dataset, const kessaline::Table& table) const {
        return FilterOf(info, dataset, table);
    }

    bool IsParentOf() const { return info.IsParent(); }

    /// The rows held of the datasets with relations, as the side's workspace shows them now.
    const HeldRows& Held() const {
        if (!held)
            held = std::make_shared<const HeldRows>(*workspace, info);
        return *held;
    }
    /// The same as the parent's history showed them at a state or a moment.
    /// Once found, they are only looked up, so that reads at two points may share them from threads of their own.
    const HeldRows& HeldAt(const HistoryPoint& point) const {
        if (const auto known = heldAt.find(point); known != heldAt.end())
            return *known->second;
        auto found = std::make_shared<const HeldRows>(HeldRows::Needed(info) ? *OpenAt(point) : *workspace, info);
        return *heldAt.emplace(point, std::move(found)).first->second;
    }

    void Visit(const ReplicaDataset& dataset, const RowVisitor& visit) const {
        VisitRows(*workspace, info, dataset, visit, nullptr, std::nullopt, Held().Of(IndexOf(dataset)));
    }

    size_t IndexOf(const ReplicaDataset& dataset) const {
        for (size_t i = 0; i < info.datasets.size(); ++i) {
            if (info.datasets[i].name == dataset.name)
                return i;
        }
        throw Error(Format("The replica {} has no dataset {}.", info.name, dataset.name), E_UNEXPECTED);
    }

    /// Has those of the fields `names` that the dataset's table holds and that do not travel yet travel too, as a
    /// field does once both sides hold it: one that the replica schema added, or that the partner sends. Returns
    /// whether any joined; the caller saves the record.
    bool JoinFields(size_t dataset, const StringArray& names);

    Versions& ParentVersions() const { return *workspace->Offers<Versions>(); }
    /// Where the parent's history is now: the state of the replica's version, or a moment of the archive that has
    /// settled.
    HistoryPoint Now() const {
        if (info.archiving)
            return {.moment = ParentVersions().SettledMoment()};
        return {.state = ParentVersions().CurrentVersion().stateId};
    }
    /// The database as its history held it there, read only.
    WorkspacePtr OpenAt(const HistoryPoint& point) const {
        return point.moment ? ParentVersions().OpenAtMoment(*point.moment) : ParentVersions().OpenAtState(point.state);
    }
    /// The ids of the rows of the dataset that may differ between two points of the history.
    std::vector<int64_t> RowsChangedBetween(const ReplicaDataset& dataset, const HistoryPoint& from,
                                            const HistoryPoint& to) const {
        if (from.moment && to.moment)
            return ParentVersions().RowsChangedBetweenMoments(dataset.name, *from.moment, *to.moment);
        return ParentVersions().RowsChangedBetween(dataset.name, from.state, to.state);
    }
    /// The state or moment whose rows the generation sent.
    HistoryPoint SentAt(int64_t generation) const {
        const std::optional<HistoryPoint> point = store->SentAt(info.guid, generation);
        if (!point)
            throw Error(Format("The replica {} has no record of what it sent in generation {}.", info.name, generation),
                        E_FAIL);
        return *point;
    }

    /// Of the rows of `only`, wherever they are: also those that have left the replica's filters, area or relations
    /// since the other side had them.
    SideRows Read(const ReplicaDataset& dataset, const GlobalIds& only) const {
        SideRows rows;
        rows.reserve(only.size());
        const ReplicaDataset anywhere{
            .name = dataset.name, .fields = dataset.fields, .allRows = true, .idKeys = dataset.idKeys};
        VisitRows(
            *workspace, info, anywhere,
            [&](const String& globalId, ObjectId oid, String packed) {
                rows[globalId] = {oid, std::move(packed)};
            },
            &only);
        return rows;
    }

    /// What `Held` and `HeldAt` found, once each.
    mutable std::shared_ptr<const HeldRows> held;
    mutable std::map<HistoryPoint, std::shared_ptr<const HeldRows>> heldAt;
};

std::unique_ptr<ReplicaStore> RequireStore(Workspace& workspace);

/// Refuses a side that is to receive changes, before anything is written on either side, when its user may not edit
/// one of its datasets.
void RequireEditable(const Side& side);

/// The replica's side that the workspace holds, found by name or by GlobalID; a refusal names it `shownAs` where given.
Side OpenSide(Workspace& workspace, StringView replica, StringView shownAs = {});

/// How a message names a side of its replica.
const char* SideName(int role);

bool MaySend(const ReplicaInfo& replica);

/// The rows of a parent's dataset, of the ids given, as its history held them at a state or a moment, by GlobalID.
std::unordered_map<String, String> RowsAtState(const Side& side, const ReplicaDataset& dataset,
                                               const HistoryPoint& point, const IdSet& ids);
/// A parent's dataset as its history held it at a state or a moment, opened and described, so that it can be opened
/// before it is known which of its rows are wanted.
class RowsAtPoint {
public:
    RowsAtPoint(const Side& side, const ReplicaDataset& dataset, const HistoryPoint& point);

    /// The rows of the ids given, as (GlobalID, packed row) in the order of the GlobalIDs.
    std::vector<std::pair<String, String>> Sorted(const IdSet& ids);

private:
    const IdSet* m_held;
    WorkspacePtr m_workspace;
    DatasetRows m_rows;
};

/// What a replica that another of its name replaces is called while the new one is being made: no replica or version
/// can be given such a name.
String SetAsideName(StringView name);

/// What a new replica's record is called in its parent from the parent's commit until its child holds it, which no
/// listing shows; and the name that such a record is made with, none for any other.
String UnmadeName(StringView name);
std::optional<String> MadeName(StringView name);

/// Completes each replica of the parent whose run was killed after the parent's commit, where its child holds it, and
/// takes it back, with a check-out's version, where the child does not; one whose run still lives, or whose child
/// cannot be read now, stays. Whether anything changed.
bool SettleUnmade(Workspace& parent);

}  // namespace kessaline::replication
