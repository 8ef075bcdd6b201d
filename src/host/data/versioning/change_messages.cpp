#include <filesystem>
#include <future>
#include <ranges>
#include <span>

#include "host/data/dataset_kinds.h"
#include "host/data/fault_injection.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/read_notices.h"
#include "host/data/versioning/messages.h"
#include "host/data/versioning/replica_messages.h"
#include "host/data/versioning/replica_sides.h"
#include "platform/carried_state.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline::replication {
namespace {

/// The changes from `before` to `after`, packed rows, as a message holds them. Each row is asked of both once, in the
/// order of `globalIds`.
template <class GlobalId>
std::vector<MessageChange> Difference(const ReplicaDataset& dataset, const Likeness& likeness,
                                      const std::function<const String*(const GlobalId&)>& before,
                                      const std::function<const String*(const GlobalId&)>& after,
                                      std::span<const GlobalId> globalIds) {
    std::vector<MessageChange> changes;
    for (const GlobalId& globalId : globalIds) {
        const String* wasPacked = before(globalId);
        const String* isPacked = after(globalId);
        if (!wasPacked && !isPacked)
            continue;
        if (!isPacked) {
            changes.push_back({.kind = ChangeKind::Delete, .globalId = String(globalId)});
            continue;
        }
        if (wasPacked && *wasPacked == *isPacked)
            continue;
        const Encoded is = Unpack(*isPacked, dataset.fields.size());
        const std::optional<Encoded> was =
            wasPacked ? std::optional<Encoded>(Unpack(*wasPacked, dataset.fields.size())) : std::nullopt;
        MessageChange change{.kind = was ? ChangeKind::Update : ChangeKind::Insert, .globalId = String(globalId)};
        for (size_t i = 0; i < dataset.fields.size(); ++i) {
            if (!was || !likeness.Same(i, (*was)[i], is[i]))
                change.fields.push_back({dataset.fields[i], is[i]});
        }
        if (!change.fields.empty())
            changes.push_back(std::move(change));
    }
    return changes;
}

/// The rows of a parent's dataset that changed from one state or moment to another, or that the replica holds at
/// only one of them (where relations bring rows along).
IdSet ChangedBetween(const Side& side, const ReplicaDataset& dataset, const HistoryPoint& from,
                     const HistoryPoint& to) {
    IdSet ids(side.RowsChangedBetween(dataset, from, to));
    const IdSet* before = side.HeldAt(from).Of(side.IndexOf(dataset));
    const IdSet* after = side.HeldAt(to).Of(side.IndexOf(dataset));
    if (before && after)
        ids = ids.Union(before->Difference(*after)).Union(after->Difference(*before));
    return ids;
}

/// The changes of a parent's dataset from what one state saw to what another saw; only of the rows that the states
/// `among` changed too, where they are given.
std::vector<MessageChange> ChangesBetweenStates(
    const Side& side, const ReplicaDataset& dataset, const HistoryPoint& from, const HistoryPoint& to,
    std::optional<std::pair<HistoryPoint, HistoryPoint>> among = std::nullopt) {
    // The two points are read at once, each in a session of its own, which opens and describes the table while the
    // rows that changed are found. What the rows that the points hold are is found first, so that all only look it up.
    for (const HistoryPoint& point : {from, to})
        side.HeldAt(point);
    if (among) {
        side.HeldAt(among->first);
        side.HeldAt(among->second);
    }
    std::promise<IdSet> changed;
    const std::shared_future<IdSet> ids = changed.get_future().share();
    using Rows = std::vector<std::pair<String, String>>;
    std::future<Rows> readingBefore =
        std::async(std::launch::async, Carried([&] { return RowsAtPoint(side, dataset, from).Sorted(ids.get()); }));
    std::future<std::unique_ptr<RowsAtPoint>> openingAfter =
        std::async(std::launch::async, Carried([&] { return std::make_unique<RowsAtPoint>(side, dataset, to); }));
    try {
        IdSet found = ChangedBetween(side, dataset, from, to);
        if (among)
            found = found.Intersection(ChangedBetween(side, dataset, among->first, among->second));
        changed.set_value(std::move(found));
    } catch (...) {
        // The reading, which waits for the ids, ends with the failure.
        changed.set_exception(std::current_exception());
        throw;
    }
    const Rows after = openingAfter.get()->Sorted(ids.get()), before = readingBefore.get();
    // Two points of one history hold what the database keeps.
    const Likeness likeness(dataset, nullptr);
    // The rows of either point, each once, in the order of their GlobalIDs, in which each point's rows are then
    // found by walking them alongside.
    std::vector<StringView> globalIds;
    globalIds.reserve(std::max(before.size(), after.size()));
    const auto keys = [](const Rows& rows) {
        return rows | std::views::transform([](const auto& row) { return StringView(row.first); });
    };
    std::ranges::set_union(keys(before), keys(after), std::back_inserter(globalIds));
    // From the first row of `from` on.
    const auto in = [](const Rows& rows, StringView from) {
        const size_t first =
            std::ranges::lower_bound(rows, from, {}, [](const auto& row) { return StringView(row.first); }) -
            rows.begin();
        return [&rows, at = first](const StringView& globalId) mutable -> const String* {
            while (at < rows.size() && rows[at].first < globalId)
                ++at;
            return at < rows.size() && rows[at].first == globalId ? &rows[at].second : nullptr;
        };
    };
    // On all threads, each for a run of the GlobalIDs, whose changes then follow one another in their order.
    constexpr size_t c_rowsPerRun = 4096;
    std::vector<std::vector<MessageChange>> runs((globalIds.size() + c_rowsPerRun - 1) / c_rowsPerRun);
    ParallelFor(runs.size(), [&](size_t run) {
        const std::span<const StringView> part = std::span<const StringView>(globalIds).subspan(
            run * c_rowsPerRun, std::min(c_rowsPerRun, globalIds.size() - run * c_rowsPerRun));
        runs[run] = Difference<StringView>(dataset, likeness, in(before, part.front()), in(after, part.front()), part);
    });
    std::vector<MessageChange> changes;
    for (std::vector<MessageChange>& run : runs)
        changes.insert(changes.end(), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
    return changes;
}

bool HoldsUnwritableInXml(const ReplicaMessage& message) {
    return std::ranges::any_of(message.datasets, [](const MessageDataset& dataset) {
        return std::ranges::any_of(dataset.changes, [](const MessageChange& change) {
            return std::ranges::any_of(
                change.fields, [](const MessageField& field) { return field.value && UnwritableInXml(*field.value); });
        });
    });
}

/// What a generation sent again carries of a row where it sent a value that XML cannot hold, such as through a
/// message of a .gdb, into a message of XML: the fields that it changed hold their values as they are now, so that a
/// row mended since travels, and one that is not is refused by the writer as it would be in a new message. The base
/// keeps what the generation sent, so the next new message carries the row as it is then, as it would have.
void TakeUnwritableRowsAsTheyAreNow(const Side& side, ReplicaMessage& message, int64_t generation) {
    for (size_t i = 0; i < message.datasets.size() && i < side.info.datasets.size(); ++i) {
        const ReplicaDataset& dataset = side.info.datasets[i];
        std::vector<MessageChange>& changes = message.datasets[i].changes;
        GlobalIds unwritable;
        for (const MessageChange& change : changes) {
            if (std::ranges::any_of(change.fields, [](const MessageField& field) {
                    return field.value && UnwritableInXml(*field.value);
                }))
                unwritable.insert(change.globalId);
        }
        if (unwritable.empty())
            continue;
        const SideRows now = side.Read(dataset, unwritable);
        std::vector<ObjectId> mended;
        for (MessageChange& change : changes) {
            if (!unwritable.contains(change.globalId))
                continue;
            const auto found = now.find(change.globalId);
            if (found == now.end()) {
                // Deleted since: what the row was is no longer anyone's.
                change = {.kind = ChangeKind::Delete, .globalId = change.globalId};
                continue;
            }
            const Encoded is = Unpack(found->second.packed, dataset.fields.size());
            for (MessageField& field : change.fields) {
                const auto at = std::ranges::find(dataset.fields, field.name);
                if (at != dataset.fields.end())
                    field.value = is[at - dataset.fields.begin()];
            }
            if (std::ranges::none_of(change.fields, [](const MessageField& field) {
                    return field.value && UnwritableInXml(*field.value);
                }))
                mended.push_back(found->second.oid);
        }
        if (mended.empty())
            continue;
        std::ranges::sort(mended);
        StringArray oids;
        for (const ObjectId oid : mended)
            oids.push_back(std::to_string(oid));
        ReadNotices::PostToRun(
            msg::RowsSentAsTheyAreNow(Join(oids, ", "), oids.size(), UnqualifiedName(dataset.name), generation));
    }
}

}  // namespace
}  // namespace kessaline::replication

