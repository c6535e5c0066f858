# Decides KBGRID_BUILD_PYTHON (ON, OFF or AUTO) and finds what the Python
# package needs: an interpreter with its headers that imports NumPy, pytest
# and pybind11, and pybind11's CMake package. The system interpreter comes
# first where there is one, since the distribution's NumPy and pybind11 are
# installed for it; -DPython3_EXECUTABLE=... chooses another.
if(KBGRID_BUILD_PYTHON STREQUAL "OFF" OR NOT KBGRID_BUILD_PYTHON)
  set(KBGRID_BUILD_PYTHON OFF)
  return()
endif()
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter for the package")
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
set(kbgrid_python_ready OFF)
if(Python3_FOUND)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c "import numpy, pytest, pybind11; print(pybind11.get_cmake_dir())"
    OUTPUT_VARIABLE kbgrid_pybind11_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE kbgrid_python_probe ERROR_QUIET)
  if(kbgrid_python_probe EQUAL 0)
    find_package(pybind11 CONFIG QUIET HINTS "${kbgrid_pybind11_dir}")
    if(pybind11_FOUND)
      set(kbgrid_python_ready ON)
    endif()
  endif()
endif()
if(kbgrid_python_ready)
  set(KBGRID_BUILD_PYTHON ON)
elseif(KBGRID_BUILD_PYTHON STREQUAL "AUTO")
  message(STATUS "kbgrid: Python package left out (needs Python 3 headers, NumPy, pytest, pybind11)")
  set(KBGRID_BUILD_PYTHON OFF)
else()
  message(FATAL_ERROR "KBGRID_BUILD_PYTHON=ON needs Python 3 with its headers, NumPy, pytest and "
                      "pybind11 (Debian: python3-dev python3-numpy python3-pytest python3-pybind11 pybind11-dev)")
endif()
