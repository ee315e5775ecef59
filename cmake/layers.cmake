# The library's layers. Each is an OBJECT library whose sources include from
# an include root of its own, a folder of links under the build tree that
# holds the headers of that layer and of the layers below it and nothing
# else, so that a header of a higher layer is not found and an upward
# include fails to build. The include style ("devices/serial_line.h", the
# folder always written) is what makes one root per layer enough.

set(VZCAM_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
set_property(GLOBAL PROPERTY VZCAM_LAYERS "")
set_property(GLOBAL PROPERTY VZCAM_CLAIMED_FILES "")

# vzcam_layer(name FILES pattern... [BELOW layer...])
# FILES are globs (or paths) under the repository root; a file claimed by a
# layer declared earlier stays in that layer. BELOW names the layers whose
# headers this one may include; the layers below those come with them.
function(vzcam_layer name)
  cmake_parse_arguments(L "" "" "FILES;BELOW" ${ARGN})
  set(patterns ${L_FILES})
  list(TRANSFORM patterns PREPEND ${CMAKE_SOURCE_DIR}/)
  file(GLOB files CONFIGURE_DEPENDS ${patterns})
  get_property(claimed GLOBAL PROPERTY VZCAM_CLAIMED_FILES)
  if(claimed)
    list(REMOVE_ITEM files ${claimed})
  endif()
  set_property(GLOBAL APPEND PROPERTY VZCAM_CLAIMED_FILES ${files})
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(headers ${files})
  list(FILTER headers INCLUDE REGEX "\\.h$")
  set_property(GLOBAL PROPERTY VZCAM_LAYER_${name}_HEADERS ${headers})

  set(visible ${name})
  foreach(below ${L_BELOW})
    get_property(seen GLOBAL PROPERTY VZCAM_LAYER_${below}_VISIBLE)
    if(NOT seen)
      message(FATAL_ERROR "layer ${name}: ${below} is not a layer declared before it")
    endif()
    list(APPEND visible ${seen})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY VZCAM_LAYER_${name}_VISIBLE ${visible})
  set_property(GLOBAL APPEND PROPERTY VZCAM_LAYERS ${name})

  set(root ${VZCAM_LAYER_ROOTS}/${name})
  set(linked ${CMAKE_SOURCE_DIR}/include/vzcam.h)
  foreach(layer ${visible})
    get_property(h GLOBAL PROPERTY VZCAM_LAYER_${layer}_HEADERS)
    list(APPEND linked ${h})
  endforeach()
  vzcam_link_headers(${root} ${linked})
  set_property(GLOBAL PROPERTY VZCAM_LAYER_${name}_ROOT ${root})

  set(target vzcam_layer_${name})
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PRIVATE ${root})
  target_link_libraries(${target} PUBLIC vzcam_library_flags)
  foreach(below ${L_BELOW})
    target_link_libraries(${target} PUBLIC vzcam_layer_${below})
  endforeach()
endfunction()

# vzcam_link_headers(root file...): root holds a link to each file under its
# path from the repository root, and nothing else.
function(vzcam_link_headers root)
  file(REMOVE_RECURSE ${root})
  foreach(file ${ARGN})
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${file})
    get_filename_component(dir ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${file} ${root}/${path} SYMBOLIC)
  endforeach()
endfunction()

# vzcam_header_closure(out header...): the headers given and every
# repository header they include, followed through.
function(vzcam_header_closure out)
  set(pending ${ARGN})
  set(found "")
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST found)
      continue()
    endif()
    list(APPEND found ${file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines REGEX "^#include \"")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      if(EXISTS ${CMAKE_SOURCE_DIR}/${included})
        list(APPEND pending ${CMAKE_SOURCE_DIR}/${included})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
