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
# Each segment starts a page of its own: this mold may otherwise begin the read-only-after-relocation range on a page
# that no segment maps, when an empty thread-local segment falls just before a page boundary, and the loader then
# refuses the program ("cannot apply additional memory protection after relocation"). Its search table of unwind
# entries keeps the empty ones that g++ leaves for a cold part with no code, which every link is followed by dropping
# (kessaline_linked in Targets.cmake); the runner's tests name any function that a table hides, or that an empty entry
# lies in. The code is grouped by its sections' prefixes, the cold parts apart from the rest and the code run only at
# start together, so that a start touches fewer pages: some hundred page faults fewer for the command's help.
add_link_options(-fuse-ld=mold LINKER:--as-needed LINKER:-z,defs LINKER:-z,separate-loadable-segments
    LINKER:-z,keep-text-section-prefix)

find_program(CCACHE ccache)
if(CCACHE)
    # Relative paths let checkouts share a cache; the sloppiness lets it cache users of a precompiled header.
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
    add_compile_options(-fpch-preprocess)
endif()
