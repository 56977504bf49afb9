# Helpers that give every library and test binary the same shape:
#   quillmoor_library(NAME DIR <folders...> [DEPS ...] [EXCLUDE <subfolder> ...] [ALONE <file> ...])
#                                                     a static library of every .cpp below the folders,
#                                                     leaving out tests/ and fuzz/ folders and the named
#                                                     subfolders (libraries of their own); an interface
#                                                     library while the folders have no sources
#   quillmoor_tests(NAME DIR <folder> [DEPS ...])     one GoogleTest binary of the .cpp files in <folder>
#   quillmoor_tests(NAME SOURCES <files...> [DEPS ...])  the same, of the named files
# Sources are gathered by glob (CONFIGURE_DEPENDS) so that adding a file needs no edit here.

# The programs shipped together (the server, the display helper, the agents' bridge) land in one folder,
# because each finds the others beside its own executable.
set(QUILLMOOR_PROGRAM_DIR ${PROJECT_BINARY_DIR}/bin)

# Sources compile in batches: one translation unit per batch parses the heavy headers (JSON, Asio, Qt,
# GoogleTest) and instantiates the project's templates once for all its files, which takes about a third of the
# processor time of compiling them one by one. So every file of a library or test binary keeps its file-local
# names unique within the binary. A batch file includes its sources by their path in the project, so it reads the
# same in every clone and a compile cache shared between folders still hits.
set(QUILLMOOR_BATCH 8 CACHE STRING "Sources compiled together in one translation unit (1: each alone)")
# Adding or removing a file regroups the batches, so the premise is checked for the whole binary: the target
# quillmoor_one_unit_check compiles (syntax only) the sources of every library and test binary that spans more
# than one batch as one translation unit, with the binary's own flags.
add_custom_target(quillmoor_one_unit_check)

set(QUILLMOOR_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# In a batch every source is an included file, where GCC warns of a class holding a member of a file-local type.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QUILLMOOR_BATCH LESS_EQUAL 1)
  list(APPEND QUILLMOOR_WARNINGS -Wno-subobject-linkage)
endif()
# GCC 12, optimising at -O2 and above, takes the copies and comparisons that the standard library's vector and
# string inline into our code for overflows, overreads and overlaps it cannot bound (false alarms of that
# compiler: which ones appear changes with the batches' inlining). Those four checks stay on in the other builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUILLMOOR_WARNINGS $<$<CONFIG:Release,RelWithDebInfo>:-Wno-stringop-overflow -Wno-stringop-overread
                                  -Wno-array-bounds -Wno-restrict>)
endif()
if(QUILLMOOR_WERROR)
  list(APPEND QUILLMOOR_WARNINGS -Werror)
endif()

function(quillmoor_library name)
  cmake_parse_arguments(ARG "" "" "DIR;DEPS;EXCLUDE;ALONE" ${ARGN})
  set(excluded "")
  foreach(dir IN LISTS ARG_DIR)
    foreach(subfolder IN LISTS ARG_EXCLUDE)
      list(APPEND excluded ${dir}/${subfolder})
    endforeach()
  endforeach()
  quillmoor_library_files(sources "${ARG_DIR}" "${excluded}" "*.cpp")
  if(NOT sources)
    # A library whose first sources have not landed yet still exists, so that others may name it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    quillmoor_remember_folders(${name} "${ARG_DIR}" "${excluded}")
    return()
  endif()
  # Qt's moc finds the classes it must process in the headers beside the sources, which a batch hides.
  set(headers "")
  foreach(source IN LISTS sources)
    string(REGEX REPLACE "\\.cpp$" ".hpp" header ${source})
    if(EXISTS ${header})
      list(APPEND headers ${header})
    endif()
  endforeach()
  # Files built with flags of their own (another instruction set) compile alone.
  set(alone "")
  foreach(file IN LISTS ARG_ALONE)
    list(FILTER sources EXCLUDE REGEX "/${file}$")
    list(APPEND alone ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  quillmoor_one_unit(${name} ${sources})
  quillmoor_batched(sources ${name} ${sources})
  add_library(${name} STATIC ${sources} ${alone} ${headers})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUILLMOOR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  quillmoor_remember_folders(${name} "${ARG_DIR}" "${excluded}")
endfunction()

#   quillmoor_library_files(OUT <folders> <excluded folders> <globs...>)
#                                                     the library's files below the folders matching the globs,
#                                                     leaving out tests/ and fuzz/ folders and the excluded ones
function(quillmoor_library_files out dirs excluded)
  set(files "")
  foreach(dir IN LISTS dirs)
    set(globs "")
    foreach(glob IN LISTS ARGN)
      list(APPEND globs "${dir}/${glob}")
    endforeach()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${globs})
    list(APPEND files ${found})
  endforeach()
  foreach(folder IN LISTS excluded)
    list(FILTER files EXCLUDE REGEX "^${folder}/")
  endforeach()
  list(FILTER files EXCLUDE REGEX "/(tests|fuzz)/")
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A library's folders stay on its target, so that a fence on a library above it can search its headers too.
function(quillmoor_remember_folders name dirs excluded)
  set_target_properties(${name} PROPERTIES QUILLMOOR_FOLDERS "${dirs}" QUILLMOOR_EXCLUDED_FOLDERS "${excluded}")
