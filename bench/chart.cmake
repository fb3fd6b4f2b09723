add_executable(bench_chart bench_chart.cpp)
target_link_libraries(bench_chart PRIVATE rv42consolefixture)
target_compile_definitions(bench_chart PRIVATE RV42_SIM_PATH="${CMAKE_BINARY_DIR}/bin/rv42-sim")
set_target_properties(bench_chart PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
