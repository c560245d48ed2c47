// SPDX-License-Identifier: MIT
#pragma once

#include <concepts>
#include <nlohmann/json.hpp>
#include <optional>

namespace pelto {

/// A type built from a JSON object by a failable named constructor: `T::fromJSON(object)` gives
/// no value when a required member is missing or of the wrong JSON type. It never throws.
template <class T>
concept JSONDecodable = requires(const nlohmann::json& object) {
  { T::fromJSON(object) } -> std::same_as<std::optional<T>>;
};

}  // namespace pelto
