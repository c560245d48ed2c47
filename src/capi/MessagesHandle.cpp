// SPDX-License-Identifier: MIT
#include "capi/MessagesHandle.hpp"

#include <string_view>
#include <utility>

#include "capi/Boundary.hpp"
#include "model/JSONParser.hpp"

namespace pelto::capi {

// The entries point at messages inside collection. The shared pointer is therefore stored in the
// handle, and it is moved in only after the loop, which still reads through it.
pelto_messages* makeMessages(std::shared_ptr<const MessageCollection> collection) {
  auto handle = std::make_unique<pelto_messages>();
  // One allocation for all entries; none is added after building, so the addresses handed out
  // later stay fixed.
  handle->entries.reserve(collection->messages.size());
  for (const auto& message : collection->messages) {
    // Strings the service sent may hold ill-formed UTF-8; it is replaced rather than thrown on.
    handle->entries.push_back(
        pelto_message{&message, message.extra_data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  }
  handle->collection = std::move(collection);
  // The handle starts with one reference, the caller's, which is given up with
  // pelto_messages_release.
  return handle.release();
}

}  // namespace pelto::capi

using pelto::capi::guarded;

extern "C" {

pelto_status pelto_messages_from_json(const char* json, pelto_messages** out) {
  // out is checked and cleared first, so every later failure, including a null json, leaves *out
  // null.
  if (!out) return PELTO_STATUS_INVALID_ARGUMENT;
  *out = nullptr;
  if (!json) return PELTO_STATUS_INVALID_ARGUMENT;
  return guarded(__func__, [&] {
    const std::string_view text(json);
    auto objects = pelto::JSONParser::decodeJSONArray(pelto::platform::Data(text.begin(), text.end()));
    // Text that decodeJSONArray cannot read is treated as the host's error, INVALID_ARGUMENT, not
    // as FAILED.
    if (!objects) return PELTO_STATUS_INVALID_ARGUMENT;
    *out = pelto::capi::makeMessages(std::make_shared<const pelto::MessageCollection>(*objects));
    return PELTO_STATUS_OK;
  });
}

pelto_messages* pelto_messages_retain(pelto_messages* messages) {
  // Relaxed ordering is enough for an increment: the caller already holds a reference, so the
  // handle cannot be freed in the meantime.
  if (messages) messages->references.fetch_add(1, std::memory_order_relaxed);
  return messages;
}

void pelto_messages_release(pelto_messages* messages) {
  // The last release must see every write made through the other references before freeing.
  if (messages && messages->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete messages;
}

// A null handle counts as empty, so a loop over count and at works on it unchanged.
size_t pelto_messages_count(const pelto_messages* messages) { return messages ? messages->entries.size() : 0; }

const pelto_message* pelto_messages_at(const pelto_messages* messages, size_t index) {
  // An index at or past the end gives null rather than reading outside the entries.
  if (!messages || index >= messages->entries.size()) return nullptr;
  return &messages->entries[index];
}

const char* pelto_message_uid(const pelto_message* message) {
  // The text belongs to the handle's collection and stays valid until the handle's last release.
  // Null comes back only for a null message.
  return message ? message->message->message_uid.c_str() : nullptr;
}
const char* pelto_message_icon_image(const pelto_message* message) {
  return message ? message->message->icon_image.c_str() : nullptr;
}
const char* pelto_message_main_image(const pelto_message* message) {
  return message ? message->message->main_image.c_str() : nullptr;
}
const char* pelto_message_title(const pelto_message* message) {
  return message ? message->message->title.c_str() : nullptr;
}
const char* pelto_message_subtitle(const pelto_message* message) {
  return message ? message->message->subtitle.c_str() : nullptr;
}
const char* pelto_message_detail(const pelto_message* message) {
  return message ? message->message->detail.c_str() : nullptr;
}
int64_t pelto_message_read_status(const pelto_message* message) {
  // A null message reads as read status 0.
  return message ? message->message->read_status : 0;
}
const char* pelto_message_extra_data(const pelto_message* message) {
  // Compact JSON text made once in makeMessages, so repeated calls return the same pointer without
  // re-serialising.
  return message ? message->extraData.c_str() : nullptr;
}

}  // extern "C"
