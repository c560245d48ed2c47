// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/UserDefaults.hpp"
#include "store/LocalObject.hpp"
#include "store/LocalValue.hpp"
#include "store/PeltoLocalValueType.hpp"
#include "model/LocalObjectType.hpp"
#include "pelto/PeltoStorageEnum.hpp"
#include "platform/Value.hpp"

namespace pelto {

/// The typed key-value store through which all persisted state goes. Implementations provide
/// the two untyped operations over property-list values; the typed `get`/`set` for value keys
/// and object keys are built on them, so every back end behaves alike.
///
/// Safe to call from any thread. Each call is atomic on its own; a read-modify-write sequence
/// goes through `updateValue`, which the stores make one atomic step.
class LocalStorageType {
 public:
  /// Edits a stored value in place: gets the current value (none when nothing readable is
  /// stored) and returns true to store the result (none removes the entry), false to leave it.
  using ValueUpdate = std::function<bool(std::optional<platform::Value>& value)>;

  /// How long a write may wait for another writer (another process) before it fails.
  static constexpr std::chrono::milliseconds DEFAULT_MAX_WAIT{5000};

  virtual ~LocalStorageType() = default;

  /// What is stored under `key`; no value when nothing (readable) is stored there.
  virtual std::optional<platform::Value> getValue(std::string_view key) const = 0;
  /// Stores `value` under `key`, or removes the entry when `value` is absent; true on success.
  virtual bool setValue(const std::optional<platform::Value>& value, std::string_view key) = 0;

  /// Removes whatever is stored under `key`; true when nothing is stored there afterwards (also
  /// when nothing was), false when the store could not be written. This default, for stores
  /// whose removal reports only "deleted", asks the store again after a refused removal.
  virtual bool removeValue(std::string_view key) { return setValue(std::nullopt, key) || !getValue(key); }

  /// Read, change and write back as one step: no other write of this storage (in the back ends
  /// over the platform stores: of any storage over the same file, in any process) lands between
  /// the read and the write. True when the result was stored or nothing needed storing; false
  /// when it could not be stored, also when another writer held the store for over `maxWait`.
  /// This default, for stores without transactions, serialises the calls of this process.
  virtual bool updateValue(std::string_view key, const ValueUpdate& change,
                           std::chrono::milliseconds maxWait);
  bool updateValue(std::string_view key, const ValueUpdate& change) {
    return updateValue(key, change, DEFAULT_MAX_WAIT);
  }

  /// The same two reads and updates over the value's keyed archive (platform::KeyedArchiver), for
  /// callers that edit a large value at the level of its bytes. Stores that keep archives hand
  /// their bytes over as they are (bytes that are no archive too) and store what a change leaves
  /// without checking it: a change leaves an archive or nothing. These defaults convert through
  /// getValue/updateValue (and refuse to store bytes that are no archive).
  using ArchiveUpdate = std::function<bool(std::optional<platform::Data>& bytes)>;
  virtual std::optional<platform::Data> archivedValue(std::string_view key) const;
  virtual bool updateArchivedValue(std::string_view key, const ArchiveUpdate& change,
                                   std::chrono::milliseconds maxWait);

  /// No value when nothing is stored under the key or what is stored is not a T.
  template <StorableLocalValue T>
  std::optional<T> get(const LocalValue<T>& key) const {
    auto stored = getValue(key.key);
    if (!stored) return std::nullopt;
    return PeltoLocalValueType<T>::fromValue(std::move(*stored));
  }

  /// An absent value removes the entry. Taken by value: pass an rvalue to avoid a copy.
  template <StorableLocalValue T>
  bool set(std::optional<std::type_identity_t<T>> value, const LocalValue<T>& key) {
    if (!value) return setValue(std::nullopt, key.key);
    return setValue(PeltoLocalValueType<T>::toValue(std::move(*value)), key.key);
  }

  /// No value when nothing is stored, the stored value is not a map, or `T` rejects the map
  /// (which is then left untouched).
  template <StorableLocalObject T>
  std::optional<T> get(const LocalObject<T>& key) const {
    auto attributes = get(LocalValue<platform::Value::Dictionary>{key.key});
    if (!attributes) return std::nullopt;
    return T::fromAttributes(std::move(*attributes));
  }

  /// Stores the object's attribute map under the key's own string; absent removes the entry.
  template <StorableLocalObject T>
  bool set(const std::optional<std::type_identity_t<T>>& value, const LocalObject<T>& key) {
    if (!value) return setValue(std::nullopt, key.key);
    return set(*value, key);
  }

  /// The same for a present object, without copying it into an optional.
  template <StorableLocalObject T>
  bool set(const std::type_identity_t<T>& value, const LocalObject<T>& key) {
    return setValue(platform::Value(value.attributes()), key.key);
  }

 protected:
  LocalStorageType() = default;
  LocalStorageType(const LocalStorageType&) = default;
  LocalStorageType& operator=(const LocalStorageType&) = default;
};

/// The storage for a host's choice: a UserDefaultsStorage over the standard store for
/// USERDEFAULTS, a KeychainStorage with service "Pelto" otherwise.
std::shared_ptr<LocalStorageType> makeLocalStorage(PeltoStorageEnum choice);

/// The same for an instance with a data directory of its own: the keychain file of `directory`,
/// or `defaults` (a user-defaults store in that directory).
std::shared_ptr<LocalStorageType> makeLocalStorage(PeltoStorageEnum choice, const std::filesystem::path& directory,
                                                   std::shared_ptr<platform::UserDefaults> defaults);

}  // namespace pelto
