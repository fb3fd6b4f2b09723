# Ports behind Modbus TCP gateways: MBAP framing and the master through a scripted gateway.
rv42_add_test(tst_gateway SOURCES tst_gateway.cpp LIBS rv42master rv42framing rv42config rv42serial Qt6::Network)
