rv42_add_test(tst_framing SOURCES tst_framing.cpp LIBS rv42framing)
