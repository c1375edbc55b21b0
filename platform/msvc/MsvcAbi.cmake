# The MSVC-ABI build's own C++ layer: freestanding headers, the runtime pieces, and import
# libraries for the few system DLLs it uses. Included once, from the top level, before any
# target is made; everything here applies to every binary of that build and to nothing else.

# Headers: ours first (the C++ ones), then clang's own (intrinsics, <stddef.h>, <stdint.h>,
# which pass on to Wine's), then Wine's C runtime and Windows headers.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
  OUTPUT_VARIABLE VEL_CLANG_RESOURCE_DIR
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(VEL_WINE_INCLUDE_DIR /usr/include/wine/wine CACHE PATH "Wine's headers (libwine-dev)")
if(NOT EXISTS ${VEL_WINE_INCLUDE_DIR}/windows/windows.h)
  message(FATAL_ERROR "Wine's Windows headers not found in ${VEL_WINE_INCLUDE_DIR} (libwine-dev)")
endif()

set(VEL_MSVC_LAYER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(code "$<COMPILE_LANGUAGE:C,CXX>")
add_compile_options(
  "$<${code}:-nostdinc>"
  "$<${code}:SHELL:-isystem ${VEL_MSVC_LAYER_DIR}/include>"
  "$<${code}:SHELL:-isystem ${VEL_CLANG_RESOURCE_DIR}/include>"
  "$<${code}:SHELL:-isystem ${VEL_WINE_INCLUDE_DIR}/msvcrt>"
  "$<${code}:SHELL:-isystem ${VEL_WINE_INCLUDE_DIR}/windows>"
  "$<${code}:SHELL:-include ${VEL_MSVC_LAYER_DIR}/WineInterlocked.h>")
add_compile_definitions(
  # WCHAR as wchar_t, as the MSVC mangling of the host's names needs it.
  "$<${code}:WINE_UNICODE_NATIVE>"
  # msvcrt.dll's stdio and not the UCRT's inline one.
  "$<${code}:_MSVCR_VER=0>"
  # GetExceptionCode and GetExceptionInformation as the compiler's own, for __try/__except.
  "$<${code}:USE_COMPILER_EXCEPTIONS>")

# No C runtime of the toolchain's is looked for. A 32-bit image gets the table of safe
# exception handlers (and the link fails for an object without one); a 64-bit one unwinds
# from its .pdata, which the linker always writes.
add_link_options("LINKER:/nodefaultlib")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_link_options("LINKER:/safeseh")
endif()

# Import libraries, made once at configure time from the .def files beside this file.
set(VEL_IMPORT_LIB_DIR ${CMAKE_BINARY_DIR}/msvc-import)
file(MAKE_DIRECTORY ${VEL_IMPORT_LIB_DIR})
find_program(VEL_DLLTOOL llvm-dlltool HINTS ${VEL_LLVM_BIN} REQUIRED)
set(VEL_SYSTEM_DLLS msvcrt kernel32 user32 oleaut32)
set(VEL_IMPORT_LIBS)
foreach(dll IN LISTS VEL_SYSTEM_DLLS)
  set(def ${VEL_MSVC_LAYER_DIR}/${dll}.def)
  set(lib ${VEL_IMPORT_LIB_DIR}/${dll}.lib)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # -k: the names are undecorated in the DLL (LoadLibraryW), decorated in the objects
    # (_LoadLibraryW@4).
    set(dlltool_args -m i386 -k -d ${def})
  else()
    # x64 has one calling convention and decorates no C name: the .def's @N suffixes go.
    file(READ ${def} text)
    string(REGEX REPLACE "@[0-9]+\n" "\n" text "${text}")
    set(def_x64 ${VEL_IMPORT_LIB_DIR}/${dll}.def)
    file(WRITE ${def_x64} "${text}")
    set(dlltool_args -m i386:x86-64 -d ${def_x64})
  endif()
  execute_process(COMMAND ${VEL_DLLTOOL} ${dlltool_args} -l ${lib} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "llvm-dlltool failed on ${def}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  add_library(${dll} STATIC IMPORTED GLOBAL)
  set_target_properties(${dll} PROPERTIES IMPORTED_LOCATION ${lib})
  list(APPEND VEL_IMPORT_LIBS ${dll})
endforeach()

# The runtime: the linker takes from it the entry point the image needs (a DLL's or a
# program's), the allocation operators and whatever else the image's code refers to.
add_library(velMsvcRuntime STATIC
  ${VEL_MSVC_LAYER_DIR}/Runtime.cpp
  ${VEL_MSVC_LAYER_DIR}/DllEntry.cpp
  ${VEL_MSVC_LAYER_DIR}/DllMainDefault.cpp
  ${VEL_MSVC_LAYER_DIR}/ExeEntry.cpp
  ${VEL_MSVC_LAYER_DIR}/Initializers.h)
target_link_libraries(velMsvcRuntime INTERFACE ${VEL_IMPORT_LIBS})

# Each binary links the runtime and the system import libraries; only the DLLs it really
# calls end up in its import table.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
link_libraries(velMsvcRuntime)
