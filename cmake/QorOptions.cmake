# Compiler settings shared by every target of ours.
# Debug builds carry the sanitizers. -Og is GCC's level for the edit-compile-debug cycle: it
# keeps the flow analysis the warnings need (maybe-uninitialized, dangling pointers, string
# overflows) and compiles the heavy Asio/Beast templates in little more than -O0's time (a
# benchmark file: 43 s of CPU at -O1, 24 s at -Og). Variable tracking (where an optimised-away
# local lives at each instruction) took about a third of the compile time of an instrumented
# file. The debug information is line tables by default: the sanitizers' reports and a backtrace
# need no more, and the types and locals of the full level made every compile of the test build
# about a fifth slower and its objects a third larger. -DQOR_DEBUG_INFO=full gives them back for
# a debugger session.
set(QOR_DEBUG_INFO "lines" CACHE STRING "debug information of Debug builds: lines or full")
set_property(CACHE QOR_DEBUG_INFO PROPERTY STRINGS lines full)
if(QOR_DEBUG_INFO STREQUAL "full")
  set(qor_debug_info "-g")
else()
  set(qor_debug_info "-g1")
endif()
set(CMAKE_CXX_FLAGS_DEBUG "-Og ${qor_debug_info} -fno-var-tracking")
set(CMAKE_C_FLAGS_DEBUG "-Og ${qor_debug_info} -fno-var-tracking")

# mold links the large instrumented test programs about three times faster than ld.bfd.
find_program(QOR_MOLD mold)
if(QOR_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

set(QOR_SANITIZE "none" CACHE STRING "none, address (ASan+UBSan) or thread (TSan)")
set_property(CACHE QOR_SANITIZE PROPERTY STRINGS none address thread)

if(QOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Every test runs as a program of its own; a position-independent one spends about 40% of its
  # start relocating its instrumented data. The test build is never shipped, so it goes without.
  add_link_options(-no-pie)
elseif(QOR_SANITIZE STREQUAL "thread")
  # Asio's fences make GCC warn that TSan cannot see them; that must not fail the build.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# A fuzzing build (clang): every object carries libFuzzer's coverage instrumentation; the fuzz
# programs link the fuzzer itself.
option(QOR_FUZZ "build the libFuzzer targets of fuzz/ (clang only)" OFF)
if(QOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QOR_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Warnings are errors in our own code; third-party headers come in as SYSTEM includes.
function(qor_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Werror)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow-uncaptured-local -Wnon-virtual-dtor -Werror)
  endif()
  # GCC 12's optimiser reports impossible overlapping copies inside std::string (GCC bug 105329)
  # wherever a short literal is inserted; optimised builds would stop on them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
  endif()
endfunction()

# One static library per layer of src/, built from the sources of its folder.
# A layer without sources yet is an INTERFACE library so that others can name it already.
function(qor_layer name)
  cmake_parse_arguments(L "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_PUBLIC_DEPS} PRIVATE ${L_PRIVATE_DEPS})
    qor_warnings(${name})
    qor_unity_build(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_PUBLIC_DEPS})
  endif()
endfunction()

# The libraries and the sandbox compile their files in batches of eight, one translation unit per
# batch: the templates and instantiations the files share (the test framework's, json's, fmt's)
# are then compiled once per batch instead of once per file, which about halves the time those
# files take. A test program passes BATCH_SIZE 0 and compiles as one unit: its files share far
# more (gtest, gmock, json and the fixtures) than they add, so each further batch was mostly the
# same headers parsed and the same templates instantiated again. The files of one unit share one
# anonymous namespace: a test file whose helpers' names another file of its program also uses
# keeps them in a namespace named after what it tests.
# -DCMAKE_UNITY_BUILD=OFF compiles every file alone, which shows an include a file misses.
function(qor_unity_build target)
  if(DEFINED CMAKE_UNITY_BUILD AND NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(U "" "BATCH_SIZE" "" ${ARGN})
  if(NOT DEFINED U_BATCH_SIZE)
    set(U_BATCH_SIZE 8)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${U_BATCH_SIZE})
endfunction()
