#include "host/data/tilecache/lerc_library.h"

const kessaline::LercLibrary* KessalineLercLibrary() {
    static const kessaline::LercLibrary library;
    return &library;
}
