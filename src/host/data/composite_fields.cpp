/*
 * Remembers, by dataset kind, the function that tells which fields of a member a composite reads.
 * A lookup goes through the composites at the table's location and returns the path of the first
 * one that reads the field. The functions share one map behind one mutex; they are copied out
 * under the lock and called after it is released.
 */
#include "host/data/composite_fields.h"

#include <map>
#include <mutex>

#include "host/data/dataset_kinds.h"
#include "host/data/workspace.h"

namespace kessaline {
namespace {

std::mutex g_usesGuard;

std::map<const DatasetKind*, CompositeFieldUse>& Uses() {
    static std::map<const DatasetKind*, CompositeFieldUse> uses;
    return uses;
}

CompositeFieldUse UseOf(const DatasetKind& kind) {
    const std::lock_guard guard(g_usesGuard);
    const auto found = Uses().find(&kind);
    return found == Uses().end() ? CompositeFieldUse() : found->second;
}

}  // namespace

void SetCompositeFieldUse(const DatasetKind& kind, CompositeFieldUse use) {
    const std::lock_guard guard(g_usesGuard);
    Uses()[&kind] = std::move(use);
}

std::optional<String> CompositeUsingField(const Table& table, StringView field) {
    const WorkspacePtr workspace = table.GetWorkspace();
    if (!workspace || !workspace->Offers<CompositeDatasets>())
        return std::nullopt;
    const DatasetLocation at = Locate(table.Path());
    const String member = NameWithoutGroup(at.name);
    for (const auto& [name, definition] : CompositesIn(at)) {
        const CompositeFieldUse use = definition.kind ? UseOf(*definition.kind) : CompositeFieldUse();
        // An empty function, from a definition without a kind or a kind that registered none, is
        // passed over here, as calling it would throw.
        if (!use || !NamesTable(definition.members, member))
            continue;
        const StringArray fields = use(definition, member);
        if (std::ranges::any_of(fields, [&](const String& used) { return EqualsNoCase(used, field); }))
            return at.workspacePath + '/' + name;
    }
    return std::nullopt;
}

}  // namespace kessaline
