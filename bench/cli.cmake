add_executable(bench_cli bench_cli.cpp)
target_link_libraries(bench_cli PRIVATE rv42cli rv42processfixture)
set_target_properties(bench_cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
