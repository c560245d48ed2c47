// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "store/LocalValue.hpp"

namespace pelto::test {

/// Keys and values written by pelto_tool_store_writer: eight keys in turn, values of changing
/// size (up to a few pages) that name their own number, so a reader can tell which write it saw.
constexpr std::int64_t STORE_WRITER_KEYS = 8;

inline LocalValue<std::string> storeWriterKey(std::int64_t n) {
  // Keys name text that outlives them.
  static constexpr const char* kNames[STORE_WRITER_KEYS] = {
      "KILL_TEST_0", "KILL_TEST_1", "KILL_TEST_2", "KILL_TEST_3",
      "KILL_TEST_4", "KILL_TEST_5", "KILL_TEST_6", "KILL_TEST_7"};
  return {kNames[n % STORE_WRITER_KEYS]};
}

inline std::string storeWriterValue(std::int64_t n) {
  auto size = static_cast<std::size_t>(16 + (n * 7919) % 9000);
  return std::to_string(n) + ":" + std::string(size, static_cast<char>('a' + n % 26));
}

}  // namespace pelto::test
