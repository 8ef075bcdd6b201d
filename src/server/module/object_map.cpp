#include "server/module/object_map.h"

namespace kessaline {

template <class T>
static ObjectMapRow Row() {
    return {ClassOf<T>()};
}

// clang-format off
constexpr ObjectMapRow (*c_rows[])() = {
    Row<class GPErase>,
    Row<class GPIdentity>,
    Row<class GPIntersect>,
    Row<class GPSymDiff>,
    Row<class GPUnion>,
    Row<class GPUpdate>,
    Row<class GPAddField>,
    Row<class GPExplode>,
    Row<class GPGetCount>,
    Row<class GPLayersAndTablesDomain>,
    Row<class GPTablesDomain>,
    Row<class GPMergeBranch>,
};
// clang-format on

std::vector<ObjectMapRow> InitComObjectMap() {
    std::vector<ObjectMapRow> map;
    for (const auto& row : c_rows)
        map.push_back(row());
    return map;
}

}  // namespace kessaline
