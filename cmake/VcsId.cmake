# tessaro_vcs_id(<target>)
# Gives every C/C++ source of <target> a generated header "<dir>/<stem>_vcsid.h"
# (include path: the build's vcsid folder) defining VCS_ID, the file name plus the
# last commit that changed it.  The headers are refreshed on every build.
set(TESSARO_VCSID_DIR "${CMAKE_BINARY_DIR}/vcsid")
function(tessaro_vcs_id target)
  get_target_property(srcs ${target} SOURCES)
  set(files "")
  foreach(s IN LISTS srcs)
    if(s MATCHES "\\.(c|cpp)$")
      get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
      list(APPEND files "${rel}")
      get_filename_component(dir "${rel}" DIRECTORY)
      get_filename_component(stem "${rel}" NAME_WE)
      list(APPEND outs "${TESSARO_VCSID_DIR}/${dir}/${stem}_vcsid.h")
    endif()
  endforeach()
  string(REPLACE ";" "\\;" files_arg "${files}")
  add_custom_target(vcsid_${target}
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${PROJECT_SOURCE_DIR} -DOUT_DIR=${TESSARO_VCSID_DIR}
            "-DFILES=${files_arg}" -P ${PROJECT_SOURCE_DIR}/cmake/vcs_id_gen.cmake
    BYPRODUCTS ${outs}
    COMMENT "Version identifiers for ${target}" VERBATIM)
  add_dependencies(${target} vcsid_${target})
  target_include_directories(${target} PRIVATE ${TESSARO_VCSID_DIR})
endfunction()
