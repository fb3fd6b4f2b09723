# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix-threads compilers, whose
# C++ runtime has std::thread and std::mutex). Used for Qt itself and, through the qt-cmake of
# that Qt, for the project; scripts/windows passes it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(RV42_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RV42_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RV42_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${RV42_MINGW}-windres)
set(CMAKE_AR ${RV42_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${RV42_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot (and the Qt prefix that Qt's own toolchain
# adds); programs such as moc or makensis run on the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${RV42_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
