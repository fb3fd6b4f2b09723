# Who may include what: a script that reads the sources and names each file that breaks a rule.
add_test(NAME tst_layering
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/check-layering.cmake)
