#include "host/data/composite_members.h"

#include "host/data/dataset_kinds.h"

namespace kessaline {

StringArray CompositesWithMember(const Table& table, const DatasetKind& kind) {
    StringArray paths;
    if (!table.Schema().HasShapes())
        return paths;
    const DatasetLocation at = Locate(table.Path());
    // Only a feature class of a feature dataset can be a member.
    if (!at.IsTable() || at.name.find('/') == String::npos)
        return paths;
    for (const auto& [name, definition] : CompositesIn(at)) {
        if (definition.kind == &kind && NamesTable(definition.members, at.name))
            paths.push_back(at.workspacePath + '/' + name);
    }
    return paths;
}

}  // namespace kessaline
