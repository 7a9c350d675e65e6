# Third-party libraries, all from Debian packages (see ./dev setup).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(LibArchive REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(pugixml REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(Qt6 COMPONENTS Core Gui Widgets Test QUIET)

# Boost.Asio/Beast are header-only here; keep their use to few translation units.
add_library(qor_boost INTERFACE)
target_link_libraries(qor_boost INTERFACE Boost::boost Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(qor_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
# GCC warns under ThreadSanitizer that Asio's atomic fences are not modelled; the warning is about
# the tool, not our code, and would otherwise stop every Asio translation unit of a TSan build.
if(QOR_SANITIZE STREQUAL "thread")
  target_compile_options(qor_boost INTERFACE -Wno-tsan)
endif()