namespace kessaline {

using namespace replication;

bool ExportDataChanges(Workspace& workspace, StringView replica, StringView givenPath, ChangesMode mode,
                       bool switchToReceiver, String* writtenAt) {
    Side side = OpenSide(workspace, replica);
    if (!MaySend(side.info))
        throw Error(Format("The replica {} does not send data changes from {} now.", side.info.name, workspace.Path()),
                    E_FAIL);
    // The most recent message is the last that the other side has not acknowledged; an acknowledged one is not sent
    // again.
    if (mode == ChangesMode::MostRecent && side.info.sent <= side.info.acked)
        throw Error(msg::NothingUnacknowledged(side.info.name, side.info.acked), E_FAIL);
    ReplicaMessage message{.kind = "DataChanges",
                           .replica = side.info.name,
                           .guid = side.info.guid,
                           .sender = SideName(side.info.role),
                           .target = SideName(1 - side.info.role),
                           .switchSender = switchToReceiver && side.info.kind == ReplicaKind::TwoWay};
    // Sending again what was sent makes no new generation.
    const bool again = mode == ChangesMode::Unacknowledged || mode == ChangesMode::MostRecent;
    const int64_t generation = std::max(side.info.sent, side.info.acked) + (again ? 0 : 1);
    message.first = mode == ChangesMode::New          ? std::max(side.info.sent, side.info.acked) + 1
                    : mode == ChangesMode::MostRecent ? generation
                                                      : side.info.acked + 1;
    message.last = generation;
    bool any = false;
    // What the child holds after this message, as the state that it shows.
    std::optional<HistoryPoint> sentState;
    if (side.baseFromStates) {
        const HistoryPoint acked = side.SentAt(side.info.acked),
                           lastSent = side.SentAt(std::max(side.info.sent, side.info.acked));
        const HistoryPoint now = side.Now();
        for (const ReplicaDataset& dataset : side.info.datasets) {
            MessageDataset changes{.name = UnqualifiedName(dataset.name)};
            if (dataset.HoldsRows()) {
                switch (mode) {
                    case ChangesMode::Both: changes.changes = ChangesBetweenStates(side, dataset, acked, now); break;
                    case ChangesMode::New: changes.changes = ChangesBetweenStates(side, dataset, lastSent, now); break;
                    case ChangesMode::Unacknowledged:
                        changes.changes = ChangesBetweenStates(side, dataset, acked, lastSent);
                        break;
                    case ChangesMode::MostRecent:
                        if (generation > side.info.acked)
                            changes.changes = ChangesBetweenStates(side, dataset, acked, lastSent,
                                                                   std::pair(side.SentAt(generation - 1), lastSent));
                        break;
                    case ChangesMode::Neither: break;
                }
            }
            any = any || !changes.changes.empty();
            message.datasets.push_back(std::move(changes));
        }
        sentState = mode == ChangesMode::Both || mode == ChangesMode::New ? now : lastSent;
    }
    for (size_t i = 0; i < side.info.datasets.size() && !side.baseFromStates; ++i) {
        const ReplicaDataset& dataset = side.info.datasets[i];
        const int index = static_cast<int>(i);
        // The base is first seen as digests alone; only the rows that differ from it are then held whole.
        std::unordered_map<String, BaseDigest> digests;
        side.store->VisitBase(side.info.guid, index, [&](const String& globalId, const BaseEntry& entry) {
            if (mode != ChangesMode::MostRecent || (entry.sentIn == generation && generation > side.info.acked)) {
                // Nearly every row was sent as it was acknowledged.
                const Digest acked = DigestOf(entry.acked);
                digests.emplace(globalId, BaseDigest{acked, entry.sent == entry.acked ? acked : DigestOf(entry.sent)});
            }
        });
        // The rows as they are now, of those that differ from what the base holds of them.
        std::unordered_map<String, std::optional<String>> current;
        GlobalIds candidates;
        if (!again && mode != ChangesMode::Neither && dataset.HoldsRows()) {
            side.Visit(dataset, [&](const String& globalId, ObjectId, String packed) {
                const auto found = digests.find(globalId);
                const Digest now = DigestOf(packed);
                if (found != digests.end()) {
                    found->second.seen = true;
                    if (found->second.acked == now && found->second.sent == now)
                        return;
                }
                candidates.insert(globalId);
                current.emplace(globalId, std::move(packed));
            });
            for (const auto& [globalId, digest] : digests) {
                if (!digest.seen && (digest.acked != Digest{} || digest.sent != Digest{})) {
                    candidates.insert(globalId);
                    current.emplace(globalId, std::nullopt);
                }
            }
        } else if (again) {
            for (const auto& [globalId, digest] : digests) {
                if (digest.acked != digest.sent)
                    candidates.insert(globalId);
            }
        }
        digests.clear();
        const MergeBase base = side.store->Base(side.info.guid, index, &candidates);
        std::vector<String> globalIds(candidates.begin(), candidates.end());
        std::ranges::sort(globalIds);
        const auto fromBase = [&](const String& globalId, bool acked) -> const String* {
            const auto found = base.find(globalId);
            if (found == base.end())
                return nullptr;
            const std::optional<String>& text = acked ? found->second.acked : found->second.sent;
            return text ? &*text : nullptr;
        };
        const auto now = [&](const String& globalId) -> const String* {
            const auto found = current.find(globalId);
            return found == current.end() || !found->second ? nullptr : &*found->second;
        };
        // A row differs from the base only by what this side keeps of its values.
        const TablePtr table = dataset.HoldsRows() ? side.Table(dataset) : nullptr;
        const Likeness likeness(dataset, table.get());
        MessageDataset changes{.name = UnqualifiedName(dataset.name)};
        switch (mode) {
            case ChangesMode::Both:
                changes.changes = Difference<String>(
                    dataset, likeness, [&](const String& id) { return fromBase(id, true); }, now, globalIds);
                break;
            case ChangesMode::New:
                changes.changes = Difference<String>(
                    dataset, likeness, [&](const String& id) { return fromBase(id, false); }, now, globalIds);
                break;
            case ChangesMode::Unacknowledged:
            case ChangesMode::MostRecent:
                changes.changes = Difference<String>(
                    dataset, likeness, [&](const String& id) { return fromBase(id, true); },
                    [&](const String& id) { return fromBase(id, false); }, globalIds);
                break;
            case ChangesMode::Neither: break;
        }
        any = any || !changes.changes.empty();
        message.datasets.push_back(std::move(changes));
        if (mode == ChangesMode::Both || mode == ChangesMode::New) {
            std::vector<std::pair<String, BaseEntry>> sent;
            for (const String& globalId : globalIds) {
                const auto found = base.find(globalId);
                BaseEntry entry = found == base.end() ? BaseEntry{} : found->second;
                std::optional<String>& packed = current[globalId];
                if (entry.sent == packed)
                    continue;
                entry.sent = std::move(packed);
                entry.sentIn = generation;
                sent.emplace_back(globalId, std::move(entry));
            }
            side.store->PutBase(side.info.guid, index, sent);
        }
    }
    String path(givenPath);
    if (writtenAt && WrittenAsXml(path) && HoldsUnwritableInXml(message))
        path = std::filesystem::path(path).replace_extension(".gdb").string();
    if (again && WrittenAsXml(path))
        TakeUnwritableRowsAsTheyAreNow(side, message, generation);
    if (writtenAt)
        *writtenAt = path;
    side.info.sent = generation;
    if (message.switchSender)
        side.info.sender = false;
    side.store->Save(side.info);
    side.store->NoteGeneration(side.info.guid, generation, "sent", sentState);
    // A row that a message cannot carry is named by its object ID, which the user can find it by.
    RowIdentities identities(workspace);
    WriteReplicaMessage(message, path, [&](const String& plain, const String& globalId) {
        std::optional<ObjectId> oid;
        try {
            for (const ReplicaDataset& dataset : side.info.datasets) {
                if (UnqualifiedName(dataset.name) == plain)
                    oid = identities.IdOf(dataset.name, globalId);
            }
        } catch (const Error&) {
            // A table that cannot be read now leaves the row named by its GlobalID alone.
        }
        return oid ? Format("the row of object ID {} (GlobalID {})", *oid, globalId)
                   : Format("the row of GlobalID {}", globalId);
    });
    try {
        InjectedFault::Check(DataOperation::Write);
        side.store->Commit();
    } catch (...) {
        // A message whose generation is not recorded as sent goes: the next one sends its changes.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(String(path)), ignored);
        throw;
    }
    return any;
}

void ExportAcknowledgement(Workspace& workspace, StringView replica, StringView path) {
    const Side side = OpenSide(workspace, replica);
    WriteReplicaMessage({.kind = "Acknowledgement",
                         .replica = side.info.name,
                         .guid = side.info.guid,
                         .sender = SideName(side.info.role),
                         .target = SideName(1 - side.info.role),
                         .first = side.info.received,
                         .last = side.info.received},
                        path);
}

}  // namespace kessaline
