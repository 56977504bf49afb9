# A fence holds against what the compiler read, however the include was spelled: a small project whose fenced
# library (or a library it links) reaches X11 in a way no search of the include lines sees must configure, and
# then fail to build, naming the header; without the X11 include it builds.
#   cmake -DSOURCE=<project folder> -DWORK=<scratch folder> -P FenceReads.cmake

include(${CMAKE_CURRENT_LIST_DIR}/FenceProbe.cmake)

# Each case: its name, the source it adds a line to and that line.
set(cases
  "a quoted include" upper/upper.cpp "#include \"xcb/xcb.h\""
  "an include through a macro" upper/upper.cpp "#define WINDOWING <xcb/xcb.h>\n#include WINDOWING"
  "an include across a line continuation" upper/upper.cpp "#include \\\n<xcb/xcb.h>"
  "an #import" upper/upper.cpp "#import <xcb/xcb.h>"
  "a test-support header that includes X11" upper/upper.cpp "#include \"support/Window.hpp\""
  "a quoted include in a library it links" lower/lower.cpp "#include \"xcb/xcb.h\"")

# `file` gets `line` on top of its code.
function(write_probe file line)
  write_fence_probe(CXX [[LINKS "^Qt6::" INCLUDES "<(xcb|X11)/" READS "/(xcb|X11)/"]])
  foreach(library IN ITEMS lower upper)
    set(source ${library}/${library}.cpp)
    set(text "int ${library}() { return 1; }\n")
    if(source STREQUAL file)
      set(text "${line}\n${text}")
    endif()
    file(WRITE ${WORK}/project/${source} "${text}")
  endforeach()
  # Below no library: only the compiler knows that a source includes it.
  file(WRITE ${WORK}/project/support/Window.hpp "#pragma once\n#include <xcb/xcb.h>\n")
endfunction()

while(cases)
  list(POP_FRONT cases name file line)
  write_probe(${file} "${line}")
  run_fence_probe(configure result output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: the probe failed to configure:\n${output}")
  endif()
  run_fence_probe(build result output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(result EQUAL 0 OR NOT output MATCHES "must not read [^ ]*/xcb/xcb\\.h \\(fenced off by \"/\\(xcb\\|X11\\)/\"\\)")
    message(FATAL_ERROR "${name} went unnoticed:\n${output}")
  endif()
endwhile()

write_probe(none "")
run_fence_probe(configure result output)
if(result EQUAL 0)
  run_fence_probe(build result output)
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a probe that reads no X11 failed to build:\n${output}")
endif()
