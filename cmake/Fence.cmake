# Fences keep a library clear of what its layer must not touch:
#   quillmoor_fence(<target> DIR <folders...> LINKS <regexes...> INCLUDES <regexes...>)
# At the end of configuring, every library <target> links, directly or through others, is matched against LINKS;
# and every source and header in the folders, and in the folders of every library of ours <target> links, is
# searched for an #include matching INCLUDES. Any match stops the configuration. The include search runs again
# before the target compiles, so an include added after configuring fails the build too.

set(QUILLMOOR_FENCE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/FenceIncludes.cmake)
include(${QUILLMOOR_FENCE_SCRIPT})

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

# The links of `target` against its LINKS, and the files of every library of ours it links against its INCLUDES:
# a header below the fence reaches the target's sources as surely as one of its own.
function(quillmoor_check_fence target)
  get_target_property(forbidden ${target} QUILLMOOR_FENCE_LINKS)
  get_target_property(includes ${target} QUILLMOOR_FENCE_INCLUDES)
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
      quillmoor_fence_files(${target} ${link} "${link}, which ${target} links," "${files}" "${includes}")
    endif()
  endforeach()
endfunction()

# Searches `files` of library `owner` for an include matching `includes`, now and again before `target`
# compiles; `who` names the owner in the message.
function(quillmoor_fence_files target owner who files includes)
  quillmoor_fence_includes("${who}" "${files}" "${includes}")
  if(NOT files)
    return()
  endif()
  # The lists hold semicolons and regex characters: they reach the script in a file, not on its command line.
  set(lists ${CMAKE_CURRENT_BINARY_DIR}/${target}.${owner}.fence.cmake)
  file(WRITE ${lists} "set(TARGET [==[${who}]==])\nset(FILES [==[${files}]==])\nset(INCLUDES [==[${includes}]==])\n")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.${owner}.fence)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFENCE=${lists} -P ${QUILLMOOR_FENCE_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${lists} ${QUILLMOOR_FENCE_SCRIPT}
    COMMENT "Checking the includes of ${owner} for ${target}"
    VERBATIM)
  add_custom_target(${target}_fence_${owner} DEPENDS ${stamp})
  add_dependencies(${target} ${target}_fence_${owner})
endfunction()

function(quillmoor_fence target)
  cmake_parse_arguments(ARG "" "" "DIR;LINKS;INCLUDES" ${ARGN})
  quillmoor_library_files(files "${ARG_DIR}" "" "*.cpp" "*.hpp")
  quillmoor_fence_files(${target} ${target} ${target} "${files}" "${ARG_INCLUDES}")

  set_target_properties(${target} PROPERTIES QUILLMOOR_FENCE_LINKS "${ARG_LINKS}"
                                             QUILLMOOR_FENCE_INCLUDES "${ARG_INCLUDES}")
  # Once every target exists; a deferred call reads its arguments late, so the name is written into it now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL quillmoor_check_fence [[${target}]])")
endfunction()