endfunction()

#   quillmoor_batched(OUT NAME <sources...>)          the batch files of <sources> for target NAME
function(quillmoor_batched out name)
  if(QUILLMOOR_BATCH LESS_EQUAL 1)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(batches "")
  set(batch "")
  set(count 0)
  list(LENGTH ARGN total)
  foreach(source IN LISTS ARGN)
    list(APPEND batch ${source})
    math(EXPR count "${count} + 1")
    math(EXPR full "${count} % ${QUILLMOOR_BATCH}")
    if(full EQUAL 0 OR count EQUAL total)
      list(LENGTH batches index)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/batches/${name}_${index}.cpp)
      quillmoor_write_unit(${file} ${batch})
      list(APPEND batches ${file})
      set(batch "")
    endif()
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()

# Writes a translation unit that includes <sources> by their path in the project; only when its text changes, so a
# reconfigure recompiles nothing.
function(quillmoor_write_unit file)
  set(lines "")
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(APPEND lines "#include \"${relative}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${lines}" @ONLY)
endfunction()

#   quillmoor_one_unit(NAME <sources...>)              joins <sources> into one translation unit, checked by
#                                                     quillmoor_one_unit_check, when they span several batches
function(quillmoor_one_unit name)
  list(LENGTH ARGN count)
  if(count LESS 2 OR (QUILLMOOR_BATCH GREATER 1 AND NOT count GREATER QUILLMOOR_BATCH))
    return()
  endif()
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/batches/${name}_one_unit.cpp)
  quillmoor_write_unit(${unit} ${ARGN})
  add_library(${name}_one_unit OBJECT EXCLUDE_FROM_ALL ${unit})
  add_dependencies(quillmoor_one_unit_check ${name}_one_unit)
  # The binary's flags once it has them all: definitions and options may still be added after it is made.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL quillmoor_copy_unit_flags [[${name}]])")
endfunction()

# Compiles `name`'s one unit as `name` compiles its batches, only checking it (nothing is written).
function(quillmoor_copy_unit_flags name)
  foreach(property IN ITEMS COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES)
    get_target_property(value ${name} ${property})
    if(value)
      set_property(TARGET ${name}_one_unit PROPERTY ${property} "${value}")
    endif()
  endforeach()
  target_compile_options(${name}_one_unit PRIVATE -fsyntax-only)
endfunction()

function(quillmoor_tests name)
  cmake_parse_arguments(ARG "" "DIR" "SOURCES;DEPS" ${ARGN})
  if(NOT QUILLMOOR_TESTS)
    return()
  endif()
  set(sources ${ARG_SOURCES})
  if(ARG_DIR)
    file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  endif()
  if(NOT sources)
    return()
  endif()
  quillmoor_one_unit(${name} ${sources})
  quillmoor_batched(sources ${name} ${sources})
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
