# A fence reaches the headers of the libraries its target links: a small project of two libraries, the fenced
# one linking one whose header includes X11, must fail to configure, and pass once that include is gone.
#   cmake -DSOURCE=<project folder> -DWORK=<scratch folder> -P FenceThroughLinks.cmake

function(write_probe lower_include)
  file(REMOVE_RECURSE ${WORK})
  file(WRITE ${WORK}/project/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(FenceProbe NONE)
include(${SOURCE}/cmake/Quillmoor.cmake)
include(${SOURCE}/cmake/Fence.cmake)
quillmoor_library(probe_lower DIR \${PROJECT_SOURCE_DIR}/lower)
quillmoor_library(probe_upper DIR \${PROJECT_SOURCE_DIR}/upper DEPS probe_lower)
quillmoor_fence(probe_upper DIR \${PROJECT_SOURCE_DIR}/upper LINKS \"^Qt6::\" INCLUDES \"<(xcb|X11|atspi)/\")
")
  file(WRITE ${WORK}/project/lower/Lower.hpp "#pragma once\n${lower_include}\n#include <cstdint>\n")
  file(WRITE ${WORK}/project/upper/Upper.hpp "#pragma once\n#include \"lower/Lower.hpp\"\n")
endfunction()

function(configure_probe out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/project -B ${WORK}/build -G Ninja
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

write_probe("#include <xcb/xcb.h>")
configure_probe(result output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(result EQUAL 0 OR NOT output MATCHES "Lower.hpp: probe_lower, which probe_upper links, must not include this")
  message(FATAL_ERROR "an X11 include below the fence went unnoticed:\n${output}")
endif()

write_probe("")
configure_probe(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a clean library below the fence failed to configure:\n${output}")
endif()
