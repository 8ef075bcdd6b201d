#pragma once

#include "server/component_class.h"

namespace kessaline {

enum class ThreadingModel { Apartment, Free, Both };

/// One class of the library, with what steers its registration and the unload query.
struct ObjectMapRow : ComponentClass {
    /// The component categories that the class implements.
    std::vector<Guid> categories;
    /// Whether its factory hears of each unload query, through `IModuleUnloadNotify`.
    bool notifyUnload = false;
    std::optional<Guid> errorLookupService;
    ThreadingModel threadingModel = ThreadingModel::Apartment;

    /// A row without a factory registers no class but its first category, which its class name describes.
    bool IsCategory() const { return !factory; }
};

/// Every class of the library. Registration and `kavoDllDescribeClass` follow this order.
std::vector<ObjectMapRow> InitComObjectMap();

}  // namespace kessaline
