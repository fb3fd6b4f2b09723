# rv42ctl as a process, against rv42-sim processes and a libmodbus RTU server.
rv42_add_test(tst_cli SOURCES tst_cli.cpp LIBS rv42processfixture rv42fixtures rv42module rv42codec TIMEOUT 600)
add_dependencies(tst_cli rv42ctl rv42-sim)
target_compile_definitions(tst_cli PRIVATE RV42_VERSION="${PROJECT_VERSION}")
if(MODBUS_FOUND)
  target_link_libraries(tst_cli PRIVATE rv42modbusfixture)
  target_compile_definitions(tst_cli PRIVATE RV42_WITH_MODBUS)
endif()
