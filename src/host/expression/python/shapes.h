#pragma once

#include "host/expression/python/interpreter.h"
#include "host/geometry/geometry.h"

namespace kessaline::python {

/// An object with the shape's measures and points as attributes, whose names ignore case; None for an empty shape.
Object NewShape(const Geometry& shape);

/// The shape that an object of `NewShape`, a point, a list of points, a list of such lists or None stands for.
/// One that is made of points is aware of Z and M, which are NaN where they are not given.
Geometry ShapeFromPython(PyObject* object, GeometryType type);

}  // namespace kessaline::python
