#include "host/data/files/zip_library.h"

const kessaline::ZipLibrary* KessalineZipLibrary() {
    static const kessaline::ZipLibrary library;
    return &library;
}
