# vel_tree_headers: headers of the tree handed to a target (and, PUBLIC or INTERFACE, to
# whatever links it) by their paths from the source root, and nothing else of the tree.

# vel_tree_headers(TARGET PRIVATE|PUBLIC|INTERFACE PATH...): each PATH, a folder or a header
# named from the source root ("loader", "platform/Platform.h"), is included by that name. An
# include folder hands on everything under it, so the root cannot be one: each PATH is a link
# in a folder of the target's own in the build tree, which holds only those links. Call it once
# per target and scope; the folder is made again from the list each time CMake runs, so a path
# taken off the list stops being visible.
function(vel_tree_headers target scope)
  if(NOT scope MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$" OR NOT ARGN)
    message(FATAL_ERROR "vel_tree_headers(${target} PRIVATE|PUBLIC|INTERFACE path...)")
  endif()
  set(root ${CMAKE_CURRENT_BINARY_DIR}/${target}.headers/${scope})
  # The links only, never what they point at.
  file(REMOVE_RECURSE ${root})
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "vel_tree_headers(${target}): no ${path} in the tree")
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  # Never in an installed tree: these are the tree's own headers.
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()
