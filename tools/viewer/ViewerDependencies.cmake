# What the viewer needs: cpp-httplib (pkg-config) and CLI11 (header). Sets TARNEL_HAVE_VIEWER and the
# global PkgConfig::HTTPLIB target; included by the viewer and by its tests, whichever comes first.
include_guard(GLOBAL)
pkg_check_modules(HTTPLIB IMPORTED_TARGET GLOBAL cpp-httplib)
find_path(TARNEL_CLI11_INCLUDE CLI/CLI.hpp)
if(HTTPLIB_FOUND AND TARNEL_CLI11_INCLUDE)
  set(TARNEL_HAVE_VIEWER ON CACHE INTERNAL "the viewer is built")
else()
  set(TARNEL_HAVE_VIEWER OFF CACHE INTERNAL "the viewer is built")
endif()
