# Uninstalling removes what the install made: the files of
# install_manifest.txt, and the directories that did not exist before the
# install. This rule runs first of all install rules and notes those
# directories in install_dirs.txt beside the manifest (kept across installs;
# cmake/Uninstall.cmake reads it).
set(PM_INSTALL_DIRS
  ${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_INCLUDEDIR}/pmsuite
  ${CMAKE_INSTALL_DATADIR}/boardsheet
  ${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_INSTALL_MANDIR}/man3
  ${CMAKE_INSTALL_MANDIR}/man5
  ${CMAKE_INSTALL_MANDIR}/man7)

install(CODE "
  set(pm_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  if(CMAKE_INSTALL_COMPONENT)
    set(pm_dirs_file \"${CMAKE_BINARY_DIR}/install_dirs_\${CMAKE_INSTALL_COMPONENT}.txt\")
  else()
    set(pm_dirs_file \"${CMAKE_BINARY_DIR}/install_dirs.txt\")
  endif()
  set(pm_made)
  if(EXISTS \"\${pm_dirs_file}\")
    file(STRINGS \"\${pm_dirs_file}\" pm_made)
  endif()
  foreach(rel ${PM_INSTALL_DIRS})
    set(dir \"\${pm_root}/\${rel}\")
    while(NOT EXISTS \"\${dir}\")
      list(APPEND pm_made \"\${dir}\")
      get_filename_component(dir \"\${dir}\" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES pm_made)
  string(REPLACE \";\" \"\\n\" pm_text \"\${pm_made}\")
  file(WRITE \"\${pm_dirs_file}\" \"\${pm_text}\\n\")
")
