// SPDX-License-Identifier: MIT
#include "capi/DelegateBridge.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "capi/Boundary.hpp"
#include "capi/ErrorForm.hpp"
#include "capi/MessagesHandle.hpp"

namespace pelto::capi {

// user_data must end exactly at kMinimumSize, which means it sits right after the size-sized first
// member. If the header's layout changes, this assertion stops the build instead of letting short
// structs be misread.
static_assert(offsetof(pelto_delegate, user_data) + sizeof(void*) == DelegateBridge::kMinimumSize);

DelegateBridge::DelegateBridge(const pelto_delegate& callbacks) noexcept {
  // A host built against an older header passes a shorter struct: read only what it has.
  std::memcpy(&callbacks_, &callbacks, std::min(callbacks.size, sizeof callbacks_));
  // The copied size is the host's value. It is replaced because the held struct now has every
  // member, and any tail the host lacked stays zeroed (null) from callbacks_{}.
  callbacks_.size = sizeof callbacks_;
}

DelegateBridge::~DelegateBridge() {
  // Runs once, when the last shared reference to the bridge goes away. A host that gave no release
  // callback is simply not told.
  if (callbacks_.release) callbacks_.release(callbacks_.user_data);
}

void DelegateBridge::didRegisterDevice(const std::optional<std::string>& deviceId,
                                       const std::optional<std::error_code>& error) {
  // A callback the host left null, or that its shorter struct did not have, is skipped without
  // building the error form.
  if (!callbacks_.did_register_device) return;
  const ErrorForm form(error);
  // Both pointers are valid only for the length of this call: the id belongs to the caller's
  // string and the error to form. A host must copy anything it wants to keep.
  callbacks_.did_register_device(callbacks_.user_data, deviceId ? deviceId->c_str() : nullptr, form.get());
}

void DelegateBridge::didUnregisterDevice(const std::optional<std::error_code>& error) {
  if (!callbacks_.did_unregister_device) return;
  const ErrorForm form(error);
  callbacks_.did_unregister_device(callbacks_.user_data, form.get());
}

void DelegateBridge::didRegisterPush(const std::optional<std::error_code>& error) {
  if (!callbacks_.did_register_push) return;
  const ErrorForm form(error);
  callbacks_.did_register_push(callbacks_.user_data, form.get());
}

void DelegateBridge::didUnregisterPush(const std::optional<std::error_code>& error) {
  if (!callbacks_.did_unregister_push) return;
  const ErrorForm form(error);
  callbacks_.did_unregister_push(callbacks_.user_data, form.get());
}

void DelegateBridge::didUpdateDeviceLocation(const std::optional<std::error_code>& error) {
  if (!callbacks_.did_update_device_location) return;
  const ErrorForm form(error);
  callbacks_.did_update_device_location(callbacks_.user_data, form.get());
}

void DelegateBridge::didGetInboxMessages(const std::shared_ptr<MessageCollection>& messages,
                                         const std::optional<std::error_code>& error) {
  if (!callbacks_.did_get_inbox_messages) return;
  const ErrorForm form(error);
  // Built before the call (it may throw, and the host must hear all or nothing); the host's
  // retain, if any, keeps it past the release below.
  pelto_messages* handle = messages ? makeMessages(messages) : nullptr;
  callbacks_.did_get_inbox_messages(callbacks_.user_data, handle, form.get());
  // pelto_messages_release accepts null, so the no-messages case needs no separate branch here.
  pelto_messages_release(handle);
}

}  // namespace pelto::capi

extern "C" pelto_status pelto_set_delegate(const pelto_delegate* delegate) {
  // A null delegate passes this check and clears the installed one. A non-null one must cover at
  // least size and user_data, and this is checked before the instance lookup.
  if (delegate && delegate->size < pelto::capi::DelegateBridge::kMinimumSize) return PELTO_STATUS_INVALID_ARGUMENT;
  return pelto::capi::withInstance(__func__, [&](pelto::Pelto& pelto) {
    std::shared_ptr<pelto::capi::DelegateBridge> bridge;
    if (delegate) bridge = std::make_shared<pelto::capi::DelegateBridge>(*delegate);
    // Only the instance's reference to the previous bridge is dropped here. Its release runs once
    // commands still holding it have finished.
    pelto.setDelegate(std::move(bridge));
    return PELTO_STATUS_OK;
  });
}
