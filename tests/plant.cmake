# The plant: the configuration document, the plant file, and rv42ctl's inventory and drift
# against simulators on a pty, a device server and a gateway at once.
rv42_add_test(tst_plant SOURCES tst_plant.cpp LIBS rv42plant rv42config rv42module rv42processfixture Qt6::Network TIMEOUT 600)
add_dependencies(tst_plant rv42ctl rv42-sim)
