if(NOT WIN32) # the simulator's paced line is a pseudo-terminal
  add_executable(bench_commission bench_commission.cpp)
  target_link_libraries(bench_commission PRIVATE rv42commission rv42sim rv42processfixture)
  set_target_properties(bench_commission PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(bench_commission rv42-sim rv42ctl)
endif()
