# Checks the rooms' includes and names every file that breaks a rule, with the rule:
#  - the serial library's calls (sio.h) belong to the serial stand-in and the master; the front
#    ends go through the port object, the master, the port facts and the line control;
#  - the transports' own headers (transport.h, serialos.h, netlink.h) stay inside the serial
#    stand-in;
#  - Qt's serial port and TCP socket carry the module's line only inside the serial stand-in's
#    transports (the simulator, a program of its own, has its ends);
#  - sio.cpp maps port numbers to transports: no #if, no QSerialPort, no QTcpSocket.
# Run by CTest: cmake -DSOURCE_DIR=<project> -P cmake/check-layering.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(faults "")
macro(fault file rule)
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
  list(APPEND faults "${rel}: ${rule}")
endmacro()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h"
     "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.h"
     "${SOURCE_DIR}/bench/*.cpp" "${SOURCE_DIR}/bench/*.h"
     "${SOURCE_DIR}/fuzz/*.cpp" "${SOURCE_DIR}/fuzz/*.h")
list(LENGTH sources count)
if(count LESS 50)
  message(FATAL_ERROR "only ${count} sources found under ${SOURCE_DIR}: not the project's folder")
endif()

foreach(rel IN LISTS sources)
  set(path "${SOURCE_DIR}/${rel}")
  file(STRINGS "${path}" includes REGEX "^[ \t]*#[ \t]*include")
  string(REGEX MATCH "^src/([^/]+)/" room_match "${rel}")
  set(room "${CMAKE_MATCH_1}")
  get_filename_component(name "${rel}" NAME)
  foreach(line IN LISTS includes)
    if(line MATCHES "[\"<]sio\\.h[\">]"
       AND rel MATCHES "^src/" AND NOT room STREQUAL "serial" AND NOT room STREQUAL "master")
      fault("${path}" "includes sio.h, which only the serial stand-in, the master, tests, fuzzers and benchmarks may include (use ccomm.h, rtumaster.h, portfacts.h or linecontrol.h)")
    endif()
    if(line MATCHES "[\"<](transport|serialos|netlink)\\.h[\">]" AND NOT room STREQUAL "serial")
      fault("${path}" "includes ${CMAKE_MATCH_1}.h, a header private to src/serial")
    endif()
    if(line MATCHES "<(QSerialPort|QTcpSocket)>" AND rel MATCHES "^src/"
       AND NOT room STREQUAL "serial" AND NOT room STREQUAL "sim")
      fault("${path}" "includes <${CMAKE_MATCH_1}>: the module's line is reached through the serial stand-in")
    endif()
  endforeach()
endforeach()

set(dispatcher "${SOURCE_DIR}/src/serial/sio.cpp")
file(STRINGS "${dispatcher}" conditionals REGEX "^[ \t]*#[ \t]*if")
if(conditionals)
  fault("${dispatcher}" "has #if blocks; what differs between systems goes in the per-system files")
endif()
file(STRINGS "${dispatcher}" qtports REGEX "QSerialPort|QTcpSocket")
if(qtports)
  fault("${dispatcher}" "uses QSerialPort or QTcpSocket; the transports do, the dispatcher does not")
endif()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "layering rules broken:\n${text}")
endif()
message(STATUS "layering: ${count} sources, every rule holds")
