# Who may include what: a script that reads the sources and names each file that breaks a rule.
add_test(NAME tst_layering
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/check-layering.cmake)

# The rules of the console's two rooms count only if they catch a fault: each trial adds one
# include to a file of the window, and passes only when the script names that file and header.
foreach(trial "frmmain.cpp|expertview.h" "roundtrip.cpp|job.h" "monitor.cpp|<QChartView>" "panels.h|backupfile.h")
  string(REPLACE "|" ";" fields "${trial}")
  list(GET fields 0 file)
  list(GET fields 1 header)
  string(MAKE_C_IDENTIFIER "${file}_${header}" id)
  string(REGEX REPLACE "[<>]" "" named "${header}")
  add_test(NAME tst_layering_trial_${id}
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DTRIAL_FILE=src/console/window/${file}
                   -DTRIAL_HEADER=${header} -P ${PROJECT_SOURCE_DIR}/cmake/check-layering.cmake)
  set_tests_properties(tst_layering_trial_${id} PROPERTIES
                       PASS_REGULAR_EXPRESSION "src/console/window/${file}: includes ${named}[:,]")
endforeach()
