# Everything here comes from Debian's packages or from the npm packages that npm places beside
# this one (scripts/setup.sh installs both in a checkout); nothing is vendored.
#
# A missing piece does not stop the configuration at once: each is named with the Debian package
# (or the npm package) that brings it, and the configuration then fails with the whole list, so
# that an `npm install` prints what to install rather than a CMake trace.
function(twpp_missing what)
  message(NOTICE "tarnwick-impl: missing ${what}")
  set_property(GLOBAL APPEND PROPERTY TWPP_MISSING "${what}")
endfunction()

find_package(Threads REQUIRED)
find_package(OpenSSL 3 QUIET)
if(NOT OpenSSL_FOUND)
  twpp_missing("OpenSSL 3 headers (Debian package libssl-dev)")
endif()
foreach(_twpp_dep "fmt;libfmt-dev" "spdlog;libspdlog-dev" "nlohmann_json;nlohmann-json3-dev"
                  "pegtl;tao-pegtl-dev")
  list(GET _twpp_dep 0 _name)
  list(GET _twpp_dep 1 _debian)
  if(_name STREQUAL "nlohmann_json")
    find_package(nlohmann_json 3.10 QUIET)
  else()
    find_package(${_name} QUIET)
  endif()
  if(NOT ${_name}_FOUND)
    twpp_missing("${_name} (Debian package ${_debian})")
  endif()
endforeach()
find_path(ASIO_INCLUDE_DIR asio.hpp)
find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp)
find_library(SNAPPY_LIBRARY snappy)
find_path(SNAPPY_INCLUDE_DIR snappy.h)
foreach(_twpp_dep "ASIO_INCLUDE_DIR;asio.hpp;libasio-dev" "TL_EXPECTED_INCLUDE_DIR;tl/expected.hpp;libexpected-dev"
                  "SNAPPY_LIBRARY;libsnappy;libsnappy-dev" "SNAPPY_INCLUDE_DIR;snappy.h;libsnappy-dev")
  list(GET _twpp_dep 0 _var)
  list(GET _twpp_dep 1 _file)
  list(GET _twpp_dep 2 _debian)
  if(NOT ${_var})
    twpp_missing("${_file} (Debian package ${_debian})")
  endif()
endforeach()

# Node's own headers: those of the node that runs the build (an install under a version manager
# keeps them beside its binary), else the system's.
find_program(TWPP_NODE_EXECUTABLE node)
if(NOT TWPP_NODE_EXECUTABLE)
  twpp_missing("node on PATH (Debian package nodejs)")
endif()
if(NOT TWPP_NODE_INCLUDE_DIR)
  set(_twpp_node_include "/usr/include/node")
  if(TWPP_NODE_EXECUTABLE)
    get_filename_component(_node_bin "${TWPP_NODE_EXECUTABLE}" REALPATH)
    get_filename_component(_node_prefix "${_node_bin}" DIRECTORY)
    get_filename_component(_node_prefix "${_node_prefix}" DIRECTORY)
    if(EXISTS "${_node_prefix}/include/node/node_api.h")
      set(_twpp_node_include "${_node_prefix}/include/node")
    endif()
  endif()
  set(TWPP_NODE_INCLUDE_DIR "${_twpp_node_include}" CACHE PATH "Node.js headers")
endif()
if(NOT EXISTS "${TWPP_NODE_INCLUDE_DIR}/node_api.h")
  twpp_missing("Node.js headers, node_api.h in ${TWPP_NODE_INCLUDE_DIR} (Debian package libnode-dev, or a Node.js that ships its headers)")
endif()

# The npm packages, found as Node finds them from this package's folder: in its own node_modules
# (a checkout after npm ci), or wherever npm placed them in the project that installs this
# package (often hoisted into that project's node_modules).
function(twpp_node_resolve out expression)
  set(${out} "" PARENT_SCOPE)
  if(NOT TWPP_NODE_EXECUTABLE)
    return()
  endif()
  execute_process(COMMAND "${TWPP_NODE_EXECUTABLE}" -p "require('path').resolve(${expression})"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE _dir OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND IS_DIRECTORY "${_dir}")
    set(${out} "${_dir}" PARENT_SCOPE)
  endif()
endfunction()

twpp_node_resolve(TWPP_NODE_ADDON_API_DIR "require('node-addon-api').include_dir")
if(NOT EXISTS "${TWPP_NODE_ADDON_API_DIR}/napi.h")
  twpp_missing("npm package node-addon-api, a dependency of this package (not found from ${PROJECT_SOURCE_DIR}; in a checkout scripts/setup.sh installs it)")
endif()
twpp_node_resolve(_twpp_hdr_package
  "require('path').dirname(require.resolve('native-hdr-histogram/package.json'))")
set(TWPP_HDR_DIR "${_twpp_hdr_package}/HdrHistogram_c/src")
if(NOT _twpp_hdr_package OR NOT EXISTS "${TWPP_HDR_DIR}/hdr_histogram.c")
  twpp_missing("npm package native-hdr-histogram, a dependency of this package (not found from ${PROJECT_SOURCE_DIR}; in a checkout scripts/setup.sh installs it)")
endif()

# llhttp from the C sources Debian ships; the module re-exports its C interface.
set(TWPP_LLHTTP_DIR "/usr/share/llhttp" CACHE PATH "llhttp C sources")
find_path(LLHTTP_INCLUDE_DIR llhttp.h PATHS /usr/share/include/llhttp)
if(NOT LLHTTP_INCLUDE_DIR OR NOT EXISTS "${TWPP_LLHTTP_DIR}/llhttp.c")
  twpp_missing("llhttp's C sources in ${TWPP_LLHTTP_DIR} (Debian package node-llhttp)")
endif()

get_property(TWPP_MISSING GLOBAL PROPERTY TWPP_MISSING)
if(TWPP_MISSING)
  list(JOIN TWPP_MISSING "\n  " _twpp_missing_text)
  message(FATAL_ERROR "tarnwick-impl cannot be built; missing:\n  ${_twpp_missing_text}")
endif()

add_library(llhttp OBJECT
  ${TWPP_LLHTTP_DIR}/api.c ${TWPP_LLHTTP_DIR}/http.c ${TWPP_LLHTTP_DIR}/llhttp.c)
target_include_directories(llhttp PUBLIC ${LLHTTP_INCLUDE_DIR})
set_target_properties(llhttp PROPERTIES C_VISIBILITY_PRESET default)
target_compile_options(llhttp PRIVATE -w)

# HdrHistogram_c from the npm package's sources: only the histogram itself.
add_library(hdr_histogram OBJECT ${TWPP_HDR_DIR}/hdr_histogram.c)
target_include_directories(hdr_histogram SYSTEM PUBLIC ${TWPP_HDR_DIR})
target_compile_options(hdr_histogram PRIVATE -w)
