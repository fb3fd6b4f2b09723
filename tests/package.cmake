# The Debian packages of this build (a plain build only: the sanitizer build makes none).
if(TARGET rv42_package_files)
  add_test(NAME tst_package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tst_package.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(tst_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
