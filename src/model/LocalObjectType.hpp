// SPDX-License-Identifier: MIT
#pragma once

#include <concepts>
#include <optional>

#include "platform/Value.hpp"

namespace pelto {

/// A model object stored as a map of attributes (credential, event, event collection).
/// A storable type `T` also offers the failable construction
/// `static std::optional<T> T::fromAttributes(const platform::Value::Dictionary&)`, which gives
/// no object when a required entry is missing or of the wrong type.
class LocalObjectType {
 public:
  virtual ~LocalObjectType() = default;

  /// The whole object as a map, readable back by `fromAttributes`.
  virtual platform::Value::Dictionary attributes() const = 0;

 protected:
  LocalObjectType() = default;
  LocalObjectType(const LocalObjectType&) = default;
  LocalObjectType(LocalObjectType&&) = default;
  LocalObjectType& operator=(const LocalObjectType&) = default;
  LocalObjectType& operator=(LocalObjectType&&) = default;
};

/// What the storage needs of an object type behind a `LocalObject` key.
template <class T>
concept StorableLocalObject =
    requires(const T& object, platform::Value::Dictionary attributes) {
      { object.attributes() } -> std::same_as<platform::Value::Dictionary>;
      { T::fromAttributes(std::move(attributes)) } -> std::same_as<std::optional<T>>;
    };

}  // namespace pelto
