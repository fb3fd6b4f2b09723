# The line analyser, pure.
rv42_add_test(tst_listen SOURCES tst_listen.cpp LIBS rv42listen rv42codec)
