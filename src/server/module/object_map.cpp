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
    Row<class GPFC2FC>,
    Row<class GPTable2Table>,
    Row<class GPAddField>,
    Row<class GPAppend>,
    Row<class GPCalculateDefaultClusterTolerance>,
    Row<class GPCalculateSpatialReference>,
    Row<class GPCopyFeatures>,
    Row<class GPCopyRows>,
    Row<class GPCreateCentroids>,
    Row<class GPCreateEnvelopes>,
    Row<class GPCreateRandomPoints>,
    Row<class GPExplode>,
    Row<class GPVegematic>,
    Row<class GPGetCount>,
    Row<class GPLayersAndTablesDomain>,
    Row<class GPLineExtend>,
    Row<class GPMerge>,
    Row<class GPProject>,
    Row<class GPProjectDefine>,
    Row<class GPSplitLines>,
    Row<class GPTablesDomain>,
    Row<class GPCreateFishnet>,
    Row<class GPCreateCustomGeoTransformation>,
    Row<class GPMergeBranch>,
    Row<class GPWeedFeatures>,
    Row<class GPDensifyFeatures>,
    Row<class GPGeodeticDensifyFeatures>,
    Row<class GPFlipFeatures>,
    Row<class GPSplitLineAtPointFeatures>,
    Row<class GPConvexHull>,
    Row<class GPConvertCoordinateNotation>,
    Row<class GPBearingDistanceToLine>,
    Row<class GPTableToEllipse>,
    Row<class GPXYToLine>,
};
// clang-format on

std::vector<ObjectMapRow> InitComObjectMap() {
    std::vector<ObjectMapRow> map;
    for (const auto& row : c_rows)
        map.push_back(row());
    return map;
}

}  // namespace kessaline
