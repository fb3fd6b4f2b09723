# The line analyser, pure.
rv42_add_test(tst_listen SOURCES tst_listen.cpp LIBS rv42listen rv42codec)
# rv42ctl listen as a process on a pseudo-terminal the test drives.
rv42_add_test(tst_listencli SOURCES tst_listencli.cpp LIBS rv42processfixture rv42fixtures rv42codec)
add_dependencies(tst_listencli rv42ctl)
