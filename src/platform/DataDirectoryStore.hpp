// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/SQLiteItemStore.hpp"

namespace pelto::platform {

/// The process's store for `fileName` inside the current application data directory (created
/// with mode 0700 when missing). A change of directory gives a store over the new file from the
/// next call on; holders of the old one keep a working store over the old file. Null when the
/// directory cannot be created.
std::shared_ptr<SQLiteItemStore> dataDirectoryStore(const char* fileName,
                                                    SQLiteItemStore::Durability durability);

/// The process's store for `fileName` inside `directory`, a fixed folder (an instance's own data
/// directory); the same store for the same file. Null when the directory cannot be created.
std::shared_ptr<SQLiteItemStore> directoryStore(const std::filesystem::path& directory, const char* fileName,
                                                SQLiteItemStore::Durability durability);

/// Creates `directory` when missing (parents as usual, the directory itself with mode 0700) and
/// gives it back; no value when it cannot be created, is not a directory, or another user owns it.
/// Both the process's data directory and an instance's own go through it.
std::optional<std::filesystem::path> ensurePrivateDirectory(const std::filesystem::path& directory);

}  // namespace pelto::platform
