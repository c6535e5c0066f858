# cmake -P script: writes the help text of one form of a plug-in from its
# single source, matlab/help/<name>.m.in.
#   cmake -DFORM=cube|box -DSOURCE=<name>.m.in -DOUTPUT=<dir>/<name>.m -P kbgrid_form_help.cmake
# In the source a line "@cube" or "@box" starts lines for that form only,
# "@end" goes back to lines for both; every other line is copied, without a
# carriage return at its end, and ended with a line feed.
# matlab/build_mex.m (form_help) applies the same rules, so that MATLAB's
# folders get the same bytes.
cmake_minimum_required(VERSION 3.18)
foreach(var FORM SOURCE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "kbgrid_form_help: ${var} not set")
  endif()
endforeach()
if(NOT FORM MATCHES "^(cube|box)$")
  message(FATAL_ERROR "kbgrid_form_help: FORM must be cube or box, not '${FORM}'")
endif()

file(READ "${SOURCE}" text)
set(out "")
set(block "")  # the form of the open block, "" between blocks
set(line_number 0)
while(NOT "${text}" STREQUAL "")
  string(FIND "${text}" "\n" nl)
  if(nl EQUAL -1)
    set(line "${text}")
    set(text "")
  else()
    string(SUBSTRING "${text}" 0 ${nl} line)
    math(EXPR nl "${nl} + 1")
    string(SUBSTRING "${text}" ${nl} -1 text)
  endif()
  math(EXPR line_number "${line_number} + 1")
  string(REGEX REPLACE "\r$" "" line "${line}")
  if("${line}" MATCHES "^@")
    if("${line}" STREQUAL "@cube" OR "${line}" STREQUAL "@box")
      string(SUBSTRING "${line}" 1 -1 block)
    elseif("${line}" STREQUAL "@end" AND NOT "${block}" STREQUAL "")
      set(block "")
    else()
      message(FATAL_ERROR "${SOURCE}:${line_number}: '${line}' is not @cube, @box or the @end of one")
    endif()
  elseif("${block}" STREQUAL "" OR "${block}" STREQUAL "${FORM}")
    string(APPEND out "${line}\n")
  endif()
endwhile()
if(NOT "${block}" STREQUAL "")
  message(FATAL_ERROR "${SOURCE}: the @${block} block has no @end")
endif()
file(WRITE "${OUTPUT}" "${out}")
