# Fails when a unit under src/ includes a unit of a higher layer. From the
# bottom: the class library (platform/rtl); the other platform stand-ins
# (xml, db, mirel, report: they may use each other); foundations; dataentry;
# service; design. A lower layer that needs something from a higher one
# means the thing belongs lower.
#
#   cmake -DSOURCE=src -P cmake/CheckLayers.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE)
  message(FATAL_ERROR "CheckLayers.cmake needs -DSOURCE=<src folder>")
endif()
get_filename_component(SOURCE "${SOURCE}" ABSOLUTE)

# The rank of the layer a path under src/ (a unit or an include) belongs to;
# -1 when it names no layer.
function(layer_rank path out)
  if(path MATCHES "^platform/rtl/")
    set(rank 0)
  elseif(path MATCHES "^platform/")
    set(rank 1)
  elseif(path MATCHES "^foundations/")
    set(rank 2)
  elseif(path MATCHES "^dataentry/")
    set(rank 3)
  elseif(path MATCHES "^service/")
    set(rank 4)
  elseif(path MATCHES "^design/")
    set(rank 5)
  else()
    set(rank -1)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE units RELATIVE "${SOURCE}" "${SOURCE}/*.h" "${SOURCE}/*.cpp")
if(NOT units)
  message(FATAL_ERROR "No unit under ${SOURCE}")
endif()
set(faults "")
foreach(unit IN LISTS units)
  layer_rank("${unit}" own)
  file(STRINGS "${SOURCE}/${unit}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    layer_rank("${included}" theirs)
    if(own GREATER_EQUAL 0 AND theirs GREATER own)
      string(APPEND faults "  ${unit} includes ${included}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Units that include a higher layer:\n${faults}")
endif()
message(STATUS "No unit under ${SOURCE} includes a higher layer")
