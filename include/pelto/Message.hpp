// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pelto {

/// One inbox message. Field names follow the service's JSON member names.
struct PELTOPUSH_EXPORT Message {
  std::string message_uid;
  std::string icon_image;  ///< "images"."icon"
  std::string main_image;  ///< "images"."main"
  std::string title;
  std::string subtitle;
  std::string detail;
  std::int64_t read_status = 0;
  nlohmann::json extra_data = nlohmann::json::object();  ///< kept whole; always an object

  /// Gives no message unless "images" and "extra_data" are objects, "message_uid", "title",
  /// "subtitle", "detail", "images"."icon" and "images"."main" are strings, and "read_status"
  /// is a number. A fractional read status is truncated toward zero; one outside the signed
  /// 64-bit range gives no message. Other members are ignored.
  static std::optional<Message> fromJSON(const nlohmann::json& object) noexcept;

  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace pelto
