# The console and the simulator against Modbus implementations nobody here wrote: a libmodbus
# RTU server behind a socat pty pair, and the mbpoll master.
if(MODBUS_FOUND)
  rv42_add_test(tst_interop SOURCES tst_interop.cpp LIBS rv42consolefixture rv42modbusfixture)
endif()
