# A fence reaches the headers of the libraries its target links: a small project of two libraries, the fenced
# one linking one whose header includes X11, must fail to configure, and pass once that include is gone.
#   cmake -DSOURCE=<project folder> -DWORK=<scratch folder> -P FenceThroughLinks.cmake

include(${CMAKE_CURRENT_LIST_DIR}/FenceProbe.cmake)

function(write_probe lower_include)
  write_fence_probe(NONE [[LINKS "^Qt6::" INCLUDES "<(xcb|X11|atspi)/"]])
  file(WRITE ${WORK}/project/lower/Lower.hpp "#pragma once\n${lower_include}\n#include <cstdint>\n")
  file(WRITE ${WORK}/project/upper/Upper.hpp "#pragma once\n#include \"lower/Lower.hpp\"\n")
endfunction()

write_probe("#include <xcb/xcb.h>")
run_fence_probe(configure result output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(result EQUAL 0 OR NOT output MATCHES "Lower.hpp: probe_lower, which probe_upper links, must not include this")
  message(FATAL_ERROR "an X11 include below the fence went unnoticed:\n${output}")
endif()

write_probe("")
run_fence_probe(configure result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a clean library below the fence failed to configure:\n${output}")
endif()
