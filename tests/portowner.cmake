# The window's actions on its port while a page of the expert view works on the line.
if(NOT WIN32) # over a pseudo-terminal
  rv42_add_test(tst_portowner SOURCES tst_portowner.cpp LIBS rv42consolefixture TIMEOUT 900)
endif()
