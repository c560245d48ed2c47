// SPDX-License-Identifier: MIT
#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <string>

#include "pelto/platform/Data.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/Value.hpp"

namespace pelto {

/// Values that can be stored directly under a `LocalValue` key. Specialised for each storable
/// type with the conversion to (`toValue(T)`, by value so callers can move) and the
/// type-testing conversion from (`fromValue(Value)`) the property-list form;
/// `archive`/`unarchive` (the keyed-archive byte form) come with it.
template <class T>
struct PeltoLocalValueType;

namespace detail {

template <class T, class Conversion>
struct KeyedArchiving {
  /// No value only for values nested deeper than the archiver allows.
  static std::optional<platform::Data> archive(const T& value) {
    return platform::KeyedArchiver::archive(Conversion::toValue(value));
  }
  /// No value when the bytes are not an archive or do not hold a T.
  static std::optional<T> unarchive(const platform::Data& data) {
    auto value = platform::KeyedArchiver::unarchive(data);
    if (!value) return std::nullopt;
    return Conversion::fromValue(std::move(*value));
  }
};

}  // namespace detail

template <>
struct PeltoLocalValueType<std::string>
    : detail::KeyedArchiving<std::string, PeltoLocalValueType<std::string>> {
  static platform::Value toValue(std::string value) { return platform::Value(std::move(value)); }
  static std::optional<std::string> fromValue(platform::Value value) {
    if (auto* s = value.stringIf()) return std::move(*s);
    return std::nullopt;
  }
};

/// A map from string to any property-list value (attribute maps).
template <>
struct PeltoLocalValueType<platform::Value::Dictionary>
    : detail::KeyedArchiving<platform::Value::Dictionary,
                             PeltoLocalValueType<platform::Value::Dictionary>> {
  static platform::Value toValue(platform::Value::Dictionary value) {
    return platform::Value(std::move(value));
  }
  static std::optional<platform::Value::Dictionary> fromValue(platform::Value value) {
    if (auto* d = value.dictionaryIf()) return std::move(*d);
    return std::nullopt;
  }
};

/// A map from string to string; a stored map holding anything but strings is not one.
template <>
struct PeltoLocalValueType<std::map<std::string, std::string>>
    : detail::KeyedArchiving<std::map<std::string, std::string>,
                             PeltoLocalValueType<std::map<std::string, std::string>>> {
  static platform::Value toValue(std::map<std::string, std::string> value) {
    platform::Value::Dictionary out;
    for (auto& [k, v] : value) out.emplace_hint(out.end(), k, platform::Value(std::move(v)));
    return platform::Value(std::move(out));
  }
  static std::optional<std::map<std::string, std::string>> fromValue(platform::Value value) {
    auto* d = value.dictionaryIf();
    if (d == nullptr) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto& [k, v] : *d) {
      auto* s = v.stringIf();
      if (s == nullptr) return std::nullopt;
      out.emplace_hint(out.end(), k, std::move(*s));
    }
    return out;
  }
};

/// Types that can stand behind a `LocalValue` key.
template <class T>
concept StorableLocalValue = requires(const T& value, platform::Value stored) {
  { PeltoLocalValueType<T>::toValue(T(value)) } -> std::same_as<platform::Value>;
  { PeltoLocalValueType<T>::fromValue(std::move(stored)) } -> std::same_as<std::optional<T>>;
};

}  // namespace pelto
