# Helpers that give every library and test binary the same shape:
#   quillmoor_library(NAME DIR <folders...> [DEPS ...] [EXCLUDE <subfolder> ...])
#                                                     a static library of every .cpp below the folders,
#                                                     leaving out tests/ and fuzz/ folders and the named
#                                                     subfolders (libraries of their own); an interface
#                                                     library while the folders have no sources
#   quillmoor_tests(NAME DIR <folder> [DEPS ...])     one GoogleTest binary of the .cpp files in <folder>
# Sources are gathered by glob (CONFIGURE_DEPENDS) so that adding a file needs no edit here.

# The programs shipped together (the server, the display helper, the agents' bridge) land in one folder,
# because each finds the others beside its own executable.
set(QUILLMOOR_PROGRAM_DIR ${PROJECT_BINARY_DIR}/bin)

set(QUILLMOOR_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

function(quillmoor_library name)
  cmake_parse_arguments(ARG "" "" "DIR;DEPS;EXCLUDE" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIR)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    foreach(subfolder IN LISTS ARG_EXCLUDE)
      list(FILTER found EXCLUDE REGEX "^${dir}/${subfolder}/")
    endforeach()
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/(tests|fuzz)/")
  if(NOT sources)
    # A library whose first sources have not landed yet still exists, so that others may name it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUILLMOOR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(quillmoor_tests name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT QUILLMOOR_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUILLMOOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

#   quillmoor_fuzzer(NAME SOURCES ... DEPS ...)       a libFuzzer binary (only with QUILLMOOR_FUZZ)
function(quillmoor_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
