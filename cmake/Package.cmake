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
set(PM_PACKAGE_MAINTAINER "pmsuite maintainers <maintainers@pmsuite.example.org>"
    CACHE STRING "The Maintainer of the Debian package (name <address>)")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Debian revision of the package (1.0.0-1): the package's changelog is
# changelog.Debian.gz, and its first entry names this version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Staging must not replace the records of the real install.
set(CPACK_PM_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageRecords.cmake)

# What Debian asks of a package beyond the install, done to the staged tree
# by PackageStage.cmake: the library and its pkg-config file under the
# multiarch directory (a pkg-config file of its own, for /usr), the pages
# compressed, copyright and changelog, sections no program needs stripped.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(CPACK_PM_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(CPACK_PM_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(PM_PC_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(PM_PC_LIBDIR ${CPACK_PM_LIBDIR})
set(CPACK_PM_PC ${CMAKE_BINARY_DIR}/package-pc/pmsuite.pc)
configure_file(${CMAKE_SOURCE_DIR}/cmake/pmsuite.pc.in ${CPACK_PM_PC} @ONLY)
set(CPACK_PM_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(CPACK_PM_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PM_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PM_STRIP ${CMAKE_STRIP})
find_program(PM_GZIP gzip)
set(CPACK_PM_GZIP ${PM_GZIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageRecords.cmake
                            ${CMAKE_SOURCE_DIR}/cmake/PackageStage.cmake)
include(CPack)
