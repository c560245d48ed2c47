// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelto/platform/Data.hpp"
#include "pelto/platform/Date.hpp"

namespace pelto::platform {

/// A property-list value: string, integer, real, boolean, date, data, array or dictionary with
/// string keys. The form in which user defaults and archived values are stored. A value type;
/// equality compares type and content (an integer never equals a real).
class Value {
 public:
  using Array = std::vector<Value>;
  /// Ordered by key, so equal dictionaries archive to equal bytes.
  using Dictionary = std::map<std::string, Value, std::less<>>;
  /// A point in time (milliseconds since 1970 UTC), the platform's date.
  using Date = platform::Date;

  enum class Type { string, integer, real, boolean, date, data, array, dictionary };

  /// An empty string.
  Value() = default;
  Value(std::string s) : storage_(std::move(s)) {}
  Value(std::string_view s) : storage_(std::string(s)) {}
  Value(const char* s) : storage_(std::string(s)) {}
  /// Every integer type except bool becomes an integer (unsigned values above INT64_MAX wrap).
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(double d) : storage_(d) {}
  Value(bool b) : storage_(b) {}
  Value(Date d) : storage_(d) {}
  Value(Data d) : storage_(std::move(d)) {}
  Value(Array a) : storage_(std::move(a)) {}
  Value(Dictionary d) : storage_(std::move(d)) {}

  Type type() const noexcept { return static_cast<Type>(storage_.index()); }

  bool isString() const noexcept { return type() == Type::string; }
  bool isInteger() const noexcept { return type() == Type::integer; }
  bool isReal() const noexcept { return type() == Type::real; }
  bool isBoolean() const noexcept { return type() == Type::boolean; }
  bool isDate() const noexcept { return type() == Type::date; }
  bool isData() const noexcept { return type() == Type::data; }
  bool isArray() const noexcept { return type() == Type::array; }
  bool isDictionary() const noexcept { return type() == Type::dictionary; }

  /// The content when the value has exactly that type, else nullptr.
  const std::string* stringIf() const noexcept { return std::get_if<std::string>(&storage_); }
  const std::int64_t* integerIf() const noexcept { return std::get_if<std::int64_t>(&storage_); }
  const double* realIf() const noexcept { return std::get_if<double>(&storage_); }
  const bool* booleanIf() const noexcept { return std::get_if<bool>(&storage_); }
  const Date* dateIf() const noexcept { return std::get_if<Date>(&storage_); }
  const Data* dataIf() const noexcept { return std::get_if<Data>(&storage_); }
  const Array* arrayIf() const noexcept { return std::get_if<Array>(&storage_); }
  const Dictionary* dictionaryIf() const noexcept { return std::get_if<Dictionary>(&storage_); }
  std::string* stringIf() noexcept { return std::get_if<std::string>(&storage_); }
  Array* arrayIf() noexcept { return std::get_if<Array>(&storage_); }
  Dictionary* dictionaryIf() noexcept { return std::get_if<Dictionary>(&storage_); }

  /// The JSON form: strings (only valid UTF-8), numbers (only finite reals), booleans, arrays and
  /// objects. No value when this value or anything inside it is a date, data, a non-finite real
  /// or a string that is not valid UTF-8.
  std::optional<nlohmann::json> toJSON() const;
  /// The property-list form of a JSON value. No value when it holds null or binary anywhere.
  /// Unsigned integers above INT64_MAX become reals.
  static std::optional<Value> fromJSON(const nlohmann::json& json);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  // The order of the alternatives is the order of Type.
  std::variant<std::string, std::int64_t, double, bool, Date, Data, Array, Dictionary> storage_;
};

}  // namespace pelto::platform
