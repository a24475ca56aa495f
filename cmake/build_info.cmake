# The build facts the client reports about itself, fixed at configure time into one small
# generated translation unit so that nothing else recompiles when they change.
string(TIMESTAMP TWPP_BUILD_TIMESTAMP "%Y-%m-%dT%H:%M:%S")
string(TIMESTAMP TWPP_BUILD_DATE "%Y-%m-%d")
set(TWPP_REVISION "unknown")
set(TWPP_VERSION_TEXT "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _rev
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0)
    set(TWPP_REVISION "${_rev}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --long --always
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _desc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0)
    set(TWPP_VERSION_TEXT "${_desc}")
  endif()
endif()
set(TWPP_PLATFORM_NAME "${CMAKE_SYSTEM_NAME}")
set(TWPP_PLATFORM_VERSION "${CMAKE_SYSTEM_VERSION}")
set(TWPP_PLATFORM "${CMAKE_SYSTEM}")
set(TWPP_CPU "${CMAKE_SYSTEM_PROCESSOR}")
set(TWPP_COMPILER "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(TWPP_C_COMPILER "${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION}")
set(TWPP_WRAPPER_ID "nodejs/1.0.2")
set(TWPP_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file(${PROJECT_SOURCE_DIR}/core/meta/build_config.cxx.in
  ${TWPP_GENERATED_DIR}/build_config.cxx @ONLY)
