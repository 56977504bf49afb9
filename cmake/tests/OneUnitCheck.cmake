# Each binary's sources compile as one translation unit, whatever the batches: a small project whose two
# file-local helpers of one name sit in different batches builds, and its one-unit check must fail naming the
# clash; with the names apart, the check passes.
#   cmake -DSOURCE=<project folder> -DWORK=<scratch folder> -P OneUnitCheck.cmake

function(write_probe second_helper)
  file(REMOVE_RECURSE ${WORK})
  file(WRITE ${WORK}/project/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(OneUnitProbe CXX)
set(QUILLMOOR_BATCH 2 CACHE STRING \"\")
include(${SOURCE}/cmake/Quillmoor.cmake)
quillmoor_library(probe DIR \${PROJECT_SOURCE_DIR}/src)
")
  # Batches of two: a.cpp and b.cpp together, c.cpp alone.
  file(WRITE ${WORK}/project/src/a.cpp "namespace {\nint helper() { return 1; }\n}\nint a() { return helper(); }\n")
  file(WRITE ${WORK}/project/src/b.cpp "int b() { return 2; }\n")
  file(WRITE ${WORK}/project/src/c.cpp
       "namespace {\nint ${second_helper}() { return 3; }\n}\nint c() { return ${second_helper}(); }\n")
endfunction()

function(run_probe out_result out_output)
  set(output "")
  foreach(step IN ITEMS "-S;${WORK}/project;-B;${WORK}/build;-G;Ninja" "--build;${WORK}/build"
                        "--build;${WORK}/build;--target;quillmoor_one_unit_check")
    execute_process(COMMAND ${CMAKE_COMMAND} ${step} RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
    string(APPEND output "${said}")
    set(last "${step}")
    if(NOT result EQUAL 0)
      break()
    endif()
  endforeach()
  set(${out_result} "${last}: ${result}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

write_probe(helper)
run_probe(result output)
if(NOT result MATCHES "quillmoor_one_unit_check: 1$" OR NOT output MATCHES "redefinition of [^\n]*helper")
  message(FATAL_ERROR "a clash of file-local names across batches went unnoticed (${result}):\n${output}")
endif()

write_probe(otherHelper)
run_probe(result output)
if(NOT result MATCHES ": 0$")
  message(FATAL_ERROR "sources without a clash failed the check (${result}):\n${output}")
endif()
