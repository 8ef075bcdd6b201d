/*
 * Works out and stores the new selection of a layer for the tools that select. A caller declares
 * and parses the type, decodes the layer with DecodeLayerToSelect, and passes both to
 * ChangeSelection with a function that finds matches. NewSelection then does the set arithmetic,
 * and the layer is touched only in the last step.
 */
#include "tools/layers/selection.h"

#include "platform/messages.h"
#include "server/object_ids.h"

namespace kessaline {
namespace {

// The first entry is also the default of the parameter, through names.front() in
// DeclareSelectionType.
constexpr Keyword<SelectionType> c_selectionTypes[] = {
    {"NEW_SELECTION", SelectionType::New},
    {"ADD_TO_SELECTION", SelectionType::Add},
    {"REMOVE_FROM_SELECTION", SelectionType::Remove},
    {"SUBSET_SELECTION", SelectionType::Subset},
    {"SWITCH_SELECTION", SelectionType::Switch},
    {"CLEAR_SELECTION", SelectionType::Clear},
};

std::optional<IdSet> NewSelection(const TableSource& input, SelectionType type, const Matcher& match) {
    const IdSet current = input.layer->selection.value_or(IdSet());
    TableSource all = input;
    // The ids of the layer's definition replace those of the decoded input, so that rows outside
    // the present selection can be found as well.
    all.filter.ids = input.layer->definitionIds;
    TableSource selected = all;
    // A layer without a selection counts as an empty set here, so removal and subset then have no
    // candidates.
    selected.filter.And(current);
    switch (type) {
        case SelectionType::New: return match(all);
        case SelectionType::Add: return current.Union(match(all));
        case SelectionType::Remove: return current.Difference(match(selected));
        case SelectionType::Subset: return match(selected);
        // For rows 1 to 5 with 2 and 4 selected this gives 1, 3 and 5; with no selection it gives
        // all rows of the layer.
        case SelectionType::Switch: return all.table->SelectIds(all.filter).Difference(current);
        case SelectionType::Clear: break;
    }
    return std::nullopt;
}

}  // namespace

void DeclareSelectionType(ParameterListBuilder& list, bool withClear) {
    StringArray names;
    for (const auto& [name, type] : c_selectionTypes) {
        if (withClear || type != SelectionType::Clear)
            names.emplace_back(name);
    }
    list.Input("selection_type", {2879, "Selection type"}, DataType::Text)
        .Optional(names.front())
        .Within(Domain::Keywords(names));
}

SelectionType ParseSelectionType(const ParameterValues& values, int index) {
    return values.Choice(index, c_selectionTypes);
}

TableSource DecodeLayerToSelect(const ParameterValues& values, int index) {
    TableSource input = values.DecodeTableView(index);
    RequireObjectIds(input);
    if (!input.layer)
        throw Error(msg::CannotOpen(input.text).With("Only a layer or a table view can have a selection."));
    return input;
}

void ChangeSelection(Execution& run, const TableSource& input, SelectionType type, const Matcher& match) {
    std::optional<IdSet> selection = NewSelection(input, type, match);
    // The matching may take long, so the check comes after it and directly before the only change.
    run.CheckMayCommit();
    input.layer->selection = std::move(selection);
}

}  // namespace kessaline
