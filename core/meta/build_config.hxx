#pragma once

// Facts about the build: the revision and build time as of the last build, the rest as configured
// (see cmake/build_info.cmake).
namespace tarnwick::core::meta::build {
extern const char* const timestamp;
extern const char* const date;
extern const char* const revision;
extern const char* const version_text;
extern const char* const platform;
extern const char* const platform_name;
extern const char* const platform_version;
extern const char* const cpu;
extern const char* const c_compiler;
extern const char* const cxx_compiler;
extern const char* const cmake_version;
extern const char* const cmake_build_type;
extern const char* const wrapper_id;
extern const char* const openssl_include_dir;
extern const unsigned version_major;
extern const unsigned version_minor;
extern const unsigned version_patch;
extern const unsigned version_build;
} // namespace tarnwick::core::meta::build
