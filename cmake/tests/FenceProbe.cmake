# What the fence's tests share: a small project below ${WORK}/project of two libraries, probe_lower and
# probe_upper, which links it and is fenced.
#   write_fence_probe(<languages> <fence arguments>)
#                        the project's build file afresh (`languages` as project() takes them), probe_upper fenced
#                        with the arguments that follow its name; the test writes the libraries' files
#   run_fence_probe(<configure|build> <result variable> <output variable>)

function(write_fence_probe languages fence)
  file(REMOVE_RECURSE ${WORK})
  file(WRITE ${WORK}/project/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(FenceProbe ${languages})
include(${SOURCE}/cmake/Quillmoor.cmake)
include(${SOURCE}/cmake/Fence.cmake)
quillmoor_library(probe_lower DIR \${PROJECT_SOURCE_DIR}/lower)
quillmoor_library(probe_upper DIR \${PROJECT_SOURCE_DIR}/upper DEPS probe_lower)
quillmoor_fence(probe_upper DIR \${PROJECT_SOURCE_DIR}/upper ${fence})
")
endfunction()

function(run_fence_probe step out_result out_output)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -S ${WORK}/project -B ${WORK}/build -G Ninja)
  else()
    set(command ${CMAKE_COMMAND} --build ${WORK}/build)
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()
