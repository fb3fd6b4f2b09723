# rv42ctl listen on a busy simulated line: the frames found and the listener's CPU time.
if(UNIX)
  add_executable(bench_listen bench_listen.cpp)
  target_link_libraries(bench_listen PRIVATE rv42processfixture)
  set_target_properties(bench_listen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(bench_listen rv42-sim rv42ctl)
endif()
