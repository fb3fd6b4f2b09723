# A line that echoes each request, and an adapter's latency timer: rv42ctl and the window.
rv42_add_test(tst_echo SOURCES tst_echo.cpp LIBS rv42consolefixture rv42processfixture TIMEOUT 600)
add_dependencies(tst_echo rv42ctl rv42-sim)
