add_executable(bench_pages bench_pages.cpp)
target_link_libraries(bench_pages PRIVATE rv42console rv42processfixture)
set_target_properties(bench_pages PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(bench_pages rv42-sim)
