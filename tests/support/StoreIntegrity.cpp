// SPDX-License-Identifier: MIT
#include "StoreIntegrity.hpp"

#include <sqlite3.h>

namespace pelto::test {

std::string integrityOf(const std::filesystem::path& file) {
  // A store file that was never created counts as whole, so a test that never wrote anything
  // passes.
  if (!std::filesystem::exists(file)) return "ok";
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  // The file is opened read-only, so the check itself cannot change what it inspects.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  // SQLite wants the handle closed even after a failed open; closing a null handle does nothing.
  sqlite3_close(db);
  return result;
}

}  // namespace pelto::test
