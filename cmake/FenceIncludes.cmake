# The include half of a fence: fails when one of the files includes a header matching one of the patterns.
# Included by Fence.cmake at configure time, and run as a script (-P) before the fenced target compiles, with
# FENCE naming the file that sets TARGET, FILES and INCLUDES.
function(quillmoor_fence_includes target files patterns)
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      foreach(pattern IN LISTS patterns)
        if(line MATCHES "${pattern}")
          string(STRIP "${line}" line)
          message(FATAL_ERROR "${file}: ${target} must not include this (fenced off by \"${pattern}\"): ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  include(${FENCE})
  quillmoor_fence_includes("${TARGET}" "${FILES}" "${INCLUDES}")
endif()
