# Precompiled headers: the standard and third-party headers that nearly every file of a target
# includes are parsed once per target instead of once per file. Only targets with enough files
# to repay the header's own compile get one. ./dev tells ccache to cache files built with it.
option(QOR_PRECOMPILED_HEADERS "precompile the common headers of the larger targets" ON)

set(QOR_PCH_COMMON
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional> <stdexcept>
  <string> <string_view> <vector>
  <fmt/format.h> <nlohmann/json.hpp> <spdlog/logger.h>)
set(QOR_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)
set(QOR_PCH_WIDGETS <QLabel> <QLineEdit> <QPushButton> <QTimer> <QWidget>)

# qor_precompile(target [TESTS] [WIDGETS]): the common headers, with GoogleTest's and the Qt
# widgets' when the target uses them.
function(qor_precompile target)
  cmake_parse_arguments(P "TESTS;WIDGETS" "" "" ${ARGN})
  if(NOT QOR_PRECOMPILED_HEADERS)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS 4)
    return()
  endif()
  set(headers ${QOR_PCH_COMMON})
  if(P_TESTS)
    list(APPEND headers ${QOR_PCH_TESTS})
  endif()
  if(P_WIDGETS)
    list(APPEND headers ${QOR_PCH_WIDGETS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
