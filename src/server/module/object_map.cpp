#include "server/module/object_map.h"

namespace kessaline {

template <class T>
static ObjectMapRow Row() {
    return {ClassOf<T>()};
}

// clang-format off
std::vector<ObjectMapRow> InitComObjectMap() {
    return {
    };
}
// clang-format on

}  // namespace kessaline
