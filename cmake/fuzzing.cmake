# The libFuzzer build (-DTWPP_FUZZ=ON, clang only): everything compiled here carries the
# fuzzer's coverage hooks and ASan+UBSan; only the targets under tests/fuzz link libFuzzer's main.
option(TWPP_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(NOT TWPP_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TWPP_FUZZ needs clang and clang++ (configure with CC=clang CXX=clang++)")
endif()
if(NOT TWPP_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TWPP_FUZZ brings its own sanitizers: leave TWPP_SANITIZE empty")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
