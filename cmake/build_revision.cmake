# Writes ${TWPP_GENERATED_DIR}/build_config.cxx from core/meta/build_config.cxx.in with the
# checked-out revision and the time of this build. Run with cmake -P at every build (see
# build_info.cmake): two git calls when nothing changed, and the unit is left untouched then,
# build time included, so that an unchanged tree rebuilds nothing.
include(${TWPP_GENERATED_DIR}/build_facts.cmake)

set(TWPP_REVISION "unknown")
set(TWPP_VERSION_TEXT "")
# Only the source folder's own checkout counts: a copy of the package unpacked into another
# project's repository (its node_modules) must not report that project's commit.
set(_own_checkout FALSE)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
    WORKING_DIRECTORY ${TWPP_SOURCE_DIR} OUTPUT_VARIABLE _top
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0)
    file(REAL_PATH "${_top}" _top)
    file(REAL_PATH "${TWPP_SOURCE_DIR}" _source)
    if(_top STREQUAL _source)
      set(_own_checkout TRUE)
    endif()
  endif()
endif()
if(_own_checkout)
  # rev-parse finds the repository from the source folder, whether .git is a folder or, in a
  # worktree, a file; a source tree without one keeps "unknown".
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${TWPP_SOURCE_DIR} OUTPUT_VARIABLE _rev
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0)
    set(TWPP_REVISION "${_rev}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --long --always
    WORKING_DIRECTORY ${TWPP_SOURCE_DIR} OUTPUT_VARIABLE _desc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0)
    set(TWPP_VERSION_TEXT "${_desc}")
  endif()
endif()

set(_output ${TWPP_GENERATED_DIR}/build_config.cxx)
set(_stamp_file ${TWPP_GENERATED_DIR}/build_config.stamp)
file(READ ${TWPP_GENERATED_DIR}/build_facts.cmake _facts)
file(SHA256 ${TWPP_SOURCE_DIR}/core/meta/build_config.cxx.in _template_hash)
set(_stamp "${TWPP_REVISION}\n${TWPP_VERSION_TEXT}\n${_template_hash}\n${_facts}")
if(EXISTS ${_output} AND EXISTS ${_stamp_file})
  file(READ ${_stamp_file} _previous)
  if(_previous STREQUAL _stamp)
    return()
  endif()
endif()

string(TIMESTAMP TWPP_BUILD_TIMESTAMP "%Y-%m-%dT%H:%M:%S")
string(TIMESTAMP TWPP_BUILD_DATE "%Y-%m-%d")
configure_file(${TWPP_SOURCE_DIR}/core/meta/build_config.cxx.in ${_output} @ONLY)
file(WRITE ${_stamp_file} "${_stamp}")
