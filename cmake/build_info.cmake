# The build facts the client reports about itself, in one small generated translation unit so that
# nothing else recompiles when they change. What the configuration fixes (platform, compilers,
# version) is written here; the revision and the build time are read at every build by
# build_revision.cmake, which rewrites the unit only when the checked-out revision (or one of
# these facts) has changed.
find_package(Git QUIET)
set(TWPP_PLATFORM_NAME "${CMAKE_SYSTEM_NAME}")
set(TWPP_PLATFORM_VERSION "${CMAKE_SYSTEM_VERSION}")
set(TWPP_PLATFORM "${CMAKE_SYSTEM}")
set(TWPP_CPU "${CMAKE_SYSTEM_PROCESSOR}")
set(TWPP_COMPILER "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(TWPP_C_COMPILER "${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION}")
set(TWPP_WRAPPER_ID "nodejs/1.0.2")
set(TWPP_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")

set(_twpp_facts "")
foreach(_var GIT_EXECUTABLE TWPP_PLATFORM_NAME TWPP_PLATFORM_VERSION TWPP_PLATFORM TWPP_CPU TWPP_COMPILER
             TWPP_C_COMPILER TWPP_WRAPPER_ID CMAKE_BUILD_TYPE OPENSSL_INCLUDE_DIR PROJECT_VERSION_MAJOR
             PROJECT_VERSION_MINOR PROJECT_VERSION_PATCH)
  string(APPEND _twpp_facts "set(${_var} [==[${${_var}}]==])\n")
endforeach()
file(WRITE ${TWPP_GENERATED_DIR}/build_facts.cmake "${_twpp_facts}")

set(_twpp_build_revision_command
  ${CMAKE_COMMAND} -DTWPP_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DTWPP_GENERATED_DIR=${TWPP_GENERATED_DIR}
  -P ${PROJECT_SOURCE_DIR}/cmake/build_revision.cmake)
# Once now, so that the unit exists for the first build; then before every build of the core.
execute_process(COMMAND ${_twpp_build_revision_command} COMMAND_ERROR_IS_FATAL ANY)
# The unit as a byproduct: Ninja checks its time again after the step, so an unchanged revision
# recompiles and relinks nothing.
add_custom_target(twpp_build_facts
  COMMAND ${_twpp_build_revision_command}
  BYPRODUCTS ${TWPP_GENERATED_DIR}/build_config.cxx
  VERBATIM)
