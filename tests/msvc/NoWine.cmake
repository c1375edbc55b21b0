# Stands in for a test that needs Wine where there is none.
if("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "Wine is needed to run the Windows hosts (wine, wine32:i386, wine64)")
endif()
message("skipped: Wine not found (install wine, wine32:i386 and wine64)")
