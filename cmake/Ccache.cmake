# Compiles go through ccache when it is installed. Paths are hashed relative to the source folder and the
# working folder is left out of the hash, so a fresh clone in another folder reuses the objects an earlier
# build made (CI and every work tree share one cache).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(quillmoor_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${quillmoor_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${quillmoor_launcher})
endif()
