# Checks the layering of src/ from the includes: a file includes headers of its own layer and of
# layers below it, never of one above or beside it, and only ui/ and app/ include Qt.
#
#   cmake -DSOURCE_DIR=<checkout> -P check-layers.cmake
#
# Layers, lowest first; layers of the same rank stand beside each other and include none of
# the other's headers.
cmake_minimum_required(VERSION 3.25)
set(ranks base=0 utils=1 config=2 iam=3 asset_manager=4 agent=5 suites=6 ui=7 cli=7 app=8)
set(qt_layers ui app)

foreach(entry ${ranks})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 layer)
  list(GET parts 1 rank)
  set(rank_of_${layer} ${rank})
  list(APPEND layers ${layer})
endforeach()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp)
set(faults "")
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" layer ${file})
  if(NOT layer IN_LIST layers)
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^#include [<\"]")
  foreach(line ${includes})
    if(line MATCHES "^#include <Q" AND NOT layer IN_LIST qt_layers)
      list(APPEND faults "src/${file}: ${line} (Qt below the window)")
    elseif(line MATCHES "^#include \"([^/\"]+)/")
      set(other ${CMAKE_MATCH_1})
      if(other IN_LIST layers AND NOT other STREQUAL layer)
        if(rank_of_${other} GREATER_EQUAL rank_of_${layer})
          list(APPEND faults "src/${file}: ${line} (${layer}/ may not use ${other}/)")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes against the layering:\n${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files of src/ keep the layering")
