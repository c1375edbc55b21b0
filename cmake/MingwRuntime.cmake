# The compiler runtime DLLs that SImage.dll, velEffect.eft and their hosts import, copied
# beside them so the build tree runs as it would be shipped.
#
# libstdc++ is linked into each binary. libgcc's unwinder cannot be on 32-bit x86: with
# DWARF-2 unwinding every static copy knows only its own binary's frames, so an exception
# thrown in one DLL and caught in another ends in std::terminate. One shared unwinder
# (libgcc_s_dw2-1.dll, which needs libwinpthread-1.dll) lets bad_alloc and invalid_argument
# reach the host. x64 unwinds through the system's tables, but takes the shared one too
# (libgcc_s_seh-1.dll), so that both targets ship alike.
add_link_options(-static-libstdc++ -shared-libgcc)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VEL_RUNTIME_DLLS libgcc_s_seh-1.dll libwinpthread-1.dll)
else()
  set(VEL_RUNTIME_DLLS libgcc_s_dw2-1.dll libwinpthread-1.dll)
endif()
foreach(dll IN LISTS VEL_RUNTIME_DLLS)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    file(COPY "${path}" DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  else()
    message(WARNING "${dll} not found beside ${CMAKE_CXX_COMPILER}; programs will not start")
  endif()
endforeach()
