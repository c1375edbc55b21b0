# cmake -DFOLDER=DIR -DFILES=PATH|NAME|PATH|NAME... -P StagePackage.cmake
# Copies each PATH into FOLDER as NAME and points any run path it has at its own folder, so
# that a copy finds its neighbours wherever the package is installed, and nothing in a
# wheel names the build tree.
string(REPLACE "|" ";" files "${FILES}")
list(LENGTH files count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR n "${i} + 1")
  list(GET files ${i} source)
  list(GET files ${n} name)
  file(COPY_FILE ${source} ${FOLDER}/${name})
  # READ_ELF leaves a variable alone when the file has no such entry.
  unset(runpath)
  unset(rpath)
  file(READ_ELF ${FOLDER}/${name} RUNPATH runpath RPATH rpath)
  if(runpath OR rpath)
    file(RPATH_SET FILE ${FOLDER}/${name} NEW_RPATH "$ORIGIN")
  endif()
endforeach()
