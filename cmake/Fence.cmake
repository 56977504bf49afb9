# Fences keep a library clear of what its layer must not touch:
#   quillmoor_fence(<target> DIR <folders...> LINKS <regexes...> INCLUDES <regexes...> READS <regexes...>)
# At the end of configuring, every library <target> links, directly or through others, is matched against LINKS;
# and every source and header in the folders, and in the folders of every library of ours <target> links, is
# searched for an #include matching INCLUDES. Any match stops the configuration with the line that offends.
# Then, as they build, every object of <target> and of each library of ours it links is checked against READS
# (extended regular expressions on paths): the compile fails when the compiler opened a matching file, however
# the include was spelled (see FenceCompile.sh).

set(QUILLMOOR_FENCE_COMPILE ${CMAKE_CURRENT_LIST_DIR}/FenceCompile.sh)

# The libraries `target` links, with everything those link in turn.
function(quillmoor_linked_closure target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(usage ${current} INTERFACE_LINK_LIBRARIES)
    if(usage)
      list(APPEND links ${usage})
    endif()
    foreach(link IN LISTS links)
      # Static libraries pass their private links on as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when one of `files` includes a header matching one of `patterns`; `who` names the
# files' owner in the message.
function(quillmoor_fence_includes who files patterns)
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      foreach(pattern IN LISTS patterns)
        if(line MATCHES "${pattern}")
          string(STRIP "${line}" line)
          message(FATAL_ERROR "${file}: ${who} must not include this (fenced off by \"${pattern}\"): ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# Compiles the objects of `library` through FenceCompile.sh, which fails one whose compile read a file matching
# one of `reads`; `who` names the library in the message. The fences of several targets over one library add up.
function(quillmoor_fence_reads library who reads)
  get_target_property(type ${library} TYPE)
  if(NOT reads OR type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  get_target_property(lines ${library} QUILLMOOR_FENCE_LINES)
  if(lines)
    get_target_property(launcher ${library} QUILLMOOR_UNFENCED_LAUNCHER)
  else()
    set(lines "")
    get_target_property(launcher ${library} CXX_COMPILER_LAUNCHER)
    set_target_properties(${library} PROPERTIES QUILLMOOR_UNFENCED_LAUNCHER "${launcher}")
  endif()
  foreach(pattern IN LISTS reads)
    string(APPEND lines "${pattern}\t${who}\n")
  endforeach()
  set_target_properties(${library} PROPERTIES QUILLMOOR_FENCE_LINES "${lines}")
  # The file is named after its content, so a changed fence changes the compile commands and every object is
  # checked again; the library's earlier files go.
  string(MD5 digest "${lines}")
  set(fence ${PROJECT_BINARY_DIR}/fences/${library}-${digest}.txt)
  file(GLOB earlier ${PROJECT_BINARY_DIR}/fences/${library}-*.txt)
  list(REMOVE_ITEM earlier ${fence})
  if(earlier)
    file(REMOVE ${earlier})
  endif()
  if(NOT EXISTS ${fence})
    file(WRITE ${fence} "${lines}")
  endif()
  set(fenced /bin/sh ${QUILLMOOR_FENCE_COMPILE} ${fence})
  if(launcher)
    list(APPEND fenced ${launcher})
  endif()
  set_target_properties(${library} PROPERTIES CXX_COMPILER_LAUNCHER "${fenced}")
endfunction()

# The links of `target` against its LINKS, and the files of every library of ours it links against its INCLUDES
# and, as they compile, READS: a header below the fence reaches the target's sources as surely as one of its own.
function(quillmoor_check_fence target)
  get_target_property(forbidden ${target} QUILLMOOR_FENCE_LINKS)
  get_target_property(includes ${target} QUILLMOOR_FENCE_INCLUDES)
  get_target_property(reads ${target} QUILLMOOR_FENCE_READS)
  quillmoor_fence_reads(${target} ${target} "${reads}")
  quillmoor_linked_closure(${target} linked)
  foreach(link IN LISTS linked)
    foreach(pattern IN LISTS forbidden)
      if(link MATCHES "${pattern}")
        message(FATAL_ERROR "${target} must not link ${link} (fenced off by \"${pattern}\")")
      endif()
    endforeach()
    if(NOT TARGET ${link})
      continue()
    endif()
    get_target_property(folders ${link} QUILLMOOR_FOLDERS)
    if(folders)
      get_target_property(excluded ${link} QUILLMOOR_EXCLUDED_FOLDERS)
      quillmoor_library_files(files "${folders}" "${excluded}" "*.cpp" "*.hpp")
      quillmoor_fence_includes("${link}, which ${target} links," "${files}" "${includes}")
      quillmoor_fence_reads(${link} "${link}, which ${target} links," "${reads}")
    endif()
  endforeach()
endfunction()

function(quillmoor_fence target)
  cmake_parse_arguments(ARG "" "" "DIR;LINKS;INCLUDES;READS" ${ARGN})
  quillmoor_library_files(files "${ARG_DIR}" "" "*.cpp" "*.hpp")
  quillmoor_fence_includes(${target} "${files}" "${ARG_INCLUDES}")

  set_target_properties(${target} PROPERTIES QUILLMOOR_FENCE_LINKS "${ARG_LINKS}"
                                             QUILLMOOR_FENCE_INCLUDES "${ARG_INCLUDES}"
                                             QUILLMOOR_FENCE_READS "${ARG_READS}")
  # Once every target exists; a deferred call reads its arguments late, so the name is written into it now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL quillmoor_check_fence [[${target}]])")
endfunction()
