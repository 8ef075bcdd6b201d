#pragma once

// A drawing (.dxf, .dwg, .dgn) as a read-only container of five feature classes: Point (points, block references),
// Polyline (every linear entity, curves as lines within 0.001 of them), Polygon (closed lines, circles, solids,
// hatches), Annotation (texts and attributes, of the coverage-annotation feature type) and MultiPatch (3D faces,
// polyface meshes). Every class is listed, also when the drawing has nothing of its kind, so that "site.dxf/Polyline"
// always names a class. A class's schema is known without reading the entities, and its rows are read from the file
// one entity at a time as a cursor asks for them, so that no class is held in memory.
//
// Guarantees (each has a test of its name):
// - ClassesAlwaysListed: the five classes are there in every drawing, each with the fields that Export to CAD reads.
// - EntitiesInTheirClass: an entity gives a row in each class that holds its shape, with its layer, colour,
//   linetype, handle and the document's name, path, type and version; a closed line is in Polyline and Polygon.
// - ReferenceOfTheDrawing: the coordinate system is the drawing's "KAVO_PRJ", else the .prj of the drawing's name,
//   else "KAVO_CAD.prj" in its folder; `DrawingReference` says the same.
// - ReadOnly: nothing can be written, renamed or deleted in a drawing through it.
// - DrawingsGoWithTheirCompanions: a drawing is a dataset of its own kind; copying, renaming and deleting it take the
//   .prj and .wld of its name along, and a copy over another drawing leaves none of that one's companions.

#include <filesystem>

#include "host/data/workspace_factory.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline::cad {

/// The classes of a drawing, in the order in which it lists them.
inline constexpr StringView c_cadClassNames[] = {"Point", "Polyline", "Polygon", "Annotation", "MultiPatch"};

/// The attribute fields of a class of a drawing; Annotation has the text fields besides.
Fields CadClassFields(bool annotation);

/// The position in `c_cadClassNames` of a class that holds the rows of the first entity of a drawing that gives any,
/// found by reading up to that entity alone; none for a drawing whose classes hold nothing. A walk of any of the
/// drawing's classes through to its end counts the rows of all of them on its way.
std::optional<size_t> FirstClassWithRows(const String& path);

/// The coordinate system of a drawing, as its classes have it, found without reading its entities where the drawing
/// keeps none of its own; unknown for none.
SpatialReference DrawingReference(const std::filesystem::path& path);

}  // namespace kessaline::cad

namespace kessaline {

WorkspaceFactory CadWorkspaceFactory();

}  // namespace kessaline
