// Whether a test's memory figures mean anything in this build: a sanitizer keeps freed memory
// aside and adds its own, so tests check their bounds on memory only without one.
#pragma once

namespace kivext::test_files {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kMemoryMeasured = false;
#else
inline constexpr bool kMemoryMeasured = true;
#endif
#else
inline constexpr bool kMemoryMeasured = true;
#endif

}  // namespace kivext::test_files
