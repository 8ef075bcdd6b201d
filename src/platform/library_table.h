#pragma once

// The heavy third-party libraries that the host calls throughout are each linked only into a small module of their
// own, which makes a table of the library's functions; the host reaches the table through an accessor that loads the
// module on its first call. These declare both sides of that arrangement once for every table.

#include "platform/module_path.h"

/// Declares the entry point of the module that makes the table `Table` (a struct in namespace kessaline), named
/// Kessaline followed by the table's name, and `kessaline::accessor()`, which loads the module `file` on its first
/// call and gives its table; it throws, saying that the support for `what` is to be installed again, where the module
/// or its library is missing.
#define KESSALINE_LIBRARY_TABLE(Table, accessor, file, what)                                                \
    extern "C" const kessaline::Table* Kessaline##Table();                                                  \
    namespace kessaline {                                                                                   \
    inline const Table& accessor() {                                                                        \
        static const Table& table = LoadModule<decltype(Kessaline##Table)>(file, "Kessaline" #Table, what); \
        return table;                                                                                       \
    }                                                                                                       \
    }

/// Defines, in the module that links the library, the entry point that `KESSALINE_LIBRARY_TABLE` declares: the one
/// table, whose members take the library's functions as their defaults.
#define KESSALINE_LIBRARY_TABLE_ENTRY(Table)     \
    const kessaline::Table* Kessaline##Table() { \
        static const kessaline::Table table;     \
        return &table;                           \
    }
