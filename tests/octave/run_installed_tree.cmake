# cmake -P script: `cmake --install` of the Octave component into a fresh
# prefix under WORK_DIR, then installed_tree.m on it in Octave.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                        --component octave RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env KBGRID_INSTALL_PREFIX=${WORK_DIR}/prefix
                        ${OCTAVE_CLI} --no-gui --norc --quiet
                        --eval "addpath('${TEST_DIR}'); installed_tree"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed_tree failed (${rc})")
endif()
