// SPDX-License-Identifier: MIT
// Hostile inbox answers, read exactly as the body of a 2xx answer to the inbox request is read.
// Reading must never crash, hang or leak; the reader that drops non-messages while it reads must
// keep exactly the messages that reading the whole list and then skipping would keep.
#include <cstdint>
#include <cstdlib>

#include "api/APIDefinition.hpp"
#include "model/JSONParser.hpp"
#include "platform/UTF8.hpp"

namespace {

bool wellFormed(const pelto::Message& message) {
  using pelto::platform::isValidUTF8;
  return message.extra_data.is_object() && isValidUTF8(message.message_uid) && isValidUTF8(message.title) &&
         isValidUTF8(message.subtitle) && isValidUTF8(message.detail) && isValidUTF8(message.icon_image) &&
         isValidUTF8(message.main_image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const pelto::platform::Data body(bytes, bytes + size);
  const auto inbox = pelto::APIDefinition::getMessages("app", "device").parse(body);
  const auto whole = pelto::JSONParser::decodeJSONArray(body);
  if (inbox.has_value() != whole.has_value()) std::abort();
  if (!inbox) return 0;
  if (*inbox == nullptr) std::abort();
  const auto& messages = (*inbox)->messages;
  if (messages != pelto::MessageCollection(*whole).messages) std::abort();
  for (const auto& message : messages) {
    if (!wellFormed(message)) std::abort();
  }
  return 0;
}
