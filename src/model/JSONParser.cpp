// SPDX-License-Identifier: MIT
#include "model/JSONParser.hpp"

#include "platform/StrictJSON.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace pelto {

using nlohmann::json;

std::optional<nlohmann::json> JSONParser::parseDocument(std::string_view text) noexcept {
  return platform::detail::parseStrictJSON(text, kMaxDepth);
}

std::optional<nlohmann::json> JSONParser::decode(const platform::Data& data) noexcept {
  if (data.empty()) return json::object();
  auto document =
      parseDocument(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!document || !document->is_object()) return std::nullopt;
  return document;
}

std::optional<std::vector<nlohmann::json>> JSONParser::decodeJSONArray(
    const platform::Data& data) noexcept {
  return decodeJSONArray(data, {});
}

std::optional<std::vector<nlohmann::json>> JSONParser::decodeJSONArray(
    const platform::Data& data, const std::function<bool(const nlohmann::json&)>& keep) noexcept {
  if (data.empty()) return std::vector<json>{};
  // Anything but an object stays, so that it still refuses the whole list below.
  const platform::detail::ElementFilter filter =
      keep ? platform::detail::ElementFilter(
                 [&keep](const json& element) { return !element.is_object() || keep(element); })
           : platform::detail::ElementFilter();
  auto document = platform::detail::parseStrictJSON(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), kMaxDepth, filter);
  if (!document || !document->is_array()) return std::nullopt;
  // The document's own element vector is handed over: a second one beside it would cost 16
  // bytes per element, a third of what a list of empty objects takes in all.
  auto& elements = document->get_ref<json::array_t&>();
  for (const auto& element : elements) {
    if (!element.is_object()) return std::nullopt;
  }
  return std::vector<json>(std::move(elements));
}

bool JSONParser::isValidJSONObject(const nlohmann::json& root) noexcept {
  try {
    // Iterative walk: the value may come from a caller and be nested arbitrarily deep.
    std::vector<std::pair<const json*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
      const auto [value, depth] = pending.back();
      pending.pop_back();
      switch (value->type()) {
        case json::value_t::object:
        case json::value_t::array:
          if (depth >= kMaxDepth) return false;
          for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
          break;
        case json::value_t::number_float:
          if (!std::isfinite(value->get<double>())) return false;
          break;
        case json::value_t::binary:
        case json::value_t::discarded:
          return false;
        default:
          break;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<platform::Data> JSONParser::encode(const nlohmann::json& json) noexcept {
  if (!json.is_object() || json.empty() || !isValidJSONObject(json)) return std::nullopt;
  try {
    const std::string text = json.dump(2);  // throws on ill-formed UTF-8 in a string
    return platform::dataFromString(text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace pelto
