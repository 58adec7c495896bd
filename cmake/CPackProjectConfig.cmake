# Read by cpack for each package it makes. Without dpkg-shlibdeps CPack would make a Debian
# package that declares no dependencies at all, whatever the commands link.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(TARVOLEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT TARVOLEX_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "A Debian package needs dpkg-shlibdeps to find its dependencies "
                        "(Debian package dpkg-dev)")
  endif()
endif()
