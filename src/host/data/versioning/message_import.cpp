#include "host/data/versioning/message_import.h"

#include <map>
#include <mutex>

#include "host/data/dataset_kinds.h"
#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/joined_commits.h"
#include "host/data/versioning/messages.h"
#include "host/data/versioning/replica_datasets.h"
#include "host/geometry/wkb.h"
#include "platform/error.h"
#include "platform/messages.h"
#include "platform/parallel.h"

namespace kessaline::replication {
namespace {

/// Refuses a message that this side did not get from its partner: its own, one of another pair of sides, or one
/// that names no sides.
void RequireFromPartner(const ReplicaMessage& message, const ReplicaInfo& info, StringView workspace) {
    const String own = SideName(info.role), partner = SideName(1 - info.role);
    if (message.sender == partner && message.target == own)
        return;
    const String says = message.sender.empty()
                            ? String("names neither the side that sent it nor the side that it is for")
                            : Format("was sent by its {} for its {}", message.sender, message.target);
    throw Error(msg::MessageNotForThisSide(info.name, says, workspace, own), E_INVALIDARG);
}

/// A parent's merge base from states, of the rows `named`: as the acknowledged state saw them. The rows that no state
/// since has changed are as the side holds them now, in `rows`.
MergeBase BaseAtState(const Side& side, const ReplicaDataset& dataset, const GlobalIds& named, const SideRows& rows) {
    const HistoryPoint acked = side.SentAt(side.info.acked);
    const IdSet changed(side.RowsChangedBetween(dataset, acked, side.Now()));
    MergeBase base;
    for (auto& [globalId, packed] : RowsAtState(side, dataset, acked, changed)) {
        if (named.contains(globalId))
            base.emplace(globalId, BaseEntry{packed, packed});
    }
    for (const auto& [globalId, row] : rows) {
        if (!changed.Contains(row.oid))
            base.emplace(globalId, BaseEntry{row.packed, row.packed});
    }
    return base;
}

/// Adds the plan of the changes that follow those of `plan`.
void Append(Planned& plan, Planned&& next) {
    for (DeferredKey& key : next.deferred) {
        if (key.insert)
            *key.insert += plan.inserts.size();
    }
    const auto move = [](auto& into, auto& from) {
        if (into.empty())
            into = std::move(from);
        else
            into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    move(plan.inserts, next.inserts);
    move(plan.insertedGlobalIds, next.insertedGlobalIds);
    move(plan.deferred, next.deferred);
    move(plan.updates, next.updates);
    plan.updateShapes.insert(plan.updateShapes.end(), next.updateShapes.begin(), next.updateShapes.end());
    move(plan.deletes, next.deletes);
    move(plan.base, next.base);
    move(plan.noted, next.noted);
    plan.conflicts += next.conflicts;
}

/// By the receiver's names of the datasets: the GlobalIDs of the rows that a message inserts or changes, gathered when
/// they are first asked for, as only keys of object IDs ask.
class MessageInserts {
public:
    /// `names` holds the receiver's name of each of the message's datasets.
    MessageInserts(const ReplicaMessage& message, StringArray names) : m_message(message), m_names(std::move(names)) {}

    bool Contain(const String& dataset, const String& globalId) const {
        std::call_once(m_gathered, [&] {
            for (size_t i = 0; i < m_names.size(); ++i) {
                GlobalIds& globalIds = m_byDataset[m_names[i]];
                for (const MessageChange& change : m_message.datasets[i].changes) {
                    if (change.kind != ChangeKind::Delete)
                        globalIds.insert(change.globalId);
                }
            }
        });
        const auto found = m_byDataset.find(dataset);
        return found != m_byDataset.end() && found->second.contains(globalId);
    }

private:
    const ReplicaMessage& m_message;
    const StringArray m_names;
    mutable std::once_flag m_gathered;
    mutable std::map<String, GlobalIds, LessNoCase> m_byDataset;
};

/// The receiver's plan for one dataset of a message.
Planned PlanDataset(const Side& side, int index, const TablePtr& table, const MessageDataset& changes,
                    ConflictPolicy policy, bool byAttribute, const MessageInserts& inserting) {
    const ReplicaDataset& dataset = side.info.datasets[index];
    RowIdentities identities(*side.workspace);
    const FieldMap fields(*table, dataset, &identities);
    const auto inserted = [&](const String& origin, const String& globalId) {
        return inserting.Contain(origin, globalId);
    };
    // Only the rows that the message names are read whole.
    GlobalIds named;
    named.reserve(changes.changes.size());
    for (const MessageChange& change : changes.changes)
        named.insert(change.globalId);
    // A child's merge base is read while its rows are.
    std::future<MergeBase> childBase;
    if (!side.baseFromStates)
        childBase = side.store->BaseAlongside(side.info.guid, index, &named);
    const SideRows rows = side.Read(dataset, named);
    const MergeBase base = side.baseFromStates ? BaseAtState(side, dataset, named, rows) : childBase.get();
    const Fields& schema = table->GetFields();
    const Likeness likeness(dataset, table.get());
    // A value of the message, as the field at `i` of the dataset takes it. A key of an object ID gets this side's id
    // of the row that it names, or that of the row that the message inserts with that GlobalID, once it is in;
    // without either it names none.
    const auto decode = [&](Planned& plan, size_t i, std::optional<String>& value, std::optional<size_t> insert,
                            ObjectId oid) -> Variant {
        const int position = fields.positions[i];
        const String* origin = fields.originOf[i];
        if (!origin || !value)
            return DecodeValue(schema[position], value);
        if (const std::optional<ObjectId> id = identities.IdOf(*origin, *value))
            return *id;
        if (inserted(*origin, *value))
            plan.deferred.push_back(
                {.insert = insert, .oid = oid, .field = position, .origin = *origin, .globalId = *value});
        else
            value.reset();
        return {};
    };
    const auto planChange = [&](const MessageChange& change, Planned& plan) {
        std::vector<std::pair<size_t, std::optional<String>>> given;
        for (const MessageField& field : change.fields) {
            const auto at = std::ranges::find_if(dataset.fields,
                                                 [&](const String& name) { return EqualsNoCase(name, field.name); });
            if (at == dataset.fields.end())
                throw Error(Format("The replica {} has no field {} in {}.", side.info.name, field.name, changes.name),
                            E_INVALIDARG);
            std::optional<String> value = field.value;
            // A key that names a row which this side does not hold names none here.
            if (const String* origin = fields.originOf[at - dataset.fields.begin()];
                origin && value && !identities.IdOf(*origin, *value) && !inserted(*origin, *value))
                value.reset();
            given.emplace_back(at - dataset.fields.begin(), std::move(value));
        }
        const auto found = rows.find(change.globalId);
        const SideRow* row = found == rows.end() ? nullptr : &found->second;
        const Encoded here = row ? Unpack(row->packed, dataset.fields.size()) : Encoded();
        const auto entry = base.find(change.globalId);
        const std::optional<Encoded> acked =
            entry != base.end() && entry->second.acked
                ? std::optional<Encoded>(Unpack(*entry->second.acked, dataset.fields.size()))
                : std::nullopt;
        // What the receiver changed since the base, field by field.
        std::vector<bool> changedHere(dataset.fields.size(), false);
        bool anyHere = false;
        if (row && acked) {
            for (size_t i = 0; i < changedHere.size(); ++i)
                anyHere |= changedHere[i] = !likeness.Same(i, here[i], (*acked)[i]);
        } else {
            anyHere = static_cast<bool>(row) != static_cast<bool>(acked);
        }
        // The outcome, as the base will hold it.
        Encoded outcome = row ? here : acked.value_or(Encoded(dataset.fields.size()));
        bool conflict = false;
        std::vector<size_t> apply;
        const bool noting = policy == ConflictPolicy::Manual;
        if (change.kind == ChangeKind::Delete) {
            conflict = row && anyHere;
            if (row && (!conflict || policy == ConflictPolicy::FavourImported))
                plan.deletes.push_back(row->oid);
            plan.conflicts += conflict;
            if (conflict && noting)
                plan.noted.push_back(
                    {.dataset = index, .oid = row->oid, .globalId = change.globalId, .kind = "delete-update"});
            const bool deleted = row && (!conflict || policy == ConflictPolicy::FavourImported);
            // The row leaves the base whether it is gone here or the receiver keeps it against the deletion:
            // then the other side learns of it as an insert. Where the receiver's own changes of it are on their way,
            // the other side learns of it from them, and the base stays, so that it holds the row as both do once
            // they are acknowledged; without it, the whole row would travel as new, and the fields that the receiver
            // left would undo what the other side changes in them meanwhile.
            const bool onTheirWay = entry != base.end() && entry->second.sent != entry->second.acked;
            if (deleted || !row || (acked && !onTheirWay))
                plan.base.push_back({change.globalId, {}});
            return;
        }
        // What the sender holds: the shared base with the sender's changes.
        Encoded incoming = acked ? *acked : outcome;
        for (const auto& [i, value] : given)
            incoming[i] = value;
        if (!row) {
            // A row that is new here, or that the receiver deleted while the other side changed it.
            conflict = change.kind == ChangeKind::Update && acked.has_value();
            plan.conflicts += conflict;
            if (conflict && noting)
                plan.noted.push_back({.dataset = index, .globalId = change.globalId, .kind = "update-delete"});
            if (change.kind == ChangeKind::Update && !acked)
                return;
            if (conflict && policy != ConflictPolicy::FavourImported) {
                plan.base.push_back({change.globalId, {Pack(incoming), Pack(incoming)}});
                return;
            }
            Row inserted{.values = std::vector<Variant>(schema.size())};
            for (size_t i = 0; i < dataset.fields.size(); ++i) {
                if (fields.positions[i] < 0)
                    inserted.shape = incoming[i] ? [&] {
                        Geometry shape;
                        ReadWkb(FromHex(*incoming[i]), shape);
                        return shape;
                    }()
                                                 : Geometry();
                else
                    inserted[fields.positions[i]] = decode(plan, i, incoming[i], plan.inserts.size(), -1);
            }
            inserted[fields.globalId] = change.globalId;
            plan.inserts.push_back(std::move(inserted));
            plan.insertedGlobalIds.push_back(change.globalId);
            plan.base.push_back({change.globalId, {Pack(incoming), Pack(incoming)}});
            return;
        }
        StringArray clashing;
        for (const auto& [i, value] : given) {
            if (likeness.Same(i, here[i], value))
                continue;
            const bool clash = byAttribute ? changedHere[i] : anyHere;
            conflict |= clash;
            if (clash)
                clashing.push_back(dataset.fields[i]);
            if (!clash || policy == ConflictPolicy::FavourImported) {
                apply.push_back(i);
                outcome[i] = value;
            }
        }
        // By object, a conflict that the sender wins takes the sender's whole row: the receiver's own changes of
        // it go too, so that both sides hold the same row. A check-in, after which only the parent's row is left,
        // brings the check-out's changes into it.
        if (conflict && !byAttribute && policy == ConflictPolicy::FavourImported && !side.info.checkOut) {
            for (size_t i = 0; i < incoming.size(); ++i) {
                if (!likeness.Same(i, here[i], incoming[i]) && std::ranges::find(apply, i) == apply.end()) {
                    apply.push_back(i);
                    outcome[i] = incoming[i];
                }
            }
        }
        plan.conflicts += conflict;
        if (conflict && noting)
            plan.noted.push_back({.dataset = index,
                                  .oid = row->oid,
                                  .globalId = change.globalId,
                                  .kind = "update-update",
                                  .fields = std::move(clashing)});
        if (!apply.empty()) {
            Row updated{.oid = row->oid, .values = std::vector<Variant>(schema.size())};
            std::vector<int> positions;
            bool withShape = false;
            for (const size_t i : apply) {
                if (fields.positions[i] < 0) {
                    withShape = true;
                    if (outcome[i])
                        ReadWkb(FromHex(*outcome[i]), updated.shape);
                } else {
                    updated[fields.positions[i]] = decode(plan, i, outcome[i], std::nullopt, row->oid);
                    positions.push_back(fields.positions[i]);
                }
            }
            plan.updates.emplace_back(std::move(updated), std::move(positions));
            plan.updateShapes.push_back(withShape);
        }
        // The base takes what the other side holds, so that what the receiver kept travels back as its change.
        BaseEntry next{.acked = Pack(incoming), .sent = Pack(incoming)};
        // The receiver's own changes of the row that are on their way to the other side, unacknowledged, are what
        // the other side holds once it has applied them: the acknowledgement makes the base hold both sides' changes,
        // so that neither counts as a change again, as after a Synchronize Changes in both directions.
        // Where the receiver keeps its whole row against the other side's changes, the other side, which favours it,
        // takes that row whole.
        const bool keptWhole = conflict && !byAttribute && policy == ConflictPolicy::FavourDatabase;
        if (acked && entry->second.sent && entry->second.sent != entry->second.acked && keptWhole) {
            next.sent = entry->second.sent;
            next.sentIn = entry->second.sentIn;
        } else if (acked && entry->second.sent && entry->second.sent != entry->second.acked) {
            const Encoded ours = Unpack(*entry->second.sent, dataset.fields.size());
            Encoded merged = incoming;
            for (size_t i = 0; i < merged.size() && i < ours.size() && i < acked->size(); ++i) {
                if (!likeness.Same(i, ours[i], (*acked)[i]) && std::ranges::find(apply, i) == apply.end())
                    merged[i] = ours[i];
            }
            next.sent = Pack(merged);
            next.sentIn = entry->second.sentIn;
        }
        plan.base.emplace_back(change.globalId, std::move(next));
    };
    Planned plan;
    // Changes are decided one by one, each from the rows and the base read above alone; where there are many they
    // are decided on all threads, in runs whose plans follow one another in the order of the message.
    constexpr size_t c_changesPerRun = 2048;
    const size_t count = changes.changes.size(), runs = (count + c_changesPerRun - 1) / c_changesPerRun;
    // Keys of object IDs are looked up among rows that are read as they are first asked for.
    if (runs <= 1 || fields.hasKeys) {
        for (const MessageChange& change : changes.changes)
            planChange(change, plan);
        return plan;
    }
    std::vector<Planned> planned(runs);
    ParallelFor(runs, [&](size_t run) {
        const size_t end = std::min(count, (run + 1) * c_changesPerRun);
        for (size_t i = run * c_changesPerRun; i < end; ++i)
            planChange(changes.changes[i], planned[run]);
    });
    for (Planned& part : planned)
        Append(plan, std::move(part));
    return plan;
}

}  // namespace

PendingImport PlanImport(Side side, ReplicaMessage message, ConflictPolicy policy, bool byAttribute) {
    PendingImport pending{.side = std::move(side), .message = std::move(message)};
    const ReplicaInfo& info = pending.side.info;
    const ReplicaMessage& incoming = pending.message;
    pending.outcome.replica = info.name;
    pending.outcome.first = incoming.first;
    pending.outcome.last = incoming.last;
    if (incoming.kind != "DataChanges" && incoming.kind != "Acknowledgement")
        throw Error(Format("A {} message cannot be imported as data changes.", incoming.kind), E_INVALIDARG);
    RequireFromPartner(incoming, info, pending.side.workspace->Path());
    if (incoming.kind == "Acknowledgement") {
        // What the partner received, it received of what this side sent.
        if (incoming.last > info.sent)
            throw Error(msg::AcknowledgesUnsent(incoming.last, info.name, info.sent), E_INVALIDARG);
        pending.outcome.acknowledgement = true;
        return pending;
    }
    // Such a parent sends alone, and its merge base moves only with what it sends.
    if (pending.side.baseFromStates && !info.checkOut)
        throw Error(Format("The replica {} sends its changes from {} and takes none there.", info.name,
                           pending.side.workspace->Path()),
                    E_FAIL);
    if (incoming.first > info.received + 1) {
        const String missing =
            incoming.first == info.received + 2
                ? Format("the generation {} is missing before it.", info.received + 1)
                : Format("the generations {} to {} are missing before it.", info.received + 1, incoming.first - 1);
        const String before = info.received == 0
                                  ? String("this side has received none yet, and ")
                                  : Format("{} was the last one that this side received, and ", info.received);
        throw Error(msg::GenerationsMissing(incoming.first, incoming.last, info.name, before + missing), E_FAIL);
    }
    if (incoming.last <= info.received) {
        pending.outcome.alreadyReceived = true;
        return pending;
    }
    const auto ownDataset = [&](const MessageDataset& dataset) {
        const auto own = std::ranges::find_if(info.datasets, [&](const ReplicaDataset& each) {
            return EqualsNoCase(UnqualifiedName(each.name), dataset.name);
        });
        if (own == info.datasets.end())
            throw Error(Format("The replica {} has no dataset {}.", info.name, dataset.name), E_INVALIDARG);
        return own;
    };
    StringArray names;
    for (const MessageDataset& dataset : pending.message.datasets) {
        // A field that the sender sends and this side's table holds travels from now on: both sides hold it.
        StringArray sent;
        for (const MessageChange& change : dataset.changes) {
            for (const MessageField& field : change.fields) {
                if (std::ranges::none_of(sent, [&](const String& name) { return EqualsNoCase(name, field.name); }))
                    sent.push_back(field.name);
            }
        }
        const size_t index = static_cast<size_t>(ownDataset(dataset) - info.datasets.begin());
        pending.side.JoinFields(index, sent);
        names.push_back(info.datasets[index].name);
    }
    const MessageInserts inserting(pending.message, std::move(names));
    for (const MessageDataset& dataset : pending.message.datasets) {
        const auto own = ownDataset(dataset);
        const int index = static_cast<int>(own - info.datasets.begin());
        const TablePtr table = pending.side.Table(*own);
        if (!dataset.changes.empty() && !table->CanEdit())
            throw Error(table->NotEditableMessage(), E_ACCESSDENIED);
        pending.planned.emplace_back(table,
                                     PlanDataset(pending.side, index, table, dataset, policy, byAttribute, inserting));
        pending.indexes.push_back(index);
        pending.outcome.applied += static_cast<int64_t>(pending.planned.back().second.inserts.size() +
                                                        pending.planned.back().second.updates.size() +
                                                        pending.planned.back().second.deletes.size());
        pending.outcome.conflicts += pending.planned.back().second.conflicts;
        // In the order of their rows here, those that this side deleted last.
        std::vector<const ReplicaConflict*> noted;
        for (const ReplicaConflict& conflict : pending.planned.back().second.noted)
            noted.push_back(&conflict);
        std::ranges::sort(noted, {}, [](const ReplicaConflict* each) { return std::pair(each->oid < 0, each->oid); });
        for (const ReplicaConflict* conflict : noted)
            pending.outcome.left.push_back(
                conflict->oid < 0
                    ? Format("{}: the row of GlobalID {}, which this side deleted", dataset.name, conflict->globalId)
                : conflict->fields.empty()
                    ? Format("{}: object ID {}", dataset.name, conflict->oid)
                    : Format("{}: object ID {} ({})", dataset.name, conflict->oid, Join(conflict->fields, ", ")));
    }
    return pending;
}

void CommitImports(std::vector<PendingImport*> imports, const std::function<void()>& beforeCommit) {
    // A workspace that joins commits takes the edits and the records that it keeps beside them in one step.
    std::vector<std::unique_ptr<JoinedCommits>> joined;
    for (PendingImport* pending : imports)
        joined.push_back(std::make_unique<JoinedCommits>(pending->side.workspace.get()));
    for (size_t i = 0; i < imports.size(); ++i) {
        PendingImport* pending = imports[i];
        Side& side = pending->side;
        side.store->ShareWithEdits(*side.workspace);
        // Records kept in a file beside the tables wait to be published with the edits of the tables, where there
        // are any; else they commit on their own, without a copy of them all.
        if (std::ranges::any_of(pending->planned, [](const auto& each) {
                const Planned& plan = each.second;
                return !plan.inserts.empty() || !plan.updates.empty() || !plan.deletes.empty();
            }))
            side.store->PublishWith(*joined[i]);
        if (pending->outcome.acknowledgement) {
            if (pending->message.last >= side.info.sent && side.info.acked < side.info.sent) {
                for (size_t i = 0; i < side.info.datasets.size() && !side.baseFromStates; ++i) {
                    std::vector<std::pair<String, BaseEntry>> acked;
                    side.store->VisitBase(
                        side.info.guid, static_cast<int>(i),
                        [&](const String& globalId, const BaseEntry& entry) {
                            if (entry.acked != entry.sent)
                                acked.push_back({globalId, {entry.sent, entry.sent, entry.sentIn}});
                        },
                        BaseEntries::Unacknowledged);
                    side.store->PutBase(side.info.guid, static_cast<int>(i), acked);
                }
                side.info.acked = side.info.sent;
                side.store->NoteGeneration(side.info.guid, pending->message.last, "acknowledged");
            }
            side.store->Save(side.info);
            continue;
        }
        if (pending->message.last <= side.info.received)
            continue;
        for (size_t i = 0; i < pending->planned.size() && !side.baseFromStates; ++i)
            side.store->PutBase(side.info.guid, pending->indexes[i], pending->planned[i].second.base);
        side.info.received = pending->message.last;
        if (pending->message.switchSender)
            side.info.sender = true;
        side.store->Save(side.info);
        side.store->NoteGeneration(side.info.guid, pending->message.last, "received");
        std::vector<ReplicaConflict> noted;
        for (const auto& [table, plan] : pending->planned)
            noted.insert(noted.end(), plan.noted.begin(), plan.noted.end());
        if (!noted.empty())
            side.store->NoteConflicts(side.info.guid, noted);
    }
    std::vector<AutoEditSession> sessions;
    struct Written {
        PendingImport* import;
        Planned* plan;
        const String* dataset;
        std::vector<ObjectId> inserted;
    };
    std::vector<Written> written;
    for (PendingImport* pending : imports) {
        for (size_t i = 0; i < pending->planned.size(); ++i) {
            auto& [table, plan] = pending->planned[i];
            if (plan.inserts.empty() && plan.updates.empty() && plan.deletes.empty())
                continue;
            AutoEditSession& session = sessions.emplace_back(table);
            Written& done = written.emplace_back(
                Written{pending, &plan, &pending->side.info.datasets[static_cast<size_t>(pending->indexes[i])].name});
            session.KeepGlobalIds();
            for (const ObjectId oid : plan.deletes)
                session.Delete(oid);
            for (size_t j = 0; j < plan.updates.size(); ++j)
                session.Update(plan.updates[j].first, plan.updates[j].second, plan.updateShapes[j]);
            for (Row& row : plan.inserts)
                done.inserted.push_back(session.Insert(std::move(row)));
        }
    }
    // Keys that name rows which the imports inserted get their ids.
    for (size_t i = 0; i < written.size(); ++i) {
        for (const DeferredKey& key : written[i].plan->deferred) {
            std::optional<ObjectId> named;
            for (const Written& other : written) {
                if (other.import != written[i].import || !EqualsNoCase(*other.dataset, key.origin))
                    continue;
                for (size_t j = 0; j < other.inserted.size() && !named; ++j) {
                    if (other.plan->insertedGlobalIds[j] == key.globalId)
                        named = other.inserted[j];
                }
            }
            if (named)
                sessions[i].SetValue(key.insert ? written[i].inserted[*key.insert] : key.oid, key.field, *named);
        }
    }
    // An edit finishes before those of the tables into which its classes follow its deletions, which join them.
    std::vector<size_t> order;
    {
        std::vector<StringArray> followed(sessions.size());
        for (size_t i = 0; i < sessions.size(); ++i) {
            Table& table = sessions[i].GetTable();
            if (auto* classes = table.GetWorkspace()->Offers<RelationshipClasses>())
                followed[i] = classes->TablesFollowedFrom(table.Name());
        }
        const auto follows = [&](size_t from, size_t into) {
            const Table& target = sessions[into].GetTable();
            return from != into && sessions[from].GetTable().GetWorkspace() == target.GetWorkspace() &&
                   std::ranges::any_of(followed[from], [&](const String& name) {
                       return EqualsNoCase(NameWithoutGroup(name), NameWithoutGroup(target.Name()));
                   });
        };
        order = PrecedenceOrder(sessions.size(), follows);
    }
    for (const size_t i : order)
        sessions[i].Finish();
    for (AutoEditSession& session : sessions)
        session.Commit();
    if (beforeCommit)
        beforeCommit();
    for (PendingImport* pending : imports) {
        InjectedFault::Check(DataOperation::Write);
        pending->side.store->Commit();
    }
    for (const std::unique_ptr<JoinedCommits>& each : joined)
        each->Publish();
}

}  // namespace kessaline::replication

namespace kessaline {

using namespace replication;

std::pair<String, bool> ReadMessageHeader(StringView path) {
    // The message is kept for the import that follows the look.
    const std::shared_ptr<const ReplicaMessage> message = LookAtReplicaMessage(path);
    return {message->replica, message->kind == "DataChanges"};
}

ImportOutcome ImportMessage(Workspace& workspace, StringView path, ConflictPolicy policy, bool byAttribute) {
    // A message that cannot be read is an input that is not valid, whatever else may fail later.
    ReplicaMessage message = [&] {
        try {
            return ReadReplicaMessage(path);
        } catch (const Error& error) {
            if (error.IsCancellation() || error.GetMessage().id != 0)
                throw;
            throw Error(msg::InvalidInput(error.what()), error.Status());
        }
    }();
    const std::vector<ReplicaInfo> replicas = ListReplicas(workspace);
    if (std::ranges::none_of(replicas, [&](const ReplicaInfo& each) { return EqualsNoCase(each.guid, message.guid); }))
        throw Error(msg::ForeignMessage(message.replica), E_FAIL);
    Side side = OpenSide(workspace, message.guid);
    PendingImport pending = PlanImport(std::move(side), std::move(message), policy, byAttribute);
    CommitImports({&pending});
    return pending.outcome;
}

}  // namespace kessaline
