rv42_add_test(tst_console SOURCES tst_console.cpp LIBS rv42consolefixture)
