// libsquish and Mesa start threads of their own, so death tests re-run the
// test binary instead of forking a copy of a threaded process.
#include <gtest/gtest.h>

namespace {
struct threadsafe_death_tests {
	threadsafe_death_tests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
} s_threadsafe_death_tests;
}  // namespace
