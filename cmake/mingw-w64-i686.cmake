# Cross-builds 32-bit Windows binaries with the mingw-w64 toolchain (Debian's
# g++-mingw-w64-i686-posix); see Mingw.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/Mingw.cmake)
