# Checks the rooms' includes and names every file that breaks a rule, with the rule:
#  - the serial library's calls (sio.h) belong to the serial stand-in and the master; the front
#    ends go through the port object, the master, the port facts and the line control;
#  - the transports' own headers (transport.h, serialos.h, netlink.h) stay inside the serial
#    stand-in;
#  - Qt's serial port and TCP socket carry the module's line only inside the serial stand-in's
#    transports (the simulator, a program of its own, has its ends);
#  - sio.cpp maps port numbers to transports: no #if, no QSerialPort, no QTcpSocket;
#  - the console's specified window (src/console/window) includes no header of the expert view
#    (src/console/expert), which it knows only through windowextension.h, and none of the test
#    plans, commissioning, scan, configuration or Qt Charts; its CMakeLists.txt links none of them.
# Run by CTest: cmake -DSOURCE_DIR=<project> -P cmake/check-layering.cmake
# A trial (-DTRIAL_FILE=<path in the project> -DTRIAL_HEADER=<name> or "<Name>") reads that file
# as if it included the header as well, to show that a rule catches it.
cmake_policy(SET CMP0057 NEW) # if(... IN_LIST ...)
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

# The names of the headers the window may not include: the expert view's, and those of the rooms
# its library does not link.
set(expert_headers "")
set(unlinked_headers "")
foreach(rel IN LISTS sources)
  get_filename_component(name "${rel}" NAME)
  if(rel MATCHES "^src/console/expert/[^/]+\\.h$")
    list(APPEND expert_headers "${name}")
  elseif(rel MATCHES "^src/(testplan|commission|scan|config)/[^/]+\\.h$")
    list(APPEND unlinked_headers "${name}")
  endif()
endforeach()
set(unlinked_rule "the window's library links no test plans, commissioning, scan, configuration or Charts")

foreach(rel IN LISTS sources)
  set(path "${SOURCE_DIR}/${rel}")
  file(STRINGS "${path}" includes REGEX "^[ \t]*#[ \t]*include")
  if(TRIAL_FILE AND rel STREQUAL TRIAL_FILE)
    if(TRIAL_HEADER MATCHES "^<")
      list(APPEND includes "#include ${TRIAL_HEADER}")
    else()
      list(APPEND includes "#include \"${TRIAL_HEADER}\"")
    endif()
  endif()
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
    if(rel MATCHES "^src/console/window/")
      if(line MATCHES "[\"<]([^\">]+)[\">]")
        set(included "${CMAKE_MATCH_1}")
        get_filename_component(included_name "${included}" NAME)
        if(included_name IN_LIST expert_headers)
          fault("${path}" "includes ${included}, a header of the expert view: the window knows it only through windowextension.h")
        elseif(included_name IN_LIST unlinked_headers
               OR included MATCHES "^(QtCharts/.*|QChart.*|Q[A-Za-z]*Series|Q[A-Za-z]*Axis|QLegend.*)$")
          fault("${path}" "includes ${included}: ${unlinked_rule}")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

set(window_cmake "${SOURCE_DIR}/src/console/window/CMakeLists.txt")
if(EXISTS "${window_cmake}")
  file(STRINGS "${window_cmake}" window_links REGEX "Qt6::Charts|rv42(testplan|commission|scan|config|expert)")
  if(window_links)
    fault("${window_cmake}" "names the expert view, Charts, test plans, commissioning, scan or configuration: ${unlinked_rule}, and nothing of the expert view")
  endif()
endif()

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
