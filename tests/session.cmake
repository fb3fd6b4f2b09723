# A test run as the front ends make it (testplan::Session): its refusals, the meter, the run and
# the record kept with its reports, in the program against an rv42-sim process, and as rv42ctl.
if(NOT WIN32) # the simulator's line is a pseudo-terminal
  rv42_add_test(tst_session SOURCES tst_session.cpp LIBS rv42testplan rv42processfixture TIMEOUT 300)
  add_dependencies(tst_session rv42ctl rv42-sim)
endif()
