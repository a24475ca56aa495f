#pragma once

// Whether this test program runs under a sanitizer: such builds are slower and keep freed memory
// back on purpose, so suites that measure memory or push volume scale down there.

namespace tarnwick::test {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool instrumented_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool instrumented_build = true;
#else
inline constexpr bool instrumented_build = false;
#endif
#else
inline constexpr bool instrumented_build = false;
#endif
} // namespace tarnwick::test
