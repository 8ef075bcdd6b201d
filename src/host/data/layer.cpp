/*
 * Keeps the session's layers and groups in two lists and answers lookups by name without regard to
 * case. A layer or group that is added first pushes out whatever holds its name in either list. A
 * group stores just the names of its members, so removing one goes back through the layer list.
 */
#include "host/data/layer.h"

#include <algorithm>

#include "host/data/catalog.h"

namespace kessaline {

FieldInfo::Entry FieldInfo::Of(StringView field) const {
    const auto found =
        std::ranges::find_if(entries, [&](const Entry& entry) { return EqualsNoCase(entry.field, field); });
    Entry entry = found == entries.end() ? Entry{.field = String(field)} : *found;
    // An entry with no new name stands for the field's own. The copy is completed, not the stored
    // entry.
    if (entry.newName.empty())
        entry.newName = field;
    return entry;
}

QueryFilter Layer::Filter() const {
    QueryFilter filter = Definition();
    // Tests whether a selection is set, not whether it holds ids, so an empty one is applied too.
    if (selection)
        filter.And(*selection);
    return filter;
}

LayerStore& LayerStore::Session() {
    static LayerStore store;
    return store;
}

LayerPtr LayerStore::Find(StringView name) const {
    const auto found =
        std::ranges::find_if(m_layers, [&](const LayerPtr& layer) { return EqualsNoCase(layer->name, name); });
    return found == m_layers.end() ? nullptr : *found;
}

String LayerStore::FreeName(const String& name, Naming naming) const {
    String candidate = name;
    // A group's name blocks a candidate as a layer's does. The tenth chained try appends two
    // digits: B123456789 becomes B12345678910.
    for (int counter = 1; Find(candidate) || Group(candidate); ++counter) {
        switch (naming) {
            case Naming::Counted: candidate = Format("{}{}", name, counter); break;
            case Naming::Chained: candidate += Format("{}", counter); break;
            case Naming::Underscored: candidate = Format("{}_{}", name, counter); break;
        }
    }
    return candidate;
}

String LayerStore::NewLayerName(StringView stem, StringView suffix, Naming naming) const {
    return FreeName(String(stem) + String(suffix), naming);
}

String LayerStore::ProposedName(StringView path, StringView suffix, Naming naming) const {
    return NewLayerName(GPCatalogPath(path).GetBaseName(), suffix, naming);
}

LayerPtr LayerStore::Add(Layer layer) {
    Remove(layer.name);
    return m_layers.emplace_back(std::make_shared<Layer>(std::move(layer)));
}

bool LayerStore::Remove(StringView name) {
    const auto group =
        std::ranges::find_if(m_groups, [&](const auto& entry) { return EqualsNoCase(entry.first, name); });
    // Where no layer has the name either, `Find` gives null, which equals no stored pointer, and
    // the result is false.
    if (group == m_groups.end())
        return std::erase(m_layers, Find(name)) > 0;
    for (const String& member : group->second)
        std::erase(m_layers, Find(member));
    m_groups.erase(group);
    return true;
}

void LayerStore::AddGroup(StringView name, std::vector<Layer> members) {
    Remove(name);
    StringArray names;
    for (Layer& member : members) {
        member.name = Format("{}\\{}", name, member.name);
        // The name is taken from the stored layer, since `member` has been moved from.
        names.push_back(Add(std::move(member))->name);
    }
    m_groups.emplace_back(String(name), std::move(names));
}

std::optional<StringArray> LayerStore::Group(StringView name) const {
    const auto group =
        std::ranges::find_if(m_groups, [&](const auto& entry) { return EqualsNoCase(entry.first, name); });
    return group == m_groups.end() ? std::nullopt : std::optional(group->second);
}

}  // namespace kessaline
