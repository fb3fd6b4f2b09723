add_executable(bench_plant bench_plant.cpp)
target_link_libraries(bench_plant PRIVATE rv42plant rv42processfixture)
set_target_properties(bench_plant PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(bench_plant rv42-sim rv42ctl)
