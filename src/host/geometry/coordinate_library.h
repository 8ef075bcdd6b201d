/*
 * Holds the addresses of PROJ functions in one table, so that callers go through `Proj()` and need
 * no link to PROJ themselves. `decltype(&f)` only names a type and does not need the symbol; the
 * initializers do, wherever a table is default-constructed, so making one elsewhere would bring
 * the link back. Objects, lists and contexts that these functions create have to go back through
 * the matching destroy member.
 */
#pragma once

// The functions of PROJ that the host calls. PROJ brings a client of web servers, TLS and TIFF with it, and loading
// them would slow the start of every run, so it is linked only with a small library of its own
// (coordinate_library/), which the first call of `Proj()` loads: runs that transform and look up no coordinate
// system never load it.

#include <proj_experimental.h>

#include "platform/library_table.h"

namespace kessaline {

/// Each member is the PROJ function of its name after "proj_", in camel case. The defaults are taken only where the
/// table is made, in the library that links PROJ.
struct CoordinateLibrary {
    // This text and that of `asWkt` belong to the object and go with it, or with the next such
    // call on it, so copy what has to last.
    decltype(&proj_as_proj_string) asProjString = proj_as_proj_string;
    decltype(&proj_as_wkt) asWkt = proj_as_wkt;
    // A context serves one thread at a time, so an object handed to another thread needs a context
    // of that thread first.
    decltype(&proj_assign_context) assignContext = proj_assign_context;
    decltype(&proj_clone) clone = proj_clone;
    decltype(&proj_context_create) contextCreate = proj_context_create;
    // Comes after the `destroy` of the objects that were made in the context.
    decltype(&proj_context_destroy) contextDestroy = proj_context_destroy;
    decltype(&proj_context_errno) contextErrno = proj_context_errno;
    decltype(&proj_context_errno_string) contextErrnoString = proj_context_errno_string;
    decltype(&proj_context_set_enable_network) contextSetEnableNetwork = proj_context_set_enable_network;
    decltype(&proj_coordoperation_get_accuracy) coordoperationGetAccuracy = proj_coordoperation_get_accuracy;
    decltype(&proj_coordoperation_get_grid_used) coordoperationGetGridUsed = proj_coordoperation_get_grid_used;
    // Bounds the index that `coordoperationGetGridUsed` takes, which starts at 0.
    decltype(&proj_coordoperation_get_grid_used_count) coordoperationGetGridUsedCount =
        proj_coordoperation_get_grid_used_count;
    decltype(&proj_coordoperation_has_ballpark_transformation) coordoperationHasBallparkTransformation =
        proj_coordoperation_has_ballpark_transformation;
    decltype(&proj_create) create = proj_create;
    decltype(&proj_create_cartesian_2D_cs) createCartesian2DCs = proj_create_cartesian_2D_cs;
    decltype(&proj_create_crs_to_crs_from_pj) createCrsToCrsFromPj = proj_create_crs_to_crs_from_pj;
    decltype(&proj_create_compound_crs) createCompoundCrs = proj_create_compound_crs;
    decltype(&proj_create_ellipsoidal_2D_cs) createEllipsoidal2DCs = proj_create_ellipsoidal_2D_cs;
    decltype(&proj_create_from_database) createFromDatabase = proj_create_from_database;
    decltype(&proj_create_from_name) createFromName = proj_create_from_name;
    // The lists of warnings and errors, where asked for, are the caller's to free with
    // `stringListDestroy`.
    decltype(&proj_create_from_wkt) createFromWkt = proj_create_from_wkt;
    decltype(&proj_create_geographic_crs_from_datum) createGeographicCrsFromDatum =
        proj_create_geographic_crs_from_datum;
    // The settings made on this factory context steer `createOperations`, so they come before it;
    // `operationFactoryContextDestroy` frees it.
    decltype(&proj_create_operation_factory_context) createOperationFactoryContext =
        proj_create_operation_factory_context;
    // Gives a list, perhaps an empty one, to free with `listDestroy`; each object that `listGet`
    // takes out of it needs a `destroy` of its own.
    decltype(&proj_create_operations) createOperations = proj_create_operations;
    decltype(&proj_create_projected_crs) createProjectedCrs = proj_create_projected_crs;
    decltype(&proj_coordoperation_get_towgs84_values) coordoperationGetTowgs84Values =
        proj_coordoperation_get_towgs84_values;
    decltype(&proj_crs_alter_geodetic_crs) crsAlterGeodeticCrs = proj_crs_alter_geodetic_crs;
    decltype(&proj_crs_demote_to_2D) crsDemoteTo2D = proj_crs_demote_to_2D;
    decltype(&proj_crs_get_coordinate_system) crsGetCoordinateSystem = proj_crs_get_coordinate_system;
    decltype(&proj_crs_get_coordoperation) crsGetCoordoperation = proj_crs_get_coordoperation;
    decltype(&proj_crs_get_datum_forced) crsGetDatumForced = proj_crs_get_datum_forced;
    decltype(&proj_crs_get_geodetic_crs) crsGetGeodeticCrs = proj_crs_get_geodetic_crs;
    // Of a compound system, index 0 is the horizontal part and 1 the vertical; an index past the
    // last part gives null.
    decltype(&proj_crs_get_sub_crs) crsGetSubCrs = proj_crs_get_sub_crs;
    decltype(&proj_cs_get_axis_count) csGetAxisCount = proj_cs_get_axis_count;
    decltype(&proj_cs_get_axis_info) csGetAxisInfo = proj_cs_get_axis_info;
    decltype(&proj_destroy) destroy = proj_destroy;
    decltype(&proj_ellipsoid_get_parameters) ellipsoidGetParameters = proj_ellipsoid_get_parameters;
    decltype(&proj_errno_reset) errnoReset = proj_errno_reset;
    // This list and that of `getCodesFromDatabase` end with a null and are freed with
    // `stringListDestroy`.
    decltype(&proj_get_authorities_from_database) getAuthoritiesFromDatabase = proj_get_authorities_from_database;
    decltype(&proj_get_celestial_body_name) getCelestialBodyName = proj_get_celestial_body_name;
    decltype(&proj_get_codes_from_database) getCodesFromDatabase = proj_get_codes_from_database;
    decltype(&proj_get_ellipsoid) getEllipsoid = proj_get_ellipsoid;
    // Takes the index of an identifier, from 0, and gives null where there is none, as for a
    // system without a code; so does `getIdCode`.
    decltype(&proj_get_id_auth_name) getIdAuthName = proj_get_id_auth_name;
    decltype(&proj_get_id_code) getIdCode = proj_get_id_code;
    decltype(&proj_get_name) getName = proj_get_name;
    decltype(&proj_get_prime_meridian) getPrimeMeridian = proj_get_prime_meridian;
    decltype(&proj_get_source_crs) getSourceCrs = proj_get_source_crs;
    decltype(&proj_get_target_crs) getTargetCrs = proj_get_target_crs;
    decltype(&proj_get_type) getType = proj_get_type;
    // Can also give an array of confidences, one for each match in the list, which
    // `intListDestroy` frees.
    decltype(&proj_identify) identify = proj_identify;
    decltype(&proj_info) info = proj_info;
    decltype(&proj_int_list_destroy) intListDestroy = proj_int_list_destroy;
    decltype(&proj_is_crs) isCrs = proj_is_crs;
    decltype(&proj_is_derived_crs) isDerivedCrs = proj_is_derived_crs;
    decltype(&proj_is_deprecated) isDeprecated = proj_is_deprecated;
    decltype(&proj_is_equivalent_to_with_ctx) isEquivalentToWithCtx = proj_is_equivalent_to_with_ctx;
    decltype(&proj_list_destroy) listDestroy = proj_list_destroy;
    decltype(&proj_list_ellps) listEllps = proj_list_ellps;
    decltype(&proj_list_get) listGet = proj_list_get;
    decltype(&proj_list_get_count) listGetCount = proj_list_get_count;
    decltype(&proj_list_operations) listOperations = proj_list_operations;
    decltype(&proj_log_func) logFunc = proj_log_func;
    // Gives a new object that takes longitude or easting first, as `WKSPoint` has them, whatever
    // order the authority defines; the object passed in still needs its own `destroy`.
    decltype(&proj_normalize_for_visualization) normalizeForVisualization = proj_normalize_for_visualization;
    decltype(&proj_operation_factory_context_destroy) operationFactoryContextDestroy =
        proj_operation_factory_context_destroy;
    decltype(&proj_operation_factory_context_set_allow_use_intermediate_crs)
        operationFactoryContextSetAllowUseIntermediateCrs =
            proj_operation_factory_context_set_allow_use_intermediate_crs;
    decltype(&proj_operation_factory_context_set_area_of_interest) operationFactoryContextSetAreaOfInterest =
        proj_operation_factory_context_set_area_of_interest;
    decltype(&proj_operation_factory_context_set_grid_availability_use) operationFactoryContextSetGridAvailabilityUse =
        proj_operation_factory_context_set_grid_availability_use;
    decltype(&proj_operation_factory_context_set_spatial_criterion) operationFactoryContextSetSpatialCriterion =
        proj_operation_factory_context_set_spatial_criterion;
    decltype(&proj_pj_info) pjInfo = proj_pj_info;
    decltype(&proj_prime_meridian_get_parameters) primeMeridianGetParameters = proj_prime_meridian_get_parameters;
    decltype(&proj_string_list_destroy) stringListDestroy = proj_string_list_destroy;
    decltype(&proj_todeg) todeg = proj_todeg;
    decltype(&proj_torad) torad = proj_torad;
    // A point that fails comes back with `HUGE_VAL` in its coordinates, so the result itself has
    // to be tested.
    decltype(&proj_trans) trans = proj_trans;
    // Works in place, with strides in bytes: over an array of `WKSPoint`, x and y each have a
    // stride of 16, the size of two doubles.
    decltype(&proj_trans_generic) transGeneric = proj_trans_generic;
};

}  // namespace kessaline

/// `Proj()` loads PROJ on the first call; throws, naming what is missing, where it is not installed.
KESSALINE_LIBRARY_TABLE(CoordinateLibrary, Proj, "libkessaline_coordinate_library.so", "coordinate systems")
