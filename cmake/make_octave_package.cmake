# cmake -P script: stages the Octave package tree under STAGE_DIR/kbgrid and
# packs it as PACKAGE_FILE (see kbgrid_octave_package.cmake). The tree:
#   kbgrid/DESCRIPTION, COPYING
#   kbgrid/inst/PKG_ADD, PKG_DEL     cube form on the path at pkg load
#   kbgrid/inst/cube/, inst/box/     the two plug-in folders as built
foreach(var CUBE_DIR BOX_DIR TEMPLATE_DIR STAGE_DIR PACKAGE_FILE PROJECT_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_octave_package: ${var} not set")
  endif()
endforeach()
foreach(dir ${CUBE_DIR} ${BOX_DIR})
  file(GLOB _mex ${dir}/*.mex)
  if(NOT _mex)
    message(FATAL_ERROR "make_octave_package: no plug-ins in ${dir}")
  endif()
endforeach()

set(root ${STAGE_DIR}/kbgrid)
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${root}/inst)
file(COPY ${CUBE_DIR} ${BOX_DIR} DESTINATION ${root}/inst USE_SOURCE_PERMISSIONS)
file(COPY ${TEMPLATE_DIR}/COPYING DESTINATION ${root})
file(COPY ${TEMPLATE_DIR}/PKG_ADD ${TEMPLATE_DIR}/PKG_DEL DESTINATION ${root}/inst)
string(TIMESTAMP KBGRID_PACKAGE_DATE "%Y-%m-%d" UTC)
configure_file(${TEMPLATE_DIR}/DESCRIPTION.in ${root}/DESCRIPTION @ONLY)

# Packed next to the final name and renamed, so that a failed run leaves no
# partial tarball that the build would take as up to date.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${PACKAGE_FILE}.part kbgrid
                WORKING_DIRECTORY ${STAGE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${PACKAGE_FILE}.part)
  message(FATAL_ERROR "make_octave_package: packing failed (${rc})")
endif()
file(RENAME ${PACKAGE_FILE}.part ${PACKAGE_FILE})
