# The shipping 32-bit Windows binaries, in the host application's C++ ABI (ClangMsvc.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEL_MSVC_TRIPLE i686-pc-windows-msvc)
include(${CMAKE_CURRENT_LIST_DIR}/ClangMsvc.cmake)
