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
    Row<class GPCreateThiessenPolygons>,
    Row<class GPAddField>,
    Row<class GPCreateCentroids>,
    Row<class GPCreateEnvelopes>,
    Row<class GPCreateRandomPoints>,
    Row<class GPFC2FC>,
    Row<class GPTable2Table>,
    Row<class GPAddField>,
    Row<class GPAppend>,
    Row<class GPCopyFeatures>,
    Row<class GPCopyRows>,
    Row<class GPExplode>,
    Row<class GPVegematic>,
    Row<class GPGetCount>,
    Row<class GPLayersAndTablesDomain>,
    Row<class GPLineExtend>,
    Row<class GPSplitLines>,
    Row<class GPMerge>,
    Row<class GPTablesDomain>,
    Row<class GPCreateFishnet>,
    Row<class GPMergeBranch>,
    Row<class GPWeedFeatures>,
    Row<class GPDensifyFeatures>,
    Row<class GPFlipFeatures>,
    Row<class GPSplitLineAtPointFeatures>,
    Row<class GPConvexHull>,
};
// clang-format on

std::vector<ObjectMapRow> InitComObjectMap() {
    std::vector<ObjectMapRow> map;
    for (const auto& row : c_rows)
        map.push_back(row());
    return map;
}

}  // namespace kessaline
