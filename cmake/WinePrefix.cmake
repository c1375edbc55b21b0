# The Wine prefix the Windows test programs run in, and the server they run against.
#
# vel_add_wine_prefix() makes the prefix once at build time, as the target velWinePrefix: Wine
# creates its prefix on first use, and doing that here keeps it out of test discovery and out
# of the tests ctest starts in parallel. It also adds the ctest fixture VEL_WINE_FIXTURE
# (WineServer): a wineserver kept alive for the prefix while its tests run, stopped by its pid
# afterwards, whether they passed or not (wine-server.sh). Every test that runs a Windows
# program requires it. Nothing without Wine.
set(VEL_WINE_FIXTURE WineServer)

function(vel_add_wine_prefix)
  if(NOT (CMAKE_CROSSCOMPILING_EMULATOR AND VEL_WINESERVER))
    return()
  endif()
  set(ready ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix.stamp)
  add_custom_command(
    OUTPUT ${ready}
    COMMAND env ${VEL_WINE_ENV} ${VEL_WINE} wineboot --init
    COMMAND env ${VEL_WINE_ENV} ${VEL_WINESERVER} --wait
    COMMAND ${CMAKE_COMMAND} -E touch ${ready}
    COMMENT "Preparing the Wine prefix the tests run in"
    VERBATIM)
  add_custom_target(velWinePrefix ALL DEPENDS ${ready})

  set(script ${PROJECT_SOURCE_DIR}/cmake/wine-server.sh)
  # The file wine-run.sh looks for (WineEmulator.cmake).
  set(pidfile ${CMAKE_BINARY_DIR}/wine-server.pid)
  add_test(NAME ${VEL_WINE_FIXTURE}.Start
           COMMAND env ${VEL_WINE_ENV} sh ${script} start ${pidfile} ${VEL_WINESERVER} ${VEL_WINE})
  add_test(NAME ${VEL_WINE_FIXTURE}.Stop COMMAND sh ${script} stop ${pidfile})
  set_tests_properties(${VEL_WINE_FIXTURE}.Start PROPERTIES
                       FIXTURES_SETUP ${VEL_WINE_FIXTURE} TIMEOUT 120 LABELS windows)
  set_tests_properties(${VEL_WINE_FIXTURE}.Stop PROPERTIES
                       FIXTURES_CLEANUP ${VEL_WINE_FIXTURE} TIMEOUT 60 LABELS windows)
endfunction()
