/*
 * Lends callers one static kernels object, which they must not delete.
 */
#include "engines/photogrammetry/kernels/kernels.h"

kessaline::PhotogrammetryKernels* KessalinePhotogrammetryKernels() {
    static kessaline::kernels::Kernels kernels;
    return &kernels;
}
