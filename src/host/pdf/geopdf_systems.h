#pragma once

#include <optional>

#include "host/geometry/spatial_reference.h"
#include "host/pdf/pdf_file.h"

/// The coordinate systems of GeoPDF map frames in the OGC encoding, built from the codes and entries of their
/// projection dictionaries.
namespace kessaline::geopdf {

/// The code of a known system, by EPSG where it has one and otherwise by PROJ's other authorities.
SpatialReference SystemOfCode(int code);

/// The geographic system of a datum code ("WGE", "NAR", "IND-B", in any case): none for another code.
std::optional<int> DatumSystemCode(StringView datumCode);
/// The state plane system of a zone on NAD83 or NAD27: none where the zone has none.
std::optional<int> StatePlaneSystemCode(int zone, bool nad83);

/// A builder of one projected system from a projection dictionary, or none when the dictionary misses what it
/// needs. Throws where a getter of the dictionary fails (an entry whose text holds no number).
struct ProjectionRecipe;
const ProjectionRecipe* RecipeOf(StringView projectionType);
std::optional<SpatialReference> BuildProjectedSystem(const ProjectionRecipe& recipe, const pdf::GeoPDFProjection& d,
                                                     const SpatialReference& geographic);

/// The map's system as text, or none: then `errorCode` holds 1757, 1759, 1760 or 1762 (with the projection code in
/// `errorArgument`), or stays 0 when the dictionary has no datum.
std::optional<String> BuildSpatialReference(const pdf::GeoPDFProjection& projection, int& errorCode,
                                            String& errorArgument);

}  // namespace kessaline::geopdf
