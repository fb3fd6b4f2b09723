rv42_add_test(tst_faults SOURCES tst_faults.cpp LIBS rv42consolefixture TIMEOUT 900)
