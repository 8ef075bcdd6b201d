/*
 * Lets shapes of several stored types share one table definition: AdmitShape widens it by each
 * type found, and ConformShape turns a shape that was read into the resulting type.
 */
#include "host/data/stored_shapes.h"

#include "host/geometry/densify.h"
#include "platform/error.h"

namespace kessaline {

void AdmitShape(GeometryDef& definition, WkbType type, int dimension, bool hasZ, bool hasM) {
    using enum GeometryType;
    // Stands in for a stored type that has no shape type of its own, such as a polyline for
    // dimension 1.
    const GeometryType ofCollection = dimension == 0 ? Multipoint : dimension == 1 ? Polyline : Polygon;
    // Of two types of one dimension, the later holds the shapes of both.
    definition.type = std::max(definition.type, ShapeTypeOf(type) == Null ? ofCollection : ShapeTypeOf(type));
    // Only ever switched on, so one shape with Z gives it to the whole table.
    definition.hasZ |= hasZ;
    definition.hasM |= hasM;
}

void ConformShape(Geometry& shape, const GeometryDef& definition) {
    if (shape.Type() != definition.type) {
        // An empty shape fits any type, and a single vertex any type of its dimension, such as a
        // multipoint of one in a table of points.
        const bool fits =
            shape.IsEmpty() || (Dimension(shape.Type()) == Dimension(definition.type) &&
                                (definition.type == GeometryType::Multipoint ||
                                 definition.type == GeometryType::Multipatch || shape.VertexCount() == 1));
        if (!fits)
            throw Error(Format("A table of the shape type {} holds a {}.", GeometryTypeName(definition.type),
                               GeometryTypeName(shape.Type())));
        Geometry retyped = shape.EmptyLike(definition.type);
        retyped.Append(Linearize(shape));  // a multipatch has no curves
        shape = std::move(retyped);
    }
    if (shape.HasZ() != definition.hasZ || shape.HasM() != definition.hasM)
        shape.SetAwareness(definition.hasZ, definition.hasM);
}

}  // namespace kessaline
