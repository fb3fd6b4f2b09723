# The simulator's tests drive rv42-sim as a process too (its line options and log).
rv42_add_test(tst_sim SOURCES tst_sim.cpp LIBS rv42sim rv42processfixture rv42fixtures)
add_dependencies(tst_sim rv42-sim)

# libmodbus as an independent master over the simulator's pty.
if(MODBUS_FOUND)
  rv42_add_test(tst_sim_libmodbus SOURCES tst_sim_libmodbus.cpp LIBS rv42sim PkgConfig::MODBUS)
  target_compile_definitions(tst_sim_libmodbus PRIVATE RV42_SIM_BIN="$<TARGET_FILE:rv42-sim>")
  add_dependencies(tst_sim_libmodbus rv42-sim)
endif()

# The line as a listener hears it: the tap, a second master, faults, the line's log.
rv42_add_test(tst_simline SOURCES tst_simline.cpp LIBS rv42sim rv42processfixture)
add_dependencies(tst_simline rv42-sim)
