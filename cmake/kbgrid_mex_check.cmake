# A build-only check of the MATLAB path: every source that matlab/build_mex.m
# hands to MATLAB's mex is compiled here with this build's compiler (the
# MinGW-w64 cross compiler in `make windows`) against the mex.h found in
# KBGRID_MEX_CHECK_INCLUDE_DIR (GNU Octave's, as MATLAB's is not on the build
# machines), with the flags mex would use. Object files only: nothing is
# linked (no libmex here) and nothing runs.
set(KBGRID_MEX_CHECK_INCLUDE_DIR "" CACHE PATH
    "Folder with a mex.h to compile the plug-in sources against, build only (empty: no check)")
if(NOT KBGRID_MEX_CHECK_INCLUDE_DIR)
  return()
endif()
if(NOT EXISTS "${KBGRID_MEX_CHECK_INCLUDE_DIR}/mex.h")
  message(FATAL_ERROR "KBGRID_MEX_CHECK_INCLUDE_DIR: no mex.h in ${KBGRID_MEX_CHECK_INCLUDE_DIR}")
endif()

# build_mex.m's own flags for GCC, Clang and MinGW, read from it so that the
# check follows it.
set(_build_mex "${PROJECT_SOURCE_DIR}/matlab/build_mex.m")
file(STRINGS "${_build_mex}" _line REGEX "'CXXFLAGS=\\$CXXFLAGS [^']*'")
string(REGEX MATCH "'CXXFLAGS=\\$CXXFLAGS ([^']*)'" _match "${_line}")
separate_arguments(_build_mex_flags UNIX_COMMAND "${CMAKE_MATCH_1}")
if(NOT _build_mex_flags)
  message(FATAL_ERROR "no GCC flags found in ${_build_mex}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_build_mex}")

# What MATLAB's MinGW-w64 set-up passes before them, plus this check's own
# strictness: a warning here is a portability fault. mex.h is a system header
# to the check, so only the project's own code is held to that.
set(_mex_flags -m64 -fexceptions -fno-omit-frame-pointer -DMATLAB_MEX_FILE -O2 -fwrapv -DNDEBUG
               ${_build_mex_flags} -Wall -Wextra -Werror
               "-I${PROJECT_SOURCE_DIR}" "-I${PROJECT_SOURCE_DIR}/include"
               -isystem "${KBGRID_MEX_CHECK_INCLUDE_DIR}")

# The plug-ins as build_mex.m builds them, against the interleaved-complex API
# (-R2018a, which gives MX_HAS_INTERLEAVED_COMPLEX; Octave's mex.h takes it as
# a definition, as mkoctfile -R2018a passes it), each with the binding and
# every core source. The binding is written for that API alone and refuses
# to compile without it (host/mex_binding.h).
file(GLOB _core CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/common/*.cpp"
                                  "${PROJECT_SOURCE_DIR}/gridding/*.cpp"
                                  "${PROJECT_SOURCE_DIR}/gridding/detail/*.cpp"
                                  "${PROJECT_SOURCE_DIR}/deapodization/*.cpp")
file(GLOB _plugins CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/plugins/*.cpp")
list(REMOVE_ITEM _plugins "${PROJECT_SOURCE_DIR}/plugins/interleaved_complex.cpp")
set(_host)
foreach(s IN ITEMS mex_binding host_rules host_error usage_checks usage_warnings)
  list(APPEND _host "${PROJECT_SOURCE_DIR}/host/${s}.cpp")
endforeach()

set(_objects)
foreach(src IN LISTS _plugins _host _core)
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${src}")
  set(_obj "${PROJECT_BINARY_DIR}/mex-check/${_rel}.o")
  get_filename_component(_dir "${_obj}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  add_custom_command(OUTPUT "${_obj}"
    COMMAND ${CMAKE_CXX_COMPILER} ${_mex_flags} -DMX_HAS_INTERLEAVED_COMPLEX=1 -MD -MF "${_obj}.d"
            -c "${src}" -o "${_obj}"
    DEPENDS "${src}" DEPFILE "${_obj}.d"
    COMMENT "mex check: ${_rel}"
    VERBATIM)
  list(APPEND _objects "${_obj}")
endforeach()
add_custom_target(kbgrid_mex_check ALL DEPENDS ${_objects})
