# Cross-builds Windows binaries with the mingw-w64 toolchain. Programs built for the target,
# the tests among them, run through Wine. The including toolchain file sets
# CMAKE_SYSTEM_PROCESSOR and VEL_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: its libstdc++ has std::thread and std::mutex (GoogleTest needs them),
# the win32 one of this compiler generation has not. It brings libwinpthread-1.dll along.
set(CMAKE_C_COMPILER ${VEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/WineEmulator.cmake)
