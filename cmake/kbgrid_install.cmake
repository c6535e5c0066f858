# `cmake --install` puts the core's headers, its static library and a CMake
# package into the prefix: find_package(kbgrid) then gives kbgrid::core.
# Only the public headers of include/kbgrid are installed: consumers write
# #include <kbgrid/kbgrid.h> (or one of its parts).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KBGRID_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kbgrid)

set_target_properties(kbgrid_core PROPERTIES EXPORT_NAME core)
target_include_directories(kbgrid_core PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS kbgrid_core EXPORT kbgridTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/kbgrid DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT kbgridTargets NAMESPACE kbgrid:: DESTINATION ${KBGRID_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/kbgridConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kbgridConfig.cmake
  INSTALL_DESTINATION ${KBGRID_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kbgridConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kbgridConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kbgridConfigVersion.cmake
  DESTINATION ${KBGRID_INSTALL_CMAKEDIR})

# The proof: a separate project built against the installed tree only, and
# run, so only where the build's programs run here.
if(KBGRID_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME package_consumer
    COMMAND ${CMAKE_COMMAND}
      -DKBGRID_BUILD_DIR=${CMAKE_BINARY_DIR}
      -DCONSUMER_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/tests/consumer
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package-consumer
      -DCONSUMER_CXX=${CMAKE_CXX_COMPILER}
      -DCONFIG=$<CONFIG>
      -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/consumer/run_consumer.cmake)
  set_tests_properties(package_consumer PROPERTIES LABELS package)
endif()
