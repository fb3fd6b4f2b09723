if(NOT WIN32) # the simulator's paced line is a pseudo-terminal
  add_executable(bench_testplan bench_testplan.cpp)
  target_link_libraries(bench_testplan PRIVATE rv42testplan rv42processfixture)
  target_compile_definitions(bench_testplan PRIVATE RV42_README="${PROJECT_SOURCE_DIR}/README.md")
  set_target_properties(bench_testplan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(bench_testplan rv42-sim)
endif()
