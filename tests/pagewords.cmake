# The window's words for the kinds that commissioning and a test run refuse with: every kind
# worded, with what it names, and none in English.
rv42_add_test(tst_pagewords SOURCES tst_pagewords.cpp ${PROJECT_SOURCE_DIR}/src/console/expert/commissionwords.cpp
              ${PROJECT_SOURCE_DIR}/src/console/expert/linewords.cpp ${PROJECT_SOURCE_DIR}/src/console/expert/testwords.cpp
              LIBS rv42commission rv42testplan)
target_include_directories(tst_pagewords PRIVATE ${PROJECT_SOURCE_DIR}/src/console/expert)
