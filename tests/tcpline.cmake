# The master, the scan and the configuration file over a TCP line: no pseudo-terminal needed.
rv42_add_test(tst_tcpline SOURCES tst_tcpline.cpp LIBS rv42sim rv42scan rv42config rv42master)
