# Each source folder is one target, made of every .cpp file in and below it, with one test program.

function(_kessaline_sources result folder)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    set(${result} ${sources} PARENT_SCOPE)
endfunction()

# g++ leaves an empty unwind entry for the cold part of a function that ends up with no code, and the linker may keep
# it in the search table that a throw looks its frames up in, tied with the real entry of the code that starts there:
# a throw from that code finds no handler where the layout puts the empty one second, and ends the process. Every
# library and program is linked and then rid of its empty entries, so that no layout hides a function. Its pages then
# leave the system's cache, where the linker leaves them in large blocks that are mapped whole into every run that
# touches one.
add_executable(unwind_entries ${PROJECT_SOURCE_DIR}/cmake/unwind_entries.cpp)
function(kessaline_linked name)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${KESSALINE_CODE_ORDER})
    add_custom_command(TARGET ${name} POST_BUILD COMMAND unwind_entries $<TARGET_FILE:${name}> VERBATIM)
    add_dependencies(${name} unwind_entries)
endfunction()

# The libraries find each other by relative paths, so the tree can be moved as a whole: build/lib holds them as
# lib/kessaline does once they are installed, and the path they are linked with serves both. Each binds the names it
# defines to its own definitions when it is linked, so that the loader looks up only what it takes from others: the
# names that two of them define are of constants, types and vtables, which are alike in each.
function(kessaline_install_library name)
    set_target_properties(${name} PROPERTIES INSTALL_RPATH $ORIGIN BUILD_WITH_INSTALL_RPATH ON)
    target_link_options(${name} PRIVATE LINKER:-Bsymbolic)
    install(TARGETS ${name} DESTINATION lib/kessaline)
    kessaline_linked(${name})
endfunction()

# A library that the layers load on first use (`LoadModuleEntry`) gets beside it the list of the libraries that it
# stands on, each after those it needs, which are then opened one by one ahead of it: each finds its own names among a
# few libraries, where the loader would look them all up along the whole tree, GDAL's 120 libraries deep.
add_executable(load_order ${PROJECT_SOURCE_DIR}/cmake/load_order.cpp)
target_link_libraries(load_order PRIVATE ${CMAKE_DL_LIBS})
function(kessaline_loaded_on_first_use)
    foreach(name ${ARGN})
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND load_order $<TARGET_FILE:${name}> $<TARGET_FILE:${name}>.load-order VERBATIM)
        add_dependencies(${name} load_order)
        install(FILES $<TARGET_FILE:${name}>.load-order DESTINATION lib/kessaline)
    endforeach()
endfunction()

# kessaline_library(NAME SHARED|OBJECT FOLDER [USES layer...] [PRIVATE third-party...] [EXCLUDE regex])
function(kessaline_library name kind folder)
    cmake_parse_arguments(ARG "" EXCLUDE "USES;PRIVATE" ${ARGN})
    _kessaline_sources(sources ${folder})
    if(ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX ${ARG_EXCLUDE})
    endif()
    add_library(${name} ${kind} ${sources} ${PROJECT_BINARY_DIR}/empty.cpp)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME kessaline_${name} DEFINE_SYMBOL "")
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_USES} PRIVATE ${ARG_PRIVATE})
    target_precompile_headers(${name} REUSE_FROM standard_headers)
    # Each function in a section of its own, which the link lays out in the order of the runs that use it
    # (KESSALINE_CODE_ORDER).
    target_compile_options(${name} PRIVATE -ffunction-sections)
    if(NOT kind STREQUAL OBJECT)
        kessaline_install_library(${name})
    endif()
endfunction()

# kessaline_tests(FOLDER [library...] [LOADS_TOOLS] [SHARDS count]): the program test_<folder>, with "_" for "/".
# LOADS_TOOLS is for tests that load libkessaline.so through the class registry. SHARDS deals the cases of a long
# program out to several CTest tests, which run side by side.
function(kessaline_tests folder)
    cmake_parse_arguments(ARG LOADS_TOOLS SHARDS "" ${ARGN})
    _kessaline_sources(sources ${folder})
    if(NOT sources)
        return()
    endif()
    string(REPLACE / _ name test_${folder})
    add_executable(${name} ${sources})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE test_support ${ARG_UNPARSED_ARGUMENTS})
    if(ARG_LOADS_TOOLS OR framework IN_LIST ARG_UNPARSED_ARGUMENTS)
        target_link_libraries(${name} PRIVATE tool_test_support)
    endif()
    if(ARG_LOADS_TOOLS)
        add_dependencies(${name} tool_library)
    endif()
    target_precompile_headers(${name} REUSE_FROM test_headers)
    kessaline_linked(${name})
    if(NOT ARG_SHARDS)
        add_test(NAME ${folder} COMMAND ${name} --gtest_brief=1)
        return()
    endif()
    foreach(shard RANGE 1 ${ARG_SHARDS})
        math(EXPR index "${shard} - 1")
        add_test(NAME ${folder}/${shard}
            COMMAND env GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${index} $<TARGET_FILE:${name}> --gtest_brief=1)
    endforeach()
endfunction()

set(KESSALINE_STANDARD_HEADERS <algorithm> <array> <atomic> <cmath> <cstdint> <filesystem> <functional> <limits> <map>
    <memory> <mutex> <numeric> <optional> <ranges> <set> <span> <string> <string_view> <unordered_map> <unordered_set>
    <utility> <variant> <vector>)

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/empty.cpp CONTENT "")
add_library(standard_headers OBJECT ${PROJECT_BINARY_DIR}/empty.cpp)
target_precompile_headers(standard_headers PRIVATE ${KESSALINE_STANDARD_HEADERS})
