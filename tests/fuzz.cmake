# Replays the fuzzers' kept inputs (fuzz/corpus/<target>/: seeds and every crash found) through
# the same entry functions, built without libFuzzer.
rv42_add_test(tst_fuzz_regressions
  SOURCES tst_fuzz_regressions.cpp
          ${CMAKE_SOURCE_DIR}/fuzz/fuzz_codec.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_sim.cpp
          ${CMAKE_SOURCE_DIR}/fuzz/fuzz_comm.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_console.cpp
          ${CMAKE_SOURCE_DIR}/fuzz/fuzz_backup.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_framer.cpp
          ${CMAKE_SOURCE_DIR}/fuzz/fuzz_mbap.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_echo.cpp
          ${CMAKE_SOURCE_DIR}/fuzz/fuzz_plan.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_record.cpp
          ${CMAKE_SOURCE_DIR}/fuzz/fuzz_meter.cpp
          ${CMAKE_SOURCE_DIR}/fuzz/fuzz_commission.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_port.cpp
          ${CMAKE_SOURCE_DIR}/fuzz/fuzz_listen.cpp
  LIBS rv42codec rv42framing rv42sim rv42serial rv42window rv42config rv42master rv42testplan rv42commission rv42listen)
target_include_directories(tst_fuzz_regressions PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
target_compile_definitions(tst_fuzz_regressions PRIVATE RV42_FUZZ_CORPUS="${CMAKE_SOURCE_DIR}/fuzz/corpus")
