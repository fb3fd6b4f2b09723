# How often a command lists the system's serial ports, in this process and under strace.
if(NOT WIN32) # over pseudo-terminals
  rv42_add_test(tst_portlistings SOURCES tst_portlistings.cpp LIBS rv42cli rv42processfixture)
  add_dependencies(tst_portlistings rv42ctl rv42-sim)
  target_compile_definitions(tst_portlistings PRIVATE RV42_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endif()
