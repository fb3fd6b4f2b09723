rv42_add_test(tst_serial SOURCES tst_serial.cpp LIBS rv42serial rv42fixtures)
rv42_add_test(tst_portmap SOURCES tst_portmap.cpp LIBS rv42serial)
