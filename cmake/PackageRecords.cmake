# CPack stages the package through the build's own install script, which
# rewrites install_manifest.txt and install_dirs.txt in the build directory
# with the staging paths. This script keeps the records of the real install,
# so `make uninstall` after `make package` removes what `make install` put
# in place and nothing else. Read by cpack twice:
#   as CPACK_PROJECT_CONFIG_FILE, before staging: saves the records;
#   as CPACK_PRE_BUILD_SCRIPTS, after staging: puts them back.
set(pm_save_dir "${CPACK_PM_BUILD_DIR}/CMakeFiles/pm-install-records")
set(pm_records install_manifest.txt install_dirs.txt)
if(NOT CPACK_TEMPORARY_DIRECTORY AND NOT CPACK_TEMPORARY_INSTALL_DIRECTORY)
  # Before staging.
  file(REMOVE_RECURSE "${pm_save_dir}")
  file(MAKE_DIRECTORY "${pm_save_dir}")
  foreach(record ${pm_records})
    if(EXISTS "${CPACK_PM_BUILD_DIR}/${record}")
      file(COPY "${CPACK_PM_BUILD_DIR}/${record}" DESTINATION "${pm_save_dir}")
    endif()
  endforeach()
else()
  foreach(record ${pm_records})
    if(EXISTS "${pm_save_dir}/${record}")
      file(COPY "${pm_save_dir}/${record}" DESTINATION "${CPACK_PM_BUILD_DIR}")
    else()
      file(REMOVE "${CPACK_PM_BUILD_DIR}/${record}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${pm_save_dir}")
endif()
