#pragma once

#include "host/expression/python/interpreter.h"
#include "platform/variant.h"

namespace kessaline::python {

/// Null becomes None, and a date a `datetime`.
Object ToPython(const Variant& value);

/// A time with a zone is taken in UTC. What is no number, text, date or bytes gives what `str` makes of it.
Variant FromPython(PyObject* object);

}  // namespace kessaline::python
