if(NOT WIN32) # over pseudo-terminals
  rv42_add_test(tst_serial SOURCES tst_serial.cpp LIBS rv42serial rv42fixtures)
endif()
rv42_add_test(tst_portmap SOURCES tst_portmap.cpp LIBS rv42serial)
