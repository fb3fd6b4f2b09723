# The files the programs read whole (plans, records, configuration files, the commissioning
# record), refused above their kind's size, a device or a pipe without end included.
rv42_add_test(tst_readers SOURCES tst_readers.cpp LIBS rv42config rv42processfixture)
add_dependencies(tst_readers rv42ctl rv42-certificate rv42-sim)
target_compile_definitions(tst_readers PRIVATE RV42_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
