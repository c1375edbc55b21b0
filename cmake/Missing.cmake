# vel_missing(WHAT CONSEQUENCE): a dependency is missing. CI must have everything, so there it
# stops the configuration; a developer's build warns and goes on without the part.
function(vel_missing what consequence)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${what} not found: ${consequence}")
  endif()
  message(WARNING "${what} not found: ${consequence}")
endfunction()
