# Commissioning a batch of new modules, against the simulator with modules plugged in and out.
if(NOT WIN32) # over a pseudo-terminal
  rv42_add_test(tst_commission SOURCES tst_commission.cpp LIBS rv42commission rv42sim TIMEOUT 600)
endif()
