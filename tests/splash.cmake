if(TARGET rv42startup)
  rv42_add_test(tst_splash SOURCES tst_splash.cpp LIBS rv42startup rv42consolefixture)
endif()
