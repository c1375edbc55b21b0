# Runs the programs a Windows toolchain builds, the tests among them, through Wine.
#
# Wine runs in a prefix of the build tree's own, so the user's prefix is never touched and a
# fresh build starts from a known state. No display is needed: nothing here opens a window,
# and the .NET and HTML runtimes Wine would offer to install on first use are switched off.
find_program(VEL_WINE wine)
find_program(VEL_WINESERVER wineserver)
if(VEL_WINE AND VEL_WINESERVER)
  set(VEL_WINE_ENV
      WINEPREFIX=${CMAKE_BINARY_DIR}/wine
      WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml=)
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${VEL_WINE_ENV} sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${VEL_WINE})
else()
  message(STATUS "Wine not found: the Windows tests build but cannot run here")
endif()
