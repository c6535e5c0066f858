# The Octave package and the install of the Octave folders.
#
# kbgrid_octave_package (part of the default build) stages build/octave/cube
# and build/octave/box, with their plug-ins as built here, under inst/ of a
# package tree and packs it as ${KBGRID_OCTAVE_PACKAGE_FILE}, which
# `pkg install` takes. The plug-ins inside are this build's: the package is
# for Octaves of the same version and machine type (see
# docs/octave-package.md). `cmake --install` puts the same two folders under
# share/kbgrid/octave (component octave).
if(NOT KBGRID_OCTAVE_PLUGINS)
  return()
endif()

install(DIRECTORY ${KBGRID_OCTAVE_CUBE_DIR} ${KBGRID_OCTAVE_BOX_DIR}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kbgrid/octave COMPONENT octave
  USE_SOURCE_PERMISSIONS)

# Every Octave plug-in target, whichever are defined in plugins/.
get_property(_kbgrid_plugin_targets DIRECTORY ${PROJECT_SOURCE_DIR}/plugins
             PROPERTY BUILDSYSTEM_TARGETS)
list(FILTER _kbgrid_plugin_targets INCLUDE REGEX "^kbgrid_octave_")
file(GLOB _kbgrid_package_m CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/matlab/*.m ${PROJECT_SOURCE_DIR}/matlab/*/*.m
     ${PROJECT_SOURCE_DIR}/matlab/help/*.m.in)
set(_kbgrid_package_files DESCRIPTION.in COPYING PKG_ADD PKG_DEL)
list(TRANSFORM _kbgrid_package_files PREPEND ${PROJECT_SOURCE_DIR}/cmake/octave-package/)

find_program(KBGRID_OCTAVE_CONFIG NAMES octave-config)
set(_kbgrid_octave_version "unknown")
if(KBGRID_OCTAVE_CONFIG)
  execute_process(COMMAND ${KBGRID_OCTAVE_CONFIG} -v OUTPUT_VARIABLE _kbgrid_octave_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

add_custom_command(OUTPUT ${KBGRID_OCTAVE_PACKAGE_FILE}
  COMMAND ${CMAKE_COMMAND}
    -DCUBE_DIR=${KBGRID_OCTAVE_CUBE_DIR} -DBOX_DIR=${KBGRID_OCTAVE_BOX_DIR}
    -DTEMPLATE_DIR=${PROJECT_SOURCE_DIR}/cmake/octave-package
    -DSTAGE_DIR=${CMAKE_BINARY_DIR}/octave-package
    -DPACKAGE_FILE=${KBGRID_OCTAVE_PACKAGE_FILE}
    -DPROJECT_VERSION=${PROJECT_VERSION}
    -DKBGRID_PACKAGE_ARCH=${CMAKE_SYSTEM_PROCESSOR}-${CMAKE_SYSTEM_NAME}
    -DKBGRID_PACKAGE_OCTAVE=${_kbgrid_octave_version}
    -P ${PROJECT_SOURCE_DIR}/cmake/make_octave_package.cmake
  DEPENDS ${_kbgrid_plugin_targets} kbgrid_octave_m ${_kbgrid_package_m} ${_kbgrid_package_files}
          ${PROJECT_SOURCE_DIR}/cmake/make_octave_package.cmake
  COMMENT "Packing the Octave package ${KBGRID_OCTAVE_PACKAGE_FILE}"
  VERBATIM)
add_custom_target(kbgrid_octave_package ALL DEPENDS ${KBGRID_OCTAVE_PACKAGE_FILE})
