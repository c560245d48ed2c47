// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

namespace pelto::test {

/// SQLite's own check of a store file (`PRAGMA integrity_check`): "ok" when it is whole, and
/// also when it was never made; otherwise SQLite's first complaint or "cannot open".
std::string integrityOf(const std::filesystem::path& file);

}  // namespace pelto::test
