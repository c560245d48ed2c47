// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "pelto/platform/Data.hpp"

namespace pelto::platform {

using OSStatus = std::int32_t;

/// Identity of one generic-password item.
struct KeychainQuery {
  std::string service;
  std::string account;
};

/// Generic-password items holding bytes, keyed by service + account, kept in "keychain.sqlite"
/// (mode 0600) in the application data directory (mode 0700). Every call is one atomic,
/// kill-safe transaction; safe from any thread and across processes.
class Keychain {
 public:
  static constexpr OSStatus SUCCESS = 0;
  static constexpr OSStatus ITEM_NOT_FOUND = -25300;
  static constexpr OSStatus DUPLICATE_ITEM = -25299;
  static constexpr OSStatus IO_ERROR = -36;  ///< the file cannot be opened or written
  static constexpr const char* FILE_NAME = "keychain.sqlite";

  /// Copies the item's bytes into `result`; ITEM_NOT_FOUND when there is none.
  static OSStatus copyMatching(const KeychainQuery& query, Data& result);
  /// Adds a new item; DUPLICATE_ITEM when one with that identity exists.
  static OSStatus add(const KeychainQuery& query, const Data& valueData);
  /// ITEM_NOT_FOUND when there was nothing to delete.
  static OSStatus deleteItem(const KeychainQuery& query);
  /// Delete followed by add as one transaction: a reader, another process or a kill in between
  /// sees either the old item or the new one, never neither.
  static OSStatus deleteThenAdd(const KeychainQuery& query, const Data& valueData);
  /// Reads the item's bytes (none when there is none), lets `change` edit them and writes the
  /// result back (none deletes the item) as one transaction that no other write interleaves
  /// with, from this process or another; `change` returns false to leave the item alone.
  /// IO_ERROR when the store stayed locked by another writer for longer than `maxWait`.
  static OSStatus update(const KeychainQuery& query,
                         const std::function<bool(std::optional<Data>&)>& change,
                         std::chrono::milliseconds maxWait);

  /// The same calls on the keychain file of `directory` (an instance's own data directory); an
  /// empty path means the application data directory.
  static OSStatus copyMatching(const std::filesystem::path& directory, const KeychainQuery& query, Data& result);
  static OSStatus add(const std::filesystem::path& directory, const KeychainQuery& query, const Data& valueData);
  static OSStatus deleteItem(const std::filesystem::path& directory, const KeychainQuery& query);
  static OSStatus deleteThenAdd(const std::filesystem::path& directory, const KeychainQuery& query,
                                const Data& valueData);
  static OSStatus update(const std::filesystem::path& directory, const KeychainQuery& query,
                         const std::function<bool(std::optional<Data>&)>& change,
                         std::chrono::milliseconds maxWait);

  Keychain() = delete;
};

}  // namespace pelto::platform
