// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "platform/SQLiteItemStore.hpp"

namespace pelto::platform {

/// The process's store for `fileName` inside the current application data directory (created
/// with mode 0700 when missing). A change of directory gives a store over the new file from the
/// next call on; holders of the old one keep a working store over the old file. Null when the
/// directory cannot be created.
std::shared_ptr<SQLiteItemStore> dataDirectoryStore(const char* fileName,
                                                    SQLiteItemStore::Durability durability);

}  // namespace pelto::platform
