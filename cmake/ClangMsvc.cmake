# Cross-builds Windows binaries in the host application's C++ ABI, the one Microsoft's
# compiler uses: clang in MSVC mode, lld-link and llvm-rc from LLVM 14, Wine's headers for the
# Windows and C runtime declarations. There is no C++ library for this target; platform/msvc/
# holds the little the module needs. Programs built for the target, the test hosts among them,
# run through Wine. The including toolchain file sets CMAKE_SYSTEM_PROCESSOR and
# VEL_MSVC_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

set(VEL_LLVM_BIN /usr/lib/llvm-14/bin CACHE PATH "LLVM tools: clang, lld-link, llvm-rc, llvm-dlltool")
set(CMAKE_C_COMPILER ${VEL_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${VEL_LLVM_BIN}/clang++)
set(CMAKE_C_COMPILER_TARGET ${VEL_MSVC_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VEL_MSVC_TRIPLE})
set(CMAKE_RC_COMPILER ${VEL_LLVM_BIN}/llvm-rc)
set(CMAKE_AR ${VEL_LLVM_BIN}/llvm-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${VEL_LLVM_BIN}/llvm-ranlib CACHE FILEPATH "Archive indexer")

# Nothing can be linked before the project's own runtime exists, so CMake's compiler checks
# stop at static libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No Microsoft runtime library is chosen by flags: each image imports msvcrt.dll through the
# project's own import library.
set(CMAKE_MSVC_RUNTIME_LIBRARY "")

include(${CMAKE_CURRENT_LIST_DIR}/WineEmulator.cmake)
