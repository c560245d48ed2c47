// SPDX-License-Identifier: MIT
#include "platform/Keychain.hpp"

#include "platform/DataDirectoryStore.hpp"

namespace pelto::platform {
namespace {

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

template <class F>
OSStatus withStore(F&& operation) {
  // Kill-safe without an fsync per write: the event queue rewrites its item on every event.
  auto store = dataDirectoryStore(Keychain::FILE_NAME, SQLiteItemStore::Durability::processCrash);
  if (!store) return Keychain::IO_ERROR;
  return toStatus(operation(*store));
}

}  // namespace

OSStatus Keychain::copyMatching(const KeychainQuery& query, Data& result) {
  return withStore([&](SQLiteItemStore& s) { return s.read(query.service, query.account, result); });
}

OSStatus Keychain::add(const KeychainQuery& query, const Data& valueData) {
  return withStore(
      [&](SQLiteItemStore& s) { return s.insert(query.service, query.account, valueData); });
}

OSStatus Keychain::deleteItem(const KeychainQuery& query) {
  return withStore([&](SQLiteItemStore& s) { return s.remove(query.service, query.account); });
}

OSStatus Keychain::deleteThenAdd(const KeychainQuery& query, const Data& valueData) {
  return withStore(
      [&](SQLiteItemStore& s) { return s.replace(query.service, query.account, valueData); });
}

OSStatus Keychain::update(const KeychainQuery& query,
                          const std::function<bool(std::optional<Data>&)>& change,
                          std::chrono::milliseconds maxWait) {
  return withStore([&](SQLiteItemStore& s) {
    return s.update(query.service, query.account, change, maxWait);
  });
}

}  // namespace pelto::platform
