# The Wine prefix the Windows test programs run in, made once at build time as the target
# velWinePrefix: Wine creates its prefix on first use, and doing that here keeps it out of
# test discovery and out of the tests ctest starts in parallel. Nothing without Wine.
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
endfunction()
