# Cross-builds 64-bit Windows binaries with the mingw-w64 toolchain (Debian's
# g++-mingw-w64-x86-64-posix); see Mingw.cmake. Its programs run under the 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/Mingw.cmake)
