/*
 * Resolves a tool parameter to a mosaic dataset and selects items from it. MosaicOfParameter finds
 * the path and the layer's query, and OpenPrimaryItems joins that query to the category clause.
 */
#include "tools/raster/mosaic_items_parameter.h"

#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "platform/messages.h"

namespace kessaline {

std::optional<std::pair<String, String>> MosaicOfParameter(const ParameterValues& values, int parameter) {
    if (!values.Has(parameter))
        return std::nullopt;
    const LayerPtr layer = FindLayer(values.Text(parameter));
    String path = values.Path(parameter), query;
    // A raster layer supplies its own dataset and where clause; another layer replaces the path
    // only if it has a table.
    if (layer && layer->raster) {
        path = layer->raster->dataset;
        query = Trim(layer->raster->whereClause);
    } else if (layer) {
        if (layer->table)
            path = layer->table->Path();
        query = Trim(layer->definitionQuery);
    }
    if (!IsMosaicDataset(path))
        return std::nullopt;
    return std::pair{path, query};
}

PrimaryItems OpenPrimaryItems(Execution& run, int parameter, StringView categories) {
    const auto found = MosaicOfParameter(run, parameter);
    if (!found)
        throw Error(msg::CannotOpen(run.Text(parameter)), E_FAIL);
    const auto& [path, clause] = *found;
    MosaicDataset mosaic = MosaicDataset::Open(path);
    // Without the parentheses, a definition such as A = 1 OR B = 2 would apply the category to B =
    // 2 alone.
    std::vector<ObjectId> items =
        mosaic.SelectItems(clause.empty() ? String(categories) : Format("( {} ) AND {}", clause, categories));
    return {std::move(mosaic), std::move(items)};
}

}  // namespace kessaline
