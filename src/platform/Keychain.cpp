// SPDX-License-Identifier: MIT
#include "platform/Keychain.hpp"

#include "platform/DataDirectoryStore.hpp"

namespace pelto::platform {
namespace {

// Maps the store's outcome onto the Keychain codes; failed, like any value outside the listed
// cases, falls through to IO_ERROR.
OSStatus toStatus(SQLiteItemStore::Status status) {
  switch (status) {
    case SQLiteItemStore::Status::ok:
      return Keychain::SUCCESS;
    case SQLiteItemStore::Status::notFound:
      return Keychain::ITEM_NOT_FOUND;
    case SQLiteItemStore::Status::duplicate:
      return Keychain::DUPLICATE_ITEM;
    case SQLiteItemStore::Status::failed:
      break;
  }
  return Keychain::IO_ERROR;
}

// Each call picks its file: an empty path means the current application data directory, any other
// path that directory's own keychain file. A store that cannot be had gives IO_ERROR without
// running operation; otherwise operation's status goes through toStatus.
template <class F>
OSStatus withStore(const std::filesystem::path& directory, F&& operation) {
  // Kill-safe without an fsync per write: the event queue rewrites its item on every event.
  constexpr auto durability = SQLiteItemStore::Durability::processCrash;
  auto store = directory.empty() ? dataDirectoryStore(Keychain::FILE_NAME, durability)
                                 : directoryStore(directory, Keychain::FILE_NAME, durability);
  if (!store) return Keychain::IO_ERROR;
  return toStatus(operation(*store));
}

}  // namespace

// Each form without a directory forwards an empty path, so it works on the application data
// directory's file.
OSStatus Keychain::copyMatching(const KeychainQuery& query, Data& result) { return copyMatching({}, query, result); }

OSStatus Keychain::add(const KeychainQuery& query, const Data& valueData) { return add({}, query, valueData); }

OSStatus Keychain::deleteItem(const KeychainQuery& query) { return deleteItem({}, query); }

OSStatus Keychain::deleteThenAdd(const KeychainQuery& query, const Data& valueData) {
  return deleteThenAdd({}, query, valueData);
}

OSStatus Keychain::update(const KeychainQuery& query, const std::function<bool(std::optional<Data>&)>& change,
                          std::chrono::milliseconds maxWait) {
  return update({}, query, change, maxWait);
}

// The lambdas capture by reference; withStore runs them before it returns, while query and result
// are still alive.
OSStatus Keychain::copyMatching(const std::filesystem::path& directory, const KeychainQuery& query, Data& result) {
  return withStore(directory, [&](SQLiteItemStore& s) { return s.read(query.service, query.account, result); });
}

OSStatus Keychain::add(const std::filesystem::path& directory, const KeychainQuery& query, const Data& valueData) {
  return withStore(directory,
                   [&](SQLiteItemStore& s) { return s.insert(query.service, query.account, valueData); });
}

OSStatus Keychain::deleteItem(const std::filesystem::path& directory, const KeychainQuery& query) {
  return withStore(directory, [&](SQLiteItemStore& s) { return s.remove(query.service, query.account); });
}

OSStatus Keychain::deleteThenAdd(const std::filesystem::path& directory, const KeychainQuery& query,
                                 const Data& valueData) {
  // Maps to the store's single replace call, so delete and add are not two separate store
  // operations.
  return withStore(directory,
                   [&](SQLiteItemStore& s) { return s.replace(query.service, query.account, valueData); });
}

OSStatus Keychain::update(const std::filesystem::path& directory, const KeychainQuery& query,
                          const std::function<bool(std::optional<Data>&)>& change,
                          std::chrono::milliseconds maxWait) {
  // change and maxWait reach the store unchanged; its status passes through toStatus, so only ok,
  // notFound and duplicate keep codes of their own.
  return withStore(directory, [&](SQLiteItemStore& s) {
    return s.update(query.service, query.account, change, maxWait);
  });
}

}  // namespace pelto::platform
