#include "tools/raster/mosaic_items_parameter.h"

#include "host/data/layer.h"
#include "platform/messages.h"

namespace kessaline {

PrimaryItems OpenPrimaryItems(Execution& run, int parameter, StringView categories) {
    const LayerPtr layer = LayerStore::Session().Find(run.Text(parameter));
    const String path = layer && layer->table ? layer->table->Path() : run.Path(parameter);
    if (!IsMosaicDataset(path))
        throw Error(msg::CannotOpen(run.Text(parameter)), E_FAIL);
    const String clause = layer ? String(Trim(layer->definitionQuery)) : String();
    MosaicDataset mosaic = MosaicDataset::Open(path);
    std::vector<ObjectId> items =
        mosaic.SelectItems(clause.empty() ? String(categories) : Format("( {} ) AND {}", clause, categories));
    return {std::move(mosaic), std::move(items)};
}

}  // namespace kessaline
