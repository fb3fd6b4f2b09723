# The window's words for the kinds that commissioning and a test run refuse with: every kind
# worded, with what it names, and none in English.
rv42_add_test(tst_pagewords SOURCES tst_pagewords.cpp LIBS rv42console)
