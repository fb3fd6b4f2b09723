# The expert view's module list and parameter table against rv42-sim processes and rv42ctl.
rv42_add_test(tst_pages SOURCES tst_pages.cpp LIBS rv42console rv42processfixture TIMEOUT 600)
add_dependencies(tst_pages rv42ctl rv42-sim)
if(MODBUS_FOUND)
  target_link_libraries(tst_pages PRIVATE rv42modbusfixture)
  target_compile_definitions(tst_pages PRIVATE RV42_WITH_MODBUS)
endif()
