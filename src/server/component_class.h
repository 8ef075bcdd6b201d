#pragma once

#include "platform/entry_points.h"

namespace kessaline {

/// A class that the library can create.
struct ComponentClass {
    ClassDescription description;
    Ref<IClassFactory> factory;
};

/// What the library holds of a class: constants, laid out as the library is loaded, so that the object map is built
/// without running any code of the classes' own, which lies spread over the whole library.
struct ClassRecord {
    ClassDescription description;
    IClassFactory* factory;
};

/// Defined in class_factory.h. The source file of a class ends by instantiating it,
///     template struct ClassRecordOf<GPExplode>;
/// so the object map, which sees only this declaration, needs no header of any class.
template <class T>
struct ClassRecordOf {
    static const ClassRecord value;
};

}  // namespace kessaline
