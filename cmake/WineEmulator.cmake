# Runs the programs a Windows toolchain builds, the tests among them, through Wine.
#
# Wine runs in a prefix of the build tree's own, so the user's prefix is never touched and a
# fresh build starts from a known state. No display is needed: nothing here opens a window,
# and the .NET and HTML runtimes Wine would offer to install on first use are switched off.
#
# 64-bit programs run under the 64-bit loader, which Debian's wine64 keeps out of PATH, in a
# prefix made as a 64-bit one.
set(vel_wine_arch)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(VEL_WINE NAMES wine64 HINTS /usr/lib/wine)
  set(vel_wine_arch WINEARCH=win64)
else()
  find_program(VEL_WINE wine)
endif()
find_program(VEL_WINESERVER wineserver)
if(VEL_WINE AND VEL_WINESERVER)
  set(VEL_WINE_ENV
      WINEPREFIX=${CMAKE_BINARY_DIR}/wine
      ${vel_wine_arch}
      VEL_WINE_SERVER_PIDFILE=${CMAKE_BINARY_DIR}/wine-server.pid
      WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml=)
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${VEL_WINE_ENV} sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${VEL_WINE})
else()
  message(STATUS "Wine not found: the Windows tests build but cannot run here")
endif()
