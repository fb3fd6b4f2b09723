# The expert view's page 全厂 against simulated lines of a plant: a pty, a device server and a
# gateway at once, their approved files made by rv42ctl.
rv42_add_test(tst_plantpage SOURCES tst_plantpage.cpp LIBS rv42console rv42processfixture Qt6::Network TIMEOUT 600)
add_dependencies(tst_plantpage rv42ctl rv42-sim)
