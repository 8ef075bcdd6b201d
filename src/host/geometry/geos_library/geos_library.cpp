#include "host/geometry/geos_library.h"

const kessaline::GeosLibrary* KessalineGeosLibrary() {
    static const kessaline::GeosLibrary library;
    return &library;
}
