#pragma once

// The functions of libzip that the host calls. libzip brings OpenSSL's libcrypto with it, whose names the loader
// would bind on the start of every run, so it is linked only with a small library of its own (zip_library/), which
// the first call of `Zip()` loads: runs that open no archive never load it.

#include <zip.h>

#include "platform/library_table.h"

namespace kessaline {

/// Each member is the libzip function of its name after "zip_", in camel case. The defaults are taken only where the
/// table is made, in the library that links libzip.
struct ZipLibrary {
    decltype(&zip_discard) discard = zip_discard;
    decltype(&zip_error_fini) errorFini = zip_error_fini;
    decltype(&zip_error_init_with_code) errorInitWithCode = zip_error_init_with_code;
    decltype(&zip_error_strerror) errorStrerror = zip_error_strerror;
    decltype(&zip_file_get_external_attributes) fileGetExternalAttributes = zip_file_get_external_attributes;
    decltype(&zip_file_strerror) fileStrerror = zip_file_strerror;
    decltype(&zip_fclose) fclose = zip_fclose;
    decltype(&zip_fopen_index) fopenIndex = zip_fopen_index;
    decltype(&zip_fread) fread = zip_fread;
    decltype(&zip_get_num_entries) getNumEntries = zip_get_num_entries;
    decltype(&zip_open) open = zip_open;
    decltype(&zip_stat_index) statIndex = zip_stat_index;
    decltype(&zip_stat_init) statInit = zip_stat_init;
    decltype(&zip_strerror) strerror = zip_strerror;
};

}  // namespace kessaline

/// `Zip()` loads libzip on the first call; throws, naming what is missing, where it is not installed.
KESSALINE_LIBRARY_TABLE(ZipLibrary, Zip, "libkessaline_zip_library.so", "zip archives")
