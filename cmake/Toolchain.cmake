# Compiler, linker and cache settings that hold for every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

# Designated initialisers leave members out on purpose. The last three are false alarms of g++ 12 inside its own
# standard library. Fused multiply-add is off so that results are the same on every processor.
add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers
    -Wno-restrict -Wno-maybe-uninitialized -Wno-array-bounds
    -fPIC -fno-semantic-interposition -fvisibility-inlines-hidden -ffp-contract=off)
# The linker is LLVM's, of version 16 at least: it packs the relocations that only add the load address into bitmaps
# (DT_RELR) and marks the library as needing a loader that reads them (GLIBC_ABI_DT_RELR), where each took 24 bytes and
# was read at every start: the tool library's 31,226 took 0.9 MB of its file, and take 7.5 KB. Each segment starts a
# page of its own. g++ leaves an empty unwind entry for a cold part with no code, which every link is followed by
# dropping (kessaline_linked in Targets.cmake); the runner's tests name any function that a table hides, or that an
# empty entry lies in. The code is grouped by its sections' prefixes, the cold parts apart from the rest and the code
# run only at start together, so that a start touches fewer pages: some hundred page faults fewer for the command's
# help.
find_program(KESSALINE_LLD NAMES ld.lld PATHS /usr/lib/llvm-16/bin NO_DEFAULT_PATH REQUIRED)
cmake_path(GET KESSALINE_LLD PARENT_PATH kessaline_lld_folder)
add_link_options(-B${kessaline_lld_folder} -fuse-ld=lld LINKER:--as-needed LINKER:-z,defs
    LINKER:-z,pack-relative-relocs LINKER:-z,separate-loadable-segments LINKER:-z,keep-text-section-prefix)
# The functions that runs execute come first in each library, those that most kinds of run share ahead of the rest,
# so that a run's code lies in few pages rather than all over the library: each page of code that a run touches
# brings the 64 KiB around it. scripts/order-code writes the list from runs of typical tools.
set(KESSALINE_CODE_ORDER ${PROJECT_SOURCE_DIR}/cmake/code_order.txt)
add_link_options(LINKER:--symbol-ordering-file=${KESSALINE_CODE_ORDER} LINKER:--no-warn-symbol-ordering)

find_program(CCACHE ccache)
if(CCACHE)
    # Relative paths let checkouts share a cache; the sloppiness lets it cache users of a precompiled header.
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
    add_compile_options(-fpch-preprocess)
endif()
