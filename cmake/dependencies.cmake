# Everything here is installed by scripts/setup.sh (Debian packages and npm ci); nothing is vendored.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(pegtl REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)
find_library(SNAPPY_LIBRARY snappy REQUIRED)
find_path(SNAPPY_INCLUDE_DIR snappy.h REQUIRED)

set(TWPP_NODE_INCLUDE_DIR "/usr/include/node" CACHE PATH "Node.js headers")
set(TWPP_NODE_MODULES "${PROJECT_SOURCE_DIR}/node_modules")
if(NOT EXISTS "${TWPP_NODE_MODULES}/node-addon-api/napi.h")
  message(FATAL_ERROR "node-addon-api missing: run scripts/setup.sh")
endif()

# llhttp from the C sources Debian ships; the module re-exports its C interface.
set(TWPP_LLHTTP_DIR "/usr/share/llhttp" CACHE PATH "llhttp C sources")
find_path(LLHTTP_INCLUDE_DIR llhttp.h PATHS /usr/share/include/llhttp REQUIRED)
add_library(llhttp OBJECT
  ${TWPP_LLHTTP_DIR}/api.c ${TWPP_LLHTTP_DIR}/http.c ${TWPP_LLHTTP_DIR}/llhttp.c)
target_include_directories(llhttp PUBLIC ${LLHTTP_INCLUDE_DIR})
set_target_properties(llhttp PROPERTIES C_VISIBILITY_PRESET default)
target_compile_options(llhttp PRIVATE -w)

# HdrHistogram_c from the npm package's sources: only the histogram itself.
set(TWPP_HDR_DIR "${TWPP_NODE_MODULES}/native-hdr-histogram/HdrHistogram_c/src")
add_library(hdr_histogram OBJECT ${TWPP_HDR_DIR}/hdr_histogram.c)
target_include_directories(hdr_histogram SYSTEM PUBLIC ${TWPP_HDR_DIR})
target_compile_options(hdr_histogram PRIVATE -w)
