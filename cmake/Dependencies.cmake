# The libraries the companion commands need. A machine without them still configures and builds
# tarvolex, which needs none: each missing one is named in one line, with its Debian package and
# the script that installs it, and the commands that need it are left out.
# The package names are those of tools/packages.txt (a test checks that they are there).
set(TARVOLEX_MISSING_PACKAGES "")
set(TARVOLEX_MISSING_GROUPS "")

function(tarvolex_missing what group packages left_out)
  if(group STREQUAL "build")
    set(script "tools/install-deps")
  else()
    set(script "tools/install-deps ${group}")
  endif()
  message(STATUS "tarvolex: no ${what} (Debian: ${packages}; ${script} installs it): "
                 "${left_out} left out")
  set(TARVOLEX_MISSING_PACKAGES ${TARVOLEX_MISSING_PACKAGES} ${packages} PARENT_SCOPE)
  set(TARVOLEX_MISSING_GROUPS ${TARVOLEX_MISSING_GROUPS} ${group} PARENT_SCOPE)
endfunction()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBCUE QUIET IMPORTED_TARGET libcue)
  if(NOT LIBCUE_FOUND)
    tarvolex_missing(libcue build libcue-dev "tarvolex-map (it reads CUE sheets with it) is")
  endif()
else()
  tarvolex_missing(pkg-config build pkg-config "tarvolex-map (libcue is found through it) is")
endif()
set(TARVOLEX_HAVE_LIBCUE ${LIBCUE_FOUND})

find_package(CLI11 CONFIG QUIET)
if(NOT CLI11_FOUND)
  tarvolex_missing(CLI11 build libcli11-dev "tarvolex-map and tarvolex-export (their options) are")
endif()
set(TARVOLEX_HAVE_CLI11 ${CLI11_FOUND})

if(TARVOLEX_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    tarvolex_missing(GoogleTest test "libgtest-dev libgmock-dev" "the tests are")
    set(TARVOLEX_BUILD_TESTS OFF)
  endif()
endif()
