// SPDX-License-Identifier: MIT
// The commands and queries of the configured instance.
#include "capi/Boundary.hpp"

using pelto::Pelto;
using pelto::capi::withInstance;

namespace {

/// Runs a command (which reports through the delegate, never here).
template <class Command>
pelto_status issue(const char* function, Command command) noexcept {
  // OK only means a configured instance took the command without throwing. Whether the work
  // succeeds is reported later through the installed delegate.
  return withInstance(function, [&](Pelto& pelto) {
    command(pelto);
    return PELTO_STATUS_OK;
  });
}

/// Writes a query's answer to `out`, only when there is one.
template <class Query>
pelto_status answer(const char* function, bool* out, Query query) noexcept {
  // Checked before the instance lookup, so a null out gives INVALID_ARGUMENT even when nothing is
  // configured.
  if (!out) return PELTO_STATUS_INVALID_ARGUMENT;
  return withInstance(function, [&](Pelto& pelto) {
    *out = query(pelto);
    // *out is written only on this path. On NOT_CONFIGURED, or FAILED from a throwing query, it
    // keeps whatever the host put there.
    return PELTO_STATUS_OK;
  });
}

}  // namespace

extern "C" {

pelto_status pelto_register_device(void) {
  return issue(__func__, [](Pelto& pelto) { pelto.registerDevice(); });
}
pelto_status pelto_unregister_device(void) {
  return issue(__func__, [](Pelto& pelto) { pelto.unregisterDevice(); });
}
// Latitude and longitude go to the instance as given; no range check happens at this layer.
pelto_status pelto_update_device(double latitude, double longitude) {
  return issue(__func__, [&](Pelto& pelto) { pelto.updateDevice(latitude, longitude); });
}
pelto_status pelto_register_push(void) {
  return issue(__func__, [](Pelto& pelto) { pelto.registerPush(); });
}
pelto_status pelto_unregister_push(void) {
  return issue(__func__, [](Pelto& pelto) { pelto.unregisterPush(); });
}
pelto_status pelto_get_inbox_messages(void) {
  return issue(__func__, [](Pelto& pelto) { pelto.getInboxMessages(); });
}
pelto_status pelto_application_did_become_active(void) {
  return issue(__func__, [](Pelto& pelto) { pelto.applicationDidBecomeActive(); });
}

pelto_status pelto_is_device_registered(bool* out) {
  return answer(__func__, out, [](const Pelto& pelto) { return pelto.isDeviceRegistered(); });
}
pelto_status pelto_is_device_push_registered(bool* out) {
  return answer(__func__, out, [](const Pelto& pelto) { return pelto.isDevicePushRegistered(); });
}
pelto_status pelto_is_tracking_enabled(bool* out) {
  return answer(__func__, out, [](const Pelto& pelto) { return pelto.isTrackingEnabled(); });
}

pelto_status pelto_set_tracking_enabled(bool enabled) {
  return withInstance(__func__, [&](Pelto& pelto) {
    // A false from the instance and a thrown exception both end as FAILED.
    return pelto.setTrackingEnabled(enabled) ? PELTO_STATUS_OK : PELTO_STATUS_FAILED;
  });
}

pelto_status pelto_reset_local_data(int64_t timeout_ms) {
  return withInstance(__func__, [&](Pelto& pelto) {
    // The host's milliseconds are clamped first. A negative value waits no time, and anything
    // above 30 days waits 30 days.
    return pelto.resetLocalData(pelto::capi::timeout(timeout_ms)) ? PELTO_STATUS_OK : PELTO_STATUS_FAILED;
  });
}

pelto_status pelto_flush(int64_t timeout_ms) {
  return withInstance(__func__, [&](Pelto& pelto) {
    // Here a false answer maps to TIMED_OUT rather than FAILED. An exception still gives FAILED
    // through guarded.
    return pelto.flush(pelto::capi::timeout(timeout_ms)) ? PELTO_STATUS_OK : PELTO_STATUS_TIMED_OUT;
  });
}

}  // extern "C"
