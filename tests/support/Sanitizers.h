// SORVEL_TEST_ASAN: defined to 1 in a build under AddressSanitizer, whose shadow memory
// makes tests that allocate gigabytes too large to run.
#ifndef SORVEL_TESTS_SUPPORT_SANITIZERS_H
#define SORVEL_TESTS_SUPPORT_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define SORVEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORVEL_TEST_ASAN 1
#endif
#endif

#endif  // SORVEL_TESTS_SUPPORT_SANITIZERS_H
