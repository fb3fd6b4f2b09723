# The console and the simulator against Modbus implementations nobody here wrote: a libmodbus
# RTU server behind a socat pty pair, and the mbpoll master over a pty and over Modbus TCP.
if(MODBUS_FOUND)
  rv42_add_test(tst_interop SOURCES tst_interop.cpp LIBS rv42consolefixture rv42modbusfixture)
  # and rv42-sim's Modbus TCP gateway under mbpoll's TCP mode.
  target_compile_definitions(tst_interop PRIVATE RV42_SIM_BIN="$<TARGET_FILE:rv42-sim>")
  add_dependencies(tst_interop rv42-sim)
endif()
