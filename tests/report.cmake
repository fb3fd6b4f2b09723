# The reports made from a test record: JUnit XML, the certificate's HTML and its PDF, and
# rv42ctl report, read back by programs nobody here wrote (junitparser, poppler, Chromium).
rv42_add_test(tst_report SOURCES tst_report.cpp reportrecords.h LIBS rv42testplan Qt6::Gui TIMEOUT 600)
add_dependencies(tst_report rv42ctl rv42-certificate)
target_compile_definitions(tst_report PRIVATE RV42_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
# The record of the pictures in docs/ (see report_sample.cpp).
add_executable(report_sample report_sample.cpp reportrecords.h)
target_link_libraries(report_sample PRIVATE rv42testplan)
