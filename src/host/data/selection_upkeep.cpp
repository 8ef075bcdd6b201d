#include "host/data/selection_upkeep.h"

#include "host/data/catalog.h"
#include "host/data/joined_table.h"
#include "host/data/layer.h"
#include "host/data/query_table.h"
#include "host/data/xy_event_table.h"

namespace kessaline {
namespace {

using TableTest = std::function<bool(const Table&)>;

/// The table whose ids the rows of `table` bear.
TablePtr OwnerOfIds(const TablePtr& table) {
    const TablePtr base = BaseTable(table);
    return dynamic_cast<const XYEventTable*>(base.get()) ? OwnerOfIds(base->Sources().front()) : base;
}

void CollectIds(Layer& layer, const TableTest& test, std::vector<IdSet*>& sets);

/// A query table has layers of its own, as its members.
void CollectIds(Table& table, const TableTest& test, std::vector<IdSet*>& sets) {
    if (auto* query = dynamic_cast<QueryTable*>(&table)) {
        for (Layer& member : query->Members())
            CollectIds(member, test, sets);
        return;
    }
    for (const TablePtr& source : table.Sources())
        CollectIds(*source, test, sets);
}

void CollectIds(Layer& layer, const TableTest& test, std::vector<IdSet*>& sets) {
    // A layer that shows a raster or a LAS dataset holds no ids.
    if (!layer.table)
        return;
    for (std::optional<IdSet>* ids : {&layer.selection, &layer.definitionIds}) {
        if (*ids && !(*ids)->empty() && std::ranges::count(sets, &**ids) == 0 && test(*OwnerOfIds(layer.table)))
            sets.push_back(&**ids);
    }
    CollectIds(*layer.table, test, sets);
}

/// Every set that holds ids of a table which passes the test.
std::vector<IdSet*> HeldIds(const TableTest& test) {
    std::vector<IdSet*> sets;
    for (const LayerPtr& layer : LayerStore::Session().All())
        CollectIds(*layer, test, sets);
    return sets;
}

bool Reads(const Table& table, StringView path) {
    return WouldOverwrite(path, table.Path()) ||
           std::ranges::any_of(table.Sources(), [&](const TablePtr& source) { return Reads(*source, path); });
}

/// The files of a folder close their gaps: the rows that remain are counted anew, in their order.
IdSet Renumbered(const IdSet& ids, const IdSet& remaining, DataFormat format) {
    const ObjectId firstId = format == DataFormat::Text ? 1 : 0;
    std::vector<ObjectId> renumbered;
    for (ObjectId id : ids.Intersection(remaining))
        renumbered.push_back(firstId + (std::ranges::lower_bound(remaining, id) - remaining.begin()));
    return IdSet(std::move(renumbered));
}

}  // namespace

void CommitKeepingSelections(const Table& table, Deletions deletions, const std::function<void()>& commit) {
    const bool deletes = deletions.all || !deletions.ids.empty();
    const auto sets = HeldIds([&](const Table& owner) { return deletes && &owner == &table; });
    if (sets.empty())
        return commit();

    const bool renumbers = WorkspaceTypeOf(table.Format()) == WorkspaceType::Folder;
    const IdSet remaining = renumbers ? table.SelectIds() : IdSet(), deleted(std::move(deletions.ids));
    commit();
    for (IdSet* ids : sets) {
        if (deletions.all)
            *ids = {};
        else
            *ids = renumbers ? Renumbered(*ids, remaining, table.Format()) : ids->Difference(deleted);
    }
}

void ForgetSelectedRows(StringView path) {
    for (IdSet* ids : HeldIds([&](const Table& owner) { return Reads(owner, path); }))
        *ids = {};
}

}  // namespace kessaline
