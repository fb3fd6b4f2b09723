# The expert view's page 总线 listening on the tap of rv42-sim processes, and its captures.
rv42_add_test(tst_buspage SOURCES tst_buspage.cpp LIBS rv42consolefixture rv42processfixture TIMEOUT 600)
add_dependencies(tst_buspage rv42-sim)
