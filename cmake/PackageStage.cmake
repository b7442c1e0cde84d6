# Makes the tree cpack staged from the install into what Debian asks of a
# package (lintian --pedantic finds nothing to say). Read by cpack after
# staging (CPACK_PRE_BUILD_SCRIPTS); the CPACK_PM_* values come from
# cmake/Package.cmake.
#   - the library and its pkg-config file under the multiarch directory
#     (/usr/lib/<triplet>), the pkg-config file the one made for /usr;
#   - the programs and the library without the sections no program needs
#     (.comment, .note), as Debian's own packages are stripped;
#   - the manual pages compressed with gzip -9n (the alias's link renamed
#     with them);
#   - /usr/share/doc/pmsuite/copyright, the machine-readable form of LICENSE,
#     and changelog.Debian.gz from cmake/debian/changelog;
#   - lintian's overrides (cmake/debian/lintian-overrides): the tags that do
#     not apply to this package, each with its reason.
if(NOT CPACK_TEMPORARY_DIRECTORY OR NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(pm_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: ${status} ${err}")
  endif()
endfunction()

# ---- library and pkg-config file ----
set(from "${root}/${CPACK_PM_INSTALL_LIBDIR}")
set(to "${root}/${CPACK_PM_LIBDIR}")
file(MAKE_DIRECTORY "${to}/pkgconfig")
if(NOT from STREQUAL to)
  file(RENAME "${from}/libpmsuite.a" "${to}/libpmsuite.a")
endif()
file(REMOVE "${from}/pkgconfig/pmsuite.pc")
file(COPY "${CPACK_PM_PC}" DESTINATION "${to}/pkgconfig"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(dir "${from}/pkgconfig" "${from}")
  file(GLOB left "${dir}/*")
  if(NOT left)
    file(REMOVE_RECURSE "${dir}")
  endif()
endforeach()

# ---- sections no program needs ----
file(GLOB programs "${root}/bin/*")
foreach(program ${programs})
  if(NOT IS_SYMLINK "${program}")
    pm_run(${CPACK_PM_STRIP} --remove-section=.comment --remove-section=.note "${program}")
  endif()
endforeach()
pm_run(${CPACK_PM_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
       --enable-deterministic-archives "${to}/libpmsuite.a")

# ---- manual pages ----
file(GLOB_RECURSE pages LIST_DIRECTORIES false "${root}/${CPACK_PM_MANDIR}/*")
foreach(page ${pages})
  if(IS_SYMLINK "${page}")
    file(READ_SYMLINK "${page}" target)
    file(REMOVE "${page}")
    file(CREATE_LINK "${target}.gz" "${page}.gz" SYMBOLIC)
  else()
    pm_run(${CPACK_PM_GZIP} -9n "${page}")
  endif()
endforeach()

# ---- copyright and changelog ----
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")

# LICENSE: a title, a "Copyright (c) ..." line, then the licence's text,
# which the copyright file holds indented, its blank lines as " .".
file(READ "${CPACK_PM_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence")
endif()
set(holders "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " text "${text}")
set(text " ${text}\n")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}

Files: *
Copyright: ${holders}
License: Expat

License: Expat
${text}")

# The changelog's first entry is the package's version.
set(changelog "${CPACK_PM_SOURCE_DIR}/cmake/debian/changelog")
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(STRINGS "${changelog}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^${CPACK_PACKAGE_NAME} \\(${version}\\) ")
  message(FATAL_ERROR "${changelog}: the first entry is not of version ${version}: ${first}")
endif()
file(COPY_FILE "${changelog}" "${doc}/changelog.Debian")
pm_run(${CPACK_PM_GZIP} -9n "${doc}/changelog.Debian")

# ---- lintian's tags that do not apply, each said why ----
set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_PM_SOURCE_DIR}/cmake/debian/lintian-overrides" "${overrides}/${CPACK_PACKAGE_NAME}")

file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian.gz" "${overrides}/${CPACK_PACKAGE_NAME}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
