# hostile_shim_test(<test> <entry> <program>): registers hostile.<test>, the
# hostile-input runner on the table entry <entry> of programs_utilities.py,
# which is started through the wrapper of the same name in this directory
# (see run-utility) on the built <program>.
function(hostile_shim_test test entry program)
  if(NOT PM_TESTS OR NOT TARGET ${program})
    return()
  endif()
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    return()
  endif()
  set(here ${CMAKE_SOURCE_DIR}/tests/hostile)
  set(flag "")
  if(PM_SANITIZE)
    set(flag --sanitize)
  endif()
  add_test(NAME hostile.${test}
    COMMAND ${Python3_EXECUTABLE} ${here}/run_hostile.py --bindir ${here}/shims
      --corpus ${CMAKE_BINARY_DIR}/hostile-corpus --program ${entry} ${flag})
  set_tests_properties(hostile.${test} PROPERTIES LABELS "hostile" TIMEOUT 900
    ENVIRONMENT "HOSTILE_REAL_BINDIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()
