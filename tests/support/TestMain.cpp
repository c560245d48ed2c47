// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

// Announces a test runner to the library (platform::TestHarness). It lives next to `main` so
// that the linker always keeps it: a weak reference alone would not pull it out of the archive.
extern "C" const char pelto_test_harness_marker = 1;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
