# The 64-bit Windows binaries for 64-bit hosts, from the same sources and in the same C++ ABI
# as the 32-bit ones (ClangMsvc.cmake); their programs run under a 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEL_MSVC_TRIPLE x86_64-pc-windows-msvc)
include(${CMAKE_CURRENT_LIST_DIR}/ClangMsvc.cmake)
