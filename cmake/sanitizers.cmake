if(TWPP_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TWPP_SANITIZE STREQUAL "thread")
  # g++ warns at every use of std::atomic_thread_fence under TSan, which does not model fences;
  # the only uses are asio's own (its fenced blocks and reference counts), thousands of lines a
  # build that would bury a warning of ours. Our code uses no fence.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
elseif(NOT TWPP_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TWPP_SANITIZE must be empty, address or thread (got '${TWPP_SANITIZE}')")
endif()
