# One sanitizer configuration per build tree: ASan+UBSan, or TSan alone (they cannot be combined).
if(QUILLMOOR_SANITIZE AND QUILLMOOR_TSAN)
  message(FATAL_ERROR "QUILLMOOR_SANITIZE and QUILLMOOR_TSAN cannot be used together")
endif()

if(QUILLMOOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUILLMOOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # GCC notes in every file that posts work that ThreadSanitizer does not model the fences Asio runs handlers in;
  # nothing in our code can answer that note.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
endif()

# Fuzzing builds everything with coverage and ASan+UBSan; only the fuzz binaries link libFuzzer's main.
if(QUILLMOOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLMOOR_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Methods that own a queue's state check that they run on it, in the builds made for finding faults.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR QUILLMOOR_SANITIZE OR QUILLMOOR_TSAN)
  add_compile_definitions(QUILLMOOR_QUEUE_CHECKS)
endif()
