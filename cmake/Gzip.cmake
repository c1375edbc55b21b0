# vel_gzip(TARGET SOURCE OUTPUT): builds OUTPUT from SOURCE as `gzip -9n` does (best
# compression, no file name or time stamp), as Debian wants man pages and changelogs.
find_program(VEL_GZIP gzip REQUIRED)
function(vel_gzip target source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${VEL_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}")
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
