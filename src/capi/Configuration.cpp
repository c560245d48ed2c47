// SPDX-License-Identifier: MIT
// Options and configuration: the C options struct as `PeltoOptions`, and the instance's life.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstring>
#include <optional>
#include <string>

#include "capi/Boundary.hpp"
#include "pelto/PeltoOptions.hpp"
#include "pelto/platform/Bundle.hpp"
#include "pelto/TrackedEventType.hpp"

namespace pelto::capi {
namespace {

constexpr int32_t kDefaultTrackedTypes[] = {PELTO_EVENT_LAUNCH, PELTO_EVENT_CLICKTHRU};

/// The host's options with the defaults of `pelto_options_init` in the members beyond its size
/// (a host built against an older header passes a shorter struct).
pelto_options complete(const pelto_options& given) {
  pelto_options options;
  pelto_options_init(&options, sizeof options);
  std::memcpy(&options, &given, std::min(given.size, sizeof options));
  return options;
}

std::optional<std::string> text(const char* value) {
  if (!value) return std::nullopt;
  return std::string(value);
}

/// The C++ options; a log level or trust choice out of its enumeration's range is passed on as
/// it is, so that `configure` refuses it with its reason.
PeltoOptions fromC(const pelto_options& options) {
  PeltoOptions result;
  result.appId = options.app_id ? options.app_id : "";
  result.trackedEventTypes.clear();
  for (std::size_t i = 0; options.tracked_event_types && i < options.tracked_event_type_count; ++i) {
    // Values that are not an event type are skipped, as the typed list of `configure` skips
    // elements of another kind.
    if (auto type = TrackedEventType::fromRawValue(options.tracked_event_types[i])) {
      result.trackedEventTypes.push_back(*type);
    }
  }
  result.storageType = static_cast<PeltoStorageEnum>(options.storage);
  result.advertisingId = text(options.advertising_id);
  result.apiUrl = text(options.api_url);
  result.consoleLogLevel = static_cast<PeltoOptions::ConsoleLogLevel>(options.log_level);
  if (options.data_directory) result.dataDirectory = options.data_directory;
  if (options.ca_file) result.caFile = options.ca_file;
  if (options.ca_directory) result.caDirectory = options.ca_directory;
  result.caTrust = static_cast<PeltoOptions::CATrust>(options.ca_trust);
  result.pinnedPublicKey = text(options.pinned_public_key);
  result.proxy = text(options.proxy);
  return result;
}

}  // namespace
}  // namespace pelto::capi

using pelto::capi::guarded;

extern "C" {

pelto_status pelto_options_init(pelto_options* options, size_t size) {
  if (!options || size < sizeof options->size) return PELTO_STATUS_INVALID_ARGUMENT;
  pelto_options defaults{};
  defaults.size = size;
  defaults.tracked_event_types = pelto::capi::kDefaultTrackedTypes;
  defaults.tracked_event_type_count = std::size(pelto::capi::kDefaultTrackedTypes);
  defaults.storage = PELTO_STORAGE_KEYCHAIN;
  defaults.log_level = PELTO_LOG_VERBOSE;
  defaults.ca_trust = PELTO_CA_ADD_TO_SYSTEM;
  // Only the bytes the host's struct has: one built against an older header is shorter.
  std::memcpy(options, &defaults, std::min(size, sizeof defaults));
  return PELTO_STATUS_OK;
}

pelto_status pelto_configure(const pelto_options* options, char** reason) {
  if (reason) *reason = nullptr;
  if (!options || options->size < sizeof options->size) return PELTO_STATUS_INVALID_ARGUMENT;
  return guarded(__func__, [&] {
    const auto complete = pelto::capi::complete(*options);
    // The storage choice is checked here: the C++ form takes only the enumeration's cases.
    std::optional<std::string> refusal;
    if (!pelto::peltoStorageEnumFromRawValue(complete.storage)) {
      refusal = "the storage choice " + std::to_string(complete.storage) + " is not keychain (0) or user defaults (1)";
    } else {
      refusal = pelto::Pelto::configure(pelto::capi::fromC(complete));
    }
    if (!refusal) return PELTO_STATUS_OK;
    if (reason) *reason = pelto::capi::copyString(*refusal);
    return PELTO_STATUS_REFUSED;
  });
}

bool pelto_is_configured(void) { return pelto::PeltoInternals::sharedIfConfigured() != nullptr; }

pelto_status pelto_shutdown(int64_t timeout_ms) {
  return pelto::Pelto::shutdown(pelto::capi::timeout(timeout_ms)) ? PELTO_STATUS_OK : PELTO_STATUS_FAILED;
}

pelto_status pelto_set_application_info(const char* version, const char* bundle_identifier) {
  return guarded(__func__, [&] {
    auto& bundle = pelto::platform::Bundle::main();
    if (version) bundle.setInfoEntry(pelto::platform::Bundle::kShortVersionKey, version);
    if (bundle_identifier) bundle.setBundleIdentifier(bundle_identifier);
    return PELTO_STATUS_OK;
  });
}

const char* pelto_version(void) { return pelto::Pelto::SDK_VERSION; }

const char* pelto_status_text(pelto_status status) {
  switch (status) {
    case PELTO_STATUS_OK: return "ok";
    case PELTO_STATUS_NOT_CONFIGURED: return "not configured";
    case PELTO_STATUS_INVALID_ARGUMENT: return "invalid argument";
    case PELTO_STATUS_REFUSED: return "refused";
    case PELTO_STATUS_TIMED_OUT: return "timed out";
    case PELTO_STATUS_FAILED: return "failed";
  }
  return "unknown status";
}

}  // extern "C"
