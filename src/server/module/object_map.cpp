/*
 * Builds the list of classes that the library offers. A constant table holds one function per
 * class, and `InitComObjectMap` calls them in table order to make the rows. The class lookup takes
 * the list over to index it, and registration walks the same rows. A class is offered by adding
 * its line to the table, and a line put in the middle shifts the description index of the classes
 * after it.
 */
#include "server/module/object_map.h"

namespace kessaline {

// Makes the row of one class from what `ClassOf` tells of it. Writing `Row<class GPBuffer>` also
// declares the class in this namespace, so the table needs no header of any tool.
template <class T>
static ObjectMapRow Row() {
    // Only the `ComponentClass` base is filled. The other members keep their defaults: no
    // categories, no unload notice, no error lookup service, and the Apartment model.
    return {ClassOf<T>()};
}

// clang-format off
constexpr ObjectMapRow (*c_rows[])() = {
    Row<class GPBuffer>,
    Row<class GPErase>,
    Row<class GPFrequency>,
    Row<class GPIdentity>,
    Row<class GPIntersect>,
    Row<class GPNear>,
    Row<class GPNearTable>,
    Row<class GPPointDistance>,
    Row<class GPStatistics>,
    Row<class GPSymDiff>,
    Row<class GPUnion>,
    Row<class GPUpdate>,
    Row<class GPCreateThiessenPolygons>,
    Row<class GPTabulate>,
    Row<class GPPolygonNeighbor>,
    Row<class GPGraphicBuffer>,
    Row<class GPFC2FC>,
    Row<class GPTable2Table>,
    Row<class GPAddField>,
    Row<class GPAddJoin>,
    Row<class GPAlterField>,
    Row<class GPAddXY>,
    Row<class GPAppend>,
    Row<class GPCalculate>,
    Row<class GPCalculateDefaultClusterTolerance>,
    Row<class GPCalculateSpatialReference>,
    Row<class GPCalculateValue>,
    Row<class GPCheckGeometries>,
    Row<class GPRebox>,
    Row<class GPCopy>,
    Row<class GPCopyFeatures>,
    Row<class GPCopyRows>,
    Row<class GPCreateAreas>,
    Row<class GPCreateCentroids>,
    Row<class GPCreateEnvelopes>,
    Row<class GPCreateFeatureClass>,
    Row<class GPCreateUnRegisteredFeatureClass>,
    Row<class GPCreateFeatureDataset>,
    Row<class GPCreateIndex>,
    Row<class GPCreateLines>,
    Row<class GPCreatePoints>,
    Row<class GPCreateRandomPoints>,
    Row<class GPCreateTable>,
    Row<class GPCreateUnRegisteredTable>,
    Row<class GPDelete>,
    Row<class GPDeleteFeatures>,
    Row<class GPDeleteIndex>,
    Row<class GPDeleteRows>,
    Row<class GPDropField>,
    Row<class GPDropJoin>,
    Row<class GPEliminate>,
    Row<class GPExplode>,
    Row<class GPVegematic>,
    Row<class GPFindDupFeatures>,
    Row<class GPDeleteDupFeatures>,
    Row<class GPGetCount>,
    Row<class GPLayersAndTablesDomain>,
    Row<class GPLineExtend>,
    Row<class GPMerge>,
    Row<class GPPivotTable>,
    Row<class GPPolyLine>,
    Row<class GPProject>,
    Row<class GPProjectDefine>,
    Row<class GPRename>,
    Row<class GPRepairGeometries>,
    Row<class GPMakeQueryLayer>,
    Row<class GPSplitLines>,
    Row<class GPTablesDomain>,
    Row<class GPCreateFishnet>,
    Row<class GPCreateCustomGeoTransformation>,
    Row<class GPMergeBranch>,
    Row<class GPAdjust3DZ>,
    Row<class GPJoinItem>,
    Row<class GPTrimLine>,
    Row<class GPWeedFeatures>,
    Row<class GPDensifyFeatures>,
    Row<class GPGeodeticDensifyFeatures>,
    Row<class GPFlipFeatures>,
    Row<class GPSortFeatures>,
    Row<class GPSplitLineAtPointFeatures>,
    Row<class GPConvexHull>,
    Row<class GPEliminatePolygonPart>,
    Row<class GPConvertCoordinateNotation>,
    Row<class GPBearingDistanceToLine>,
    Row<class GPTableToEllipse>,
    Row<class GPXYToLine>,
    Row<class GPTransposeFields>,
    Row<class GPCalculateEndTime>,
    Row<class GPConvertTimeField>,
    Row<class GPConvertTimeZone>,
    Row<class GPTruncateTable>,
    Row<class GPAddIncrementingIDField>,
};
// clang-format on

std::vector<ObjectMapRow> InitComObjectMap() {
    // Each call makes a new list. `WithLookup` calls it for a static object, so it runs once,
    // unless an exception leaves that object unbuilt; then the next request tries again.
    std::vector<ObjectMapRow> map;
    for (const auto& row : c_rows)
        map.push_back(row());
    return map;
}

}  // namespace kessaline
