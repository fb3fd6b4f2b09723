# The line analyser, pure.
rv42_add_test(tst_listen SOURCES tst_listen.cpp LIBS rv42listen rv42codec)
# rv42ctl listen as a process on a pseudo-terminal the test drives.
rv42_add_test(tst_listencli SOURCES tst_listencli.cpp LIBS rv42processfixture rv42fixtures rv42codec)
add_dependencies(tst_listencli rv42ctl)
# rv42ctl listen on the simulator's tap, held against the simulator's log of its line.
rv42_add_test(tst_listenline SOURCES tst_listenline.cpp LIBS rv42processfixture rv42fixtures rv42codec)
add_dependencies(tst_listenline rv42ctl rv42-sim)
