# make uninstall: removes what `cmake --install` put in place from this build.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the installed files listed in install_manifest.txt"
  VERBATIM)

# make package: a Debian package of the whole suite (programs, pages,
# prologue, the image library with its headers and pkg-config file), its
# dependencies read from the programs' shared libraries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pmsuite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "pmsuite")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "portable-map image tools and small Unix utilities")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Small, independent programs for shell pipelines: importers of foreign
raster formats to PBM, PGM and PPM, exporters to FITS, sixel streams, C
source and other formats, filters and generators of portable maps, and a few
system and desktop utilities. Includes the suite's image library
(libpmsuite.a, headers under include/pmsuite, pkg-config file pmsuite.pc).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "pmsuite maintainers <pmsuite@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Staging must not replace the records of the real install.
set(CPACK_PM_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageRecords.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageRecords.cmake)
include(CPack)
