#pragma once

#include "host/framework/execution.h"

/// What the two tools that select share.
namespace kessaline {

enum class SelectionType { New = 0, Add = 1, Remove = 2, Subset = 3, Switch = 4, Clear };

/// Declares the parameter "selection_type".
void DeclareSelectionType(ParameterListBuilder& list, bool withClear);
SelectionType ParseSelectionType(const ParameterValues& values, int index);

/// Throws unless the parameter names a layer or a table view whose rows have ids.
TableSource DecodeLayerToSelect(const ParameterValues& values, int index);

/// Returns those of some rows of a layer that match.
using Matcher = std::function<IdSet(const TableSource& candidates)>;

/// Changes the selection of the input's layer; on any failure it stays as it was. Only `Clear` leaves the layer
/// without one: a selection of nothing stands for no rows. `Switch` and `Clear` do not call `match`.
void ChangeSelection(Execution& run, const TableSource& input, SelectionType type, const Matcher& match);

}  // namespace kessaline
