# Cross-builds the Windows console game with mingw-w64 (the POSIX-threads
# flavour, which C++ threads need), linked statically so that mzq.exe runs
# without any DLL beside it. Tests run through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MZQ_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MZQ_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MZQ_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MZQ_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MZQ_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run through wine, each in a wine prefix of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
