#pragma once

// The functions of GEOS that the host calls. GEOS is a large C++ library whose every vtable the loader would bind on
// the start of each run, so it is linked only with a small library of its own (geos_library/), which the first call
// of `Geos()` loads: runs that compute no overlay, buffer or validity never load it.

#define GEOS_USE_ONLY_R_API
#include <geos_c.h>

#include "platform/library_table.h"

namespace kessaline {

/// Each member is the GEOS function of its name without "GEOS", "_" and "_r", in camel case. The defaults are taken
/// only where the table is made, in the library that links GEOS.
struct GeosLibrary {
    decltype(&GEOSBufferWithStyle_r) bufferWithStyle = GEOSBufferWithStyle_r;
    decltype(&GEOSContext_setErrorMessageHandler_r) contextSetErrorMessageHandler =
        GEOSContext_setErrorMessageHandler_r;
    decltype(&GEOSCoordSeq_copyFromBuffer_r) coordSeqCopyFromBuffer = GEOSCoordSeq_copyFromBuffer_r;
    decltype(&GEOSCoordSeq_copyToBuffer_r) coordSeqCopyToBuffer = GEOSCoordSeq_copyToBuffer_r;
    decltype(&GEOSCoordSeq_getSize_r) coordSeqGetSize = GEOSCoordSeq_getSize_r;
    decltype(&GEOSDifference_r) difference = GEOSDifference_r;
    decltype(&GEOSGeomTypeId_r) geomTypeId = GEOSGeomTypeId_r;
    decltype(&GEOSGeom_createCollection_r) geomCreateCollection = GEOSGeom_createCollection_r;
    decltype(&GEOSGeom_createLineString_r) geomCreateLineString = GEOSGeom_createLineString_r;
    decltype(&GEOSGeom_createLinearRing_r) geomCreateLinearRing = GEOSGeom_createLinearRing_r;
    decltype(&GEOSGeom_createPointFromXY_r) geomCreatePointFromXY = GEOSGeom_createPointFromXY_r;
    decltype(&GEOSGeom_createPolygon_r) geomCreatePolygon = GEOSGeom_createPolygon_r;
    decltype(&GEOSGeom_destroy_r) geomDestroy = GEOSGeom_destroy_r;
    decltype(&GEOSGeom_clone_r) geomClone = GEOSGeom_clone_r;
    decltype(&GEOSGeom_createEmptyPolygon_r) geomCreateEmptyPolygon = GEOSGeom_createEmptyPolygon_r;
    decltype(&GEOSGeom_getCoordSeq_r) geomGetCoordSeq = GEOSGeom_getCoordSeq_r;
    decltype(&GEOSGeom_getDimensions_r) geomGetDimensions = GEOSGeom_getDimensions_r;
    decltype(&GEOSGetExteriorRing_r) getExteriorRing = GEOSGetExteriorRing_r;
    decltype(&GEOSGetGeometryN_r) getGeometryN = GEOSGetGeometryN_r;
    decltype(&GEOSGetInteriorRingN_r) getInteriorRingN = GEOSGetInteriorRingN_r;
    decltype(&GEOSGetNumGeometries_r) getNumGeometries = GEOSGetNumGeometries_r;
    decltype(&GEOSGetNumInteriorRings_r) getNumInteriorRings = GEOSGetNumInteriorRings_r;
    decltype(&GEOSIntersection_r) intersection = GEOSIntersection_r;
    decltype(&GEOSMakeValid_r) makeValid = GEOSMakeValid_r;
    decltype(&GEOSPolygonize_r) polygonize = GEOSPolygonize_r;
    decltype(&GEOSPointOnSurface_r) pointOnSurface = GEOSPointOnSurface_r;
    decltype(&GEOSGeomGetX_r) geomGetX = GEOSGeomGetX_r;
    decltype(&GEOSGeomGetY_r) geomGetY = GEOSGeomGetY_r;
    decltype(&GEOSPreparedGeom_destroy_r) preparedGeomDestroy = GEOSPreparedGeom_destroy_r;
    decltype(&GEOSUnaryUnion_r) unaryUnion = GEOSUnaryUnion_r;
    decltype(&GEOSUnaryUnionPrec_r) unaryUnionPrec = GEOSUnaryUnionPrec_r;
    decltype(&GEOS_finish_r) finish = GEOS_finish_r;
    decltype(&GEOS_interruptRegisterCallback) interruptRegisterCallback = GEOS_interruptRegisterCallback;
    decltype(&GEOS_interruptRequest) interruptRequest = GEOS_interruptRequest;
    decltype(&GEOS_init_r) init = GEOS_init_r;
    decltype(&GEOSisEmpty_r) isEmpty = GEOSisEmpty_r;
    decltype(&GEOSisValid_r) isValid = GEOSisValid_r;
};

}  // namespace kessaline

/// `Geos()` loads GEOS on the first call; throws, naming what is missing, where it is not installed.
KESSALINE_LIBRARY_TABLE(GeosLibrary, Geos, "libkessaline_geos_library.so", "geometric operations")
