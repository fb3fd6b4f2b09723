add_executable(bench_cli bench_cli.cpp)
target_link_libraries(bench_cli PRIVATE rv42cli)
target_compile_definitions(bench_cli PRIVATE RV42_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
set_target_properties(bench_cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
