include(GNUInstallDirs)

# add_man_page(<page>...): installs manual pages into share/man/man<N>, the
# section taken from each file's suffix (pmsuite.7 into man7).
function(add_man_page)
  foreach(page ${ARGN})
    if(NOT IS_ABSOLUTE ${page})
      set(page ${CMAKE_CURRENT_SOURCE_DIR}/${page})
    endif()
    if(NOT EXISTS ${page})
      message(FATAL_ERROR "add_man_page: no page ${page}")
    endif()
    string(REGEX MATCH "\\.([1-9])$" suffix ${page})
    if(NOT suffix)
      message(FATAL_ERROR "add_man_page: ${page} has no section suffix (.1 to .9)")
    endif()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1})
    set_property(GLOBAL APPEND PROPERTY PM_MAN_PAGES ${page})
  endforeach()
endfunction()

# add_tool(<name> [LIBS lib...] [SOURCES extra.cpp...] [TEST_LIBS lib...]
#          [TEST_SOURCES extra_test.cpp...] [TEST_LABELS label...]
#          [ALIASES other-name...])
#
# Registers the program <name> built from <name>.cpp in the calling directory
# and installs it into bin/. Its manual page <name>.1 beside it is the one
# source of its documentation: installed into share/man/man1, and turned by
# doc/manhelp into the `--help` text linked into the program. Each alias is
# installed as a symbolic link to the program in bin/, and its page as a link
# to the program's page (as mandoc advises over a `.so` page).
#
# When <name>_test.cpp sits beside it, a GoogleTest executable that runs the
# built program (its path reaches the test as tool_path("<name>") from
# tests/support.h).
function(add_tool name)
  cmake_parse_arguments(T "" "" "LIBS;SOURCES;TEST_LIBS;TEST_SOURCES;TEST_LABELS;ALIASES" ${ARGN})
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    message(WARNING "${name}: no ${name}.cpp yet, the program is not built")
    return()
  endif()
  # A page added later reconfigures the build.
  file(GLOB page CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.[1-9])
  if(NOT page)
    message(FATAL_ERROR "${name}: no manual page ${name}.1 beside ${name}.cpp; "
      "every program documents itself there (its --help is made from it)")
  endif()
  set(help_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_help.cpp)
  add_custom_command(OUTPUT ${help_source}
    COMMAND manhelp -name ${name} -version ${PROJECT_VERSION} ${page} ${help_source}
    DEPENDS manhelp ${page}
    COMMENT "Making the --help text of ${name} from its page"
    VERBATIM)

  add_executable(${name} ${name}.cpp ${T_SOURCES} ${help_source})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_man_page(${page})
  set_property(GLOBAL APPEND PROPERTY PM_TOOLS ${name})

  # Installed as files, the links are copied as links and listed in
  # install_manifest.txt, so uninstalling removes them.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/alias)
  foreach(alias ${T_ALIASES})
    set(link ${CMAKE_CURRENT_BINARY_DIR}/alias/${alias})
    file(CREATE_LINK ${name} ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
    get_filename_component(page_name ${page} NAME)
    string(REGEX MATCH "[1-9]$" section ${page_name})
    file(CREATE_LINK ${page_name} ${link}.${section} SYMBOLIC)
    install(FILES ${link}.${section} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    set_property(GLOBAL APPEND PROPERTY PM_TOOL_ALIASES ${alias})
  endforeach()

  if(PM_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cpp)
    # The help text too, for tests that build the program's own source.
    add_executable(${name}_test ${name}_test.cpp ${T_TEST_SOURCES} ${help_source})
    set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PM_TEST_BIN_DIR})
    target_link_libraries(${name}_test PRIVATE testsupport GTest::gtest_main ${T_TEST_LIBS})
    target_compile_definitions(${name}_test PRIVATE
      PM_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      PM_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    add_dependencies(${name}_test ${name})
    gtest_discover_tests(${name}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${name};${T_TEST_LABELS}"
      DISCOVERY_TIMEOUT 30)
  endif()
endfunction()

# add_unit_test(<name> SOURCES ... [LIBS ...]): an extra GoogleTest executable
# (for example a library's unit tests) registered with CTest.
function(add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  foreach(src ${T_SOURCES})
    if(NOT IS_ABSOLUTE ${src} AND NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      message(WARNING "${name}: no ${src} yet, the test is not built")
      return()
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PM_TEST_BIN_DIR})
  target_link_libraries(${name} PRIVATE testsupport GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    PM_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    PM_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${name};${T_LABELS}"
    DISCOVERY_TIMEOUT 30)
endfunction()
