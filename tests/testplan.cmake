# Test plans: the plan file's checks, runs against the simulator (in the program and as rv42ctl
# processes), the meter, the record and its index.
rv42_add_test(tst_testplan SOURCES tst_testplan.cpp LIBS rv42testplan rv42processfixture rv42fixtures Qt6::Network TIMEOUT 600)
add_dependencies(tst_testplan rv42ctl rv42-sim)
target_compile_definitions(tst_testplan PRIVATE RV42_README="${PROJECT_SOURCE_DIR}/README.md")
