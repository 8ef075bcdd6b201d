#include "host/geometry/coordinate_library.h"

const kessaline::CoordinateLibrary* KessalineCoordinateLibrary() {
    static const kessaline::CoordinateLibrary library;
    return &library;
}
