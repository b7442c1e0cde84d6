# add_tool(<name> [LIBS lib...] [SOURCES extra.cpp...] [TEST_LIBS lib...]
#          [TEST_SOURCES extra_test.cpp...] [TEST_LABELS label...])
#
# Registers the program <name> built from <name>.cpp in the calling directory,
# installs it into bin/, and, when <name>_test.cpp sits beside it, a GoogleTest
# executable that runs the built program (its path reaches the test as
# tool_path("<name>") from tests/support.h).
function(add_tool name)
  cmake_parse_arguments(T "" "" "LIBS;SOURCES;TEST_LIBS;TEST_SOURCES;TEST_LABELS" ${ARGN})
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    message(WARNING "${name}: no ${name}.cpp yet, the program is not built")
    return()
  endif()
  add_executable(${name} ${name}.cpp ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION bin)

  if(PM_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cpp)
    add_executable(${name}_test ${name}_test.cpp ${T_TEST_SOURCES})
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
