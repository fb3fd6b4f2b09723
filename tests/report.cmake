# The reports made from a test record: JUnit XML and the certificate's HTML, read back by
# programs nobody here wrote (junitparser, Chromium).
rv42_add_test(tst_report SOURCES tst_report.cpp reportrecords.h LIBS rv42testplan Qt6::Gui TIMEOUT 600)
