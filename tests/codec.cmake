rv42_add_test(tst_codec SOURCES tst_codec.cpp LIBS rv42codec)
