// SPDX-License-Identifier: MIT
#include "platform/UserDefaults.hpp"

#include "platform/KeyedArchiver.hpp"
#include "platform/ArchivedUpdate.hpp"
#include "platform/DataDirectoryStore.hpp"
#include "platform/SQLiteItemStore.hpp"

namespace pelto::platform {
namespace {

// Every row of the defaults file lives under this one service name.
constexpr std::string_view DOMAIN = "standard";

// Each write is flushed as it commits (one fsync), which is cheaper than flushing in
// synchronize(): a checkpoint costs two fsyncs and a copy of the pages.
constexpr auto DURABILITY = SQLiteItemStore::Durability::powerLoss;

// What a stored value counts as when read as a number: a boolean as 0 or 1, anything else 0.
std::int64_t integerOf(const Value& value) {
  if (const auto* b = value.booleanIf()) return *b ? 1 : 0;
  if (const auto* i = value.integerIf()) return *i;
  return 0;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  static auto* instance = new std::shared_ptr<UserDefaults>(new UserDefaults());
  return *instance;
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : fixed_(std::make_shared<SQLiteItemStore>(std::move(file), DURABILITY)) {}

UserDefaults::~UserDefaults() = default;

std::shared_ptr<SQLiteItemStore> UserDefaults::store() const {
  return fixed_ ? fixed_ : dataDirectoryStore(FILE_NAME, DURABILITY);
}

std::optional<Value> UserDefaults::object(std::string_view key) const {
  auto bytes = archivedObject(key);
  if (!bytes) return std::nullopt;
  return KeyedArchiver::unarchive(*bytes);
}

std::optional<Data> UserDefaults::archivedObject(std::string_view key) const {
  auto s = store();
  Data bytes;
  if (!s || s->read(DOMAIN, key, bytes) != SQLiteItemStore::Status::ok) return std::nullopt;
  return bytes;
}

bool UserDefaults::set(const Value& value, std::string_view key) {
  auto s = store();
  auto bytes = KeyedArchiver::archive(value);
  return s && bytes && s->replace(DOMAIN, key, *bytes) == SQLiteItemStore::Status::ok;
}

bool UserDefaults::removeObject(std::string_view key) {
  auto s = store();
  if (!s) return false;
  auto status = s->remove(DOMAIN, key);
  return status == SQLiteItemStore::Status::ok || status == SQLiteItemStore::Status::notFound;
}

bool UserDefaults::update(std::string_view key,
                          const std::function<bool(std::optional<Value>&)>& change,
                          std::chrono::milliseconds maxWait) {
  return updateArchived(key, archivedUpdate(change), maxWait);
}

bool UserDefaults::updateArchived(std::string_view key,
                                  const std::function<bool(std::optional<Data>&)>& change,
                                  std::chrono::milliseconds maxWait) {
  auto s = store();
  if (!s) return false;
  const auto status = s->update(DOMAIN, key, change, maxWait);
  return status == SQLiteItemStore::Status::ok || status == SQLiteItemStore::Status::notFound;
}

bool UserDefaults::synchronize() {
  // Nothing is ever pending: every write reached stable storage before it returned.
  return store() != nullptr;
}

bool UserDefaults::boolForKey(std::string_view key) const { return optionalBoolForKey(key).value_or(false); }

std::optional<bool> UserDefaults::optionalBoolForKey(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  return integerOf(*value) != 0;
}

std::optional<bool> UserDefaults::readableBoolForKey(std::string_view key) const {
  auto s = store();
  Data bytes;
  const auto status = s ? s->read(DOMAIN, key, bytes) : SQLiteItemStore::Status::failed;
  if (status == SQLiteItemStore::Status::notFound) return false;
  if (status != SQLiteItemStore::Status::ok) return std::nullopt;
  auto value = KeyedArchiver::unarchive(bytes);
  return value && integerOf(*value) != 0;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  auto value = object(key);
  return value ? integerOf(*value) : 0;
}

}  // namespace pelto::platform
