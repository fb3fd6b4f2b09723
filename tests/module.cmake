rv42_add_test(tst_module SOURCES tst_module.cpp LIBS rv42module)
