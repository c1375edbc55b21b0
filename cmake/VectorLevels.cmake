# The vector levels above SSE2 as the build sees them: which of them this platform builds, and
# the flags a level's files compile with. The one place that decides it, for the module's
# kernels (velEffect/) and the hosts' blend (blend/) alike.
#
# WebAssembly has 128-bit SIMD only: the SSE2 and SSE4.1 files run on it through emscripten's
# SSE headers, and nothing wider is built. Its level choice (velEffect/cpu/VectorLevelWasm.cpp)
# never reaches the kernel tables' rows of the levels left out, whose entries the link leaves
# unresolved.

# vel_level_sources(<target> <SSE41|AVX2|AVX512> <file>...): the files of one level, added to
# <target> and compiled for that level where this platform builds it, and listed in the
# target's VEL_LEVEL_SOURCES (for the test that they define nothing the linker could share).
# Called from the folder that made <target>.
function(vel_level_sources target level)
  # WebAssembly's SIMD is 128 bits wide: no level of wider registers is built there.
  if(EMSCRIPTEN AND level MATCHES "^AVX")
    return()
  endif()
  if(level STREQUAL "SSE41")
    set(gnu_option -msse4.1)
    # clang-cl has no /arch for SSE4.1; it takes the GNU flag as /clang:-msse4.1.
    set(msvc_option /clang:-msse4.1)
  elseif(level STREQUAL "AVX2")
    set(gnu_option -mavx2)
    set(msvc_option /arch:AVX2)
  elseif(level STREQUAL "AVX512")
    # GCC 12 takes the placeholder its AVX-512 header passes for an unused operand for an
    # uninitialised value, and says so at every permute, min and max.
    set(gnu_option -mavx512f -mavx512bw -mavx512vl
                   $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
    set(msvc_option /clang:-mavx512f /clang:-mavx512bw /clang:-mavx512vl)
  else()
    message(FATAL_ERROR "vel_level_sources: no level ${level}")
  endif()
  set(option ${gnu_option})
  if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
    set(option ${msvc_option})
  endif()
  target_sources(${target} PRIVATE ${ARGN})
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${option}")
  set_property(TARGET ${target} APPEND PROPERTY VEL_LEVEL_SOURCES ${ARGN})
endfunction()
