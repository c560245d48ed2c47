#pragma once

namespace pelto {

/// A copy of `receiver` in which every entry of `other` has been set: added, or replacing the
/// receiver's value under the same key. `receiver` is not changed. Works for any map type with
/// `insert_or_assign` (std::map, std::unordered_map, HTTPHeaderFields-like maps).
template <class Map>
Map merged(const Map& receiver, const Map& other) {
  Map result = receiver;
  for (const auto& [key, value] : other) result.insert_or_assign(key, value);
  return result;
}

}  // namespace pelto
