add_executable(bench_console bench_console.cpp)
target_link_libraries(bench_console PRIVATE rv42consolefixture)
target_compile_definitions(bench_console PRIVATE RV42_SIM_PATH="${CMAKE_BINARY_DIR}/bin/rv42-sim")
set_target_properties(bench_console PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
