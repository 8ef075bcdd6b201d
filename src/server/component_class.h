#pragma once

#include "platform/entry_points.h"

namespace kessaline {

/// A class that the library can create.
struct ComponentClass {
    ClassDescription description;
    Ref<IClassFactory> factory;
};

/// Defined in class_factory.h. The source file of a class ends by instantiating it,
///     template const ComponentClass& ClassOf<GPExplode>();
/// so the object map, which sees only this declaration, needs no header of any class.
template <class T>
const ComponentClass& ClassOf();

}  // namespace kessaline
