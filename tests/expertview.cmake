rv42_add_test(tst_expertview SOURCES tst_expertview.cpp LIBS rv42consolefixture)
rv42_add_test(tst_chart SOURCES tst_chart.cpp LIBS rv42consolefixture rv42processfixture)
add_dependencies(tst_chart rv42-sim)
