// SPDX-License-Identifier: MIT
#pragma once

#include <nlohmann/json.hpp>

namespace pelto {

/// A type that turns itself into a JSON object (a request body or part of one).
class JSONEncodable {
 public:
  virtual ~JSONEncodable() = default;

  /// Always an object.
  virtual nlohmann::json encodeJSON() const = 0;

 protected:
  JSONEncodable() = default;
  JSONEncodable(const JSONEncodable&) = default;
  JSONEncodable(JSONEncodable&&) = default;
  JSONEncodable& operator=(const JSONEncodable&) = default;
  JSONEncodable& operator=(JSONEncodable&&) = default;
};

}  // namespace pelto
