// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/Event.hpp"
#include "operations/OperationContext.hpp"
#include "pelto/Pelto.hpp"

namespace pelto {

/// What the library's own parts and its tests reach inside the facade. Not installed: the
/// types it hands out are internal.
class PeltoInternals {
 public:
  using TrackCompletion = Pelto::TrackCompletion;

  static std::shared_ptr<Pelto> create(std::string appId, std::shared_ptr<PeltoAPIType> api,
                                       std::shared_ptr<LocalStorageType> storage,
                                       std::vector<TrackedEventType> trackedEventTypes,
                                       std::string advertisingId, std::shared_ptr<PeltoLogger> logger) {
    return Pelto::create(std::move(appId), std::move(api), std::move(storage), std::move(trackedEventTypes),
                         std::move(advertisingId), std::move(logger));
  }

  /// The shared instance, or null before any `configure` (where `Pelto::shared()` stops the
  /// process): for callers that must report "not configured" instead.
  static std::shared_ptr<Pelto> sharedIfConfigured() noexcept;

  static void track(Pelto& pelto, const std::vector<Event>& events, TrackCompletion completion) noexcept {
    pelto.track(events, std::move(completion));
  }
  static void trackBacklog(Pelto& pelto, TrackedEventType type) noexcept { pelto.trackBacklog(type); }

  static const std::shared_ptr<PeltoAPIType>& api(const Pelto& pelto) noexcept { return pelto.context_->api; }
  static const std::shared_ptr<LocalStorageType>& storage(const Pelto& pelto) noexcept { return pelto.storage_; }
  static const std::shared_ptr<CredentialManager>& credentialManager(const Pelto& pelto) noexcept {
    return pelto.context_->credentials;
  }
  static const std::shared_ptr<PersistentEventStorage>& eventStorage(const Pelto& pelto) noexcept {
    return pelto.eventStorage_;
  }
  static const std::shared_ptr<PeltoLogger>& logger(const Pelto& pelto) noexcept { return pelto.logger_; }
  static AppObserver& appObserver(const Pelto& pelto) noexcept { return *pelto.appObserver_; }
  /// The session `configure` built (null for instances made with `create` alone).
  static const std::shared_ptr<platform::URLSession>& session(const Pelto& pelto) noexcept {
    return pelto.session_;
  }
  /// The operation queue; null until the first command.
  static std::shared_ptr<platform::OperationQueue> queue(const Pelto& pelto) { return pelto.queue(); }
};

}  // namespace pelto
