add_executable(bench_scan bench_scan.cpp)
target_link_libraries(bench_scan PRIVATE rv42scan rv42autosearch rv42processfixture)
set_target_properties(bench_scan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(bench_scan rv42-sim)
