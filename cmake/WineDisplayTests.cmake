# Windows test programs that make real windows, run under wine on a private X server
# (tests/win32_controls/run-on-display.sh).
#
# dormane_wine_display_tests(TARGET PREFIX TIMEOUT "name=gtest-filter" ...)
# adds one test PREFIX.name per group of cases: starting a display and wine costs more than
# the cases of a group together. All such tests share one wine desktop and the pointer, so
# they run one at a time, and start before the rest (COST) so that the others fill the second
# core beside that chain. PREFIX.every_case_in_a_group fails when a case belongs to no group.
function(dormane_wine_display_tests target prefix timeout)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/tests/win32_controls/run-on-display.sh;${CMAKE_BINARY_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix-display")
  set(all_filters)
  foreach(group ${ARGN})
    string(REPLACE "=" ";" parts ${group})
    list(GET parts 0 name)
    list(GET parts 1 filter)
    list(APPEND all_filters ${filter})
    add_test(NAME ${prefix}.${name} COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(${prefix}.${name} PROPERTIES RESOURCE_LOCK wine_display
      TIMEOUT ${timeout} COST 100)
  endforeach()
  list(JOIN all_filters ":" all_filters)
  add_test(NAME ${prefix}.every_case_in_a_group
           COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh $<TARGET_FILE:${target}>
                   --gtest_list_tests --gtest_filter=-${all_filters})
  set_tests_properties(${prefix}.every_case_in_a_group PROPERTIES
    FAIL_REGULAR_EXPRESSION "^[A-Za-z]|\n[A-Za-z]")
endfunction()
