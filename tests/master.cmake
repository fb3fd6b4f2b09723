rv42_add_test(tst_master SOURCES tst_master.cpp LIBS rv42master rv42fixtures)
