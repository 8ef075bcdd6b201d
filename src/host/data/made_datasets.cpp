/*
 * Deletes the paths still listed at destruction; a failed deletion does not stop the next.
 */
#include "host/data/made_datasets.h"

#include "host/data/catalog.h"

namespace kessaline {

MadeDatasets::~MadeDatasets() {
    for (const String& path : m_paths) {
        try {
            DeleteDataset(path);
        } catch (...) {
        }
    }
}

}  // namespace kessaline
