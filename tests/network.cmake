# Device-server ports (tcp://host:port) for the window and rv42ctl, on loopback only.
rv42_add_test(tst_network SOURCES tst_network.cpp LIBS rv42consolefixture rv42processfixture Qt6::Network TIMEOUT 600)
add_dependencies(tst_network rv42ctl rv42-sim)
if(MODBUS_FOUND)
  target_link_libraries(tst_network PRIVATE rv42modbusfixture)
  target_compile_definitions(tst_network PRIVATE RV42_WITH_MODBUS)
endif()
