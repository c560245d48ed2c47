// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelto/PeltoAPIDelegate.hpp"
#include "pelto/PeltoOptions.hpp"
#include "pelto/PeltoResult.hpp"
#include "pelto/PeltoStorageEnum.hpp"
#include "pelto/SDKVersion.hpp"
#include "pelto/TrackedEventType.hpp"
#include "pelto/platform/Data.hpp"
#include "pelto/platform/Date.hpp"

namespace pelto {

class AppObserver;
class CredentialManager;
class Event;
class EventTracker;
class LocalStorageType;
struct OperationContext;
class PeltoAPIType;
class PeltoLogger;
class PersistentEventStorage;

namespace platform {
class AddPassesController;
class UserDefaults;
class Operation;
class OperationQueue;
class URLSession;
}  // namespace platform

/// The library's facade: the one object a host application talks to.
///
/// The host calls `configure` once, early in its launch; every later call goes to `shared()`.
/// Commands return at once and report through the delegate installed when they were issued;
/// they run one at a time, in the order issued, on the instance's own operation queue.
///
/// Thread-safe: every member may be called from any thread. Outcomes arrive on background
/// threads (never moved to a main thread). Nothing throws.
class PELTOPUSH_EXPORT Pelto : public std::enable_shared_from_this<Pelto> {
 public:
  /// The user-defaults key of the push-registration flag. A storage key, not a notification.
  static constexpr char REGISTER_PUSH_STATUS[] = "PeltoRegisterPushStatus";
  /// The library's version, as sent in the device description.
  static constexpr const char* SDK_VERSION = ::pelto::SDK_VERSION;
  /// The service base address used when `configure` is given none. A placeholder: the ".invalid"
  /// top-level domain never resolves, so a host must pass its service's address.
  static constexpr const char* DEFAULT_API_URL = "https://api.peltopush.invalid/mobile_apps";
  /// The user-defaults key of the first-run flag.
  static constexpr const char* HAS_RUN_BEFORE_KEY = "hasRunBefore";
  /// The user-defaults key of the tracking switch (see `setTrackingEnabled`).
  static constexpr char TRACKING_ENABLED_KEY[] = "PeltoTrackingEnabled";
  /// The message of the precondition failure of `shared()`.
  static constexpr const char* NOT_CONFIGURED_MESSAGE =
      "You must call Pelto.configure before using Pelto.shared";

  /// Completion of `handleWalletPass`: a controller ready to present, or null.
  using WalletPassCompletion = std::function<void(std::shared_ptr<platform::AddPassesController>)>;
  // ---- configuration and the shared instance --------------------------------------------

  /// `configure(appId, {launch, clickthru}, KEYCHAIN)`: automatic tracking of launches and
  /// notification taps, keychain storage, no advertising identifier, a verbose console logger
  /// and `DEFAULT_API_URL`.
  static void configure(const std::string& appId) noexcept;

  /// Builds every collaborator and makes the new instance `shared()`, replacing (and releasing)
  /// the previous one. Absent arguments take the defaults above. A base address that does not
  /// parse as an absolute URL refuses the configuration: nothing changes, the previous instance
  /// (if any) stays `shared()`, and the refusal is written to the system log.
  static void configure(const std::string& appId, std::vector<TrackedEventType> trackedEventTypes,
                        PeltoStorageEnum storageType,
                        std::optional<std::string> advertisingId = std::nullopt,
                        std::shared_ptr<PeltoLogger> logger = nullptr,
                        std::optional<std::string> apiUrl = std::nullopt) noexcept;

  /// The same with every setting in one value, plus the data directory, trust, pinning, proxy
  /// and console level (see `PeltoOptions`). Gives no value when the configuration was taken,
  /// else the reason it was refused: a base address that is not an absolute URL, an unreadable
  /// CA file or directory, a pin not of the "sha256//<base64>" form, a proxy that is not a proxy
  /// URL, a data directory that cannot be created, an unknown log level. A refusal changes
  /// nothing (the previous instance stays `shared()`) and is also written to the system log.
  /// An empty app id is taken, as the other forms take it.
  [[nodiscard]] static std::optional<std::string> configure(const PeltoOptions& options) noexcept;

  /// Stops the library in this process, for a host about to unload it or exit: every request in
  /// flight or queued ends with a `cancelled` error reported as usual, work waiting for a resend
  /// is due at once (and fails at once), every thread the library started (transfer I/O, timer,
  /// worker pool) is stopped and joined, and then the shared instance is released (the slot is
  /// empty again, as before the first `configure`). Stored events stay
  /// stored and go out after the next start; to let queued commands finish first, call
  /// `flush(timeout)` before. A later `configure`, or any use of an instance the host still
  /// holds, starts the threads again. Gives false, and stops nothing, when called on one of the
  /// library's threads (a delegate callback, a completion); false too when a host callback still
  /// ran at `timeout` (its thread ends by itself once the callback returns). Calls are serialised.
  static bool shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(5)) noexcept;

  /// The configured instance. Before any `configure` (or `setShared`) this is a precondition
  /// failure of the host's code: the process stops with `NOT_CONFIGURED_MESSAGE` on standard
  /// error.
  static std::shared_ptr<Pelto> shared() noexcept;
  /// Replaces the shared instance (null empties the slot).
  static void setShared(std::shared_ptr<Pelto> instance) noexcept;

  /// True when the library runs inside a test runner (see `platform::TestHarness`). Under a
  /// test runner resends after a transient failure happen without waiting and the facade
  /// tracks no event automatically.
  static bool isRunningThroughUnitTest() noexcept;

  ~Pelto();
  Pelto(const Pelto&) = delete;
  Pelto& operator=(const Pelto&) = delete;

  // ---- delegate and push token --------------------------------------------------------------

  /// Receives the outcome of every command issued while it is installed; held strongly.
  std::shared_ptr<PeltoAPIDelegate> delegate() const;
  void setDelegate(std::shared_ptr<PeltoAPIDelegate> delegate);
  /// The same as `setDelegate`.
  void set(std::shared_ptr<PeltoAPIDelegate> delegate) { setDelegate(std::move(delegate)); }

  /// The stored push token ("PELTO_PUSH_TOKEN"); writing no value removes it.
  std::optional<std::string> pushToken() const;
  void setPushToken(const std::optional<std::string>& token);
  /// Stores the platform's token bytes as upper-case hexadecimal, two digits per byte, no
  /// separator (no bytes store the empty string, which counts as a token).
  void setPushTokenFromData(const platform::Data& bytes);

  // ---- commands (outcomes through the delegate) and queries -------------------------------
  // A command that cannot even be queued (no memory or no thread for the queue) is dropped with
  // a line in the system log; it never throws.

  void registerDevice() noexcept;
  void unregisterDevice() noexcept;
  /// The two numbers are passed on unchanged (no range check); a NaN or infinite one cannot be
  /// sent as JSON, so the delegate hears `other("invalid location")` and nothing is sent.
  void updateDevice(double lat, double lon) noexcept;
  void registerPush() noexcept;
  void unregisterPush() noexcept;
  void getInboxMessages() noexcept;

  /// A current credential is stored.
  bool isDeviceRegistered() const;
  /// "PeltoRegisterPushStatus" in the instance's user defaults: the standard ones, or those of
  /// `PeltoOptions::dataDirectory` (false when absent).
  bool isDevicePushRegistered() const;

  // ---- activation, push receipt and wallet passes ---------------------------------------------

  /// Tells this instance the application became active, as posting
  /// `platform::applicationDidBecomeActiveNotification` to the default centre does: a launch
  /// event (when launches are tracked) and a clickthru for the payload recorded by `receivedPush`
  /// (when clickthrus are tracked). Only this instance hears it. Nothing is tracked under a test
  /// runner.
  void applicationDidBecomeActive() noexcept;

  /// Records a received push payload, so that the next activation of the application is also
  /// reported as a tap on it (a clickthru). Replaces a payload recorded before.
  void receivedPush(nlohmann::json userInfo, platform::Date at = platform::currentDate());

  /// Downloads the pass whose address is `notification["client_app_data"]["wallet"]` through
  /// `platform::URLSession::shared()` and calls `completion` once, on a background thread, with
  /// a controller holding that one pass and presentation style 6, or with null when the download
  /// gave no data, the data is not a valid pass, or the device cannot add passes. A payload
  /// without a "client_app_data" object holding a "wallet" string that parses as an absolute
  /// URL starts nothing and never calls `completion`. `completion` must not throw.
  void handleWalletPass(const nlohmann::json& notification, WalletPassCompletion completion);

  // ---- consent and erasure ----------------------------------------------------------------

  /// Whether events are tracked and sent: the switch kept under `TRACKING_ENABLED_KEY` in the
  /// instance's user defaults (those of `PeltoOptions::dataDirectory`, else the standard ones).
  /// True until the host turns it off, also for data stored before the switch existed.
  bool isTrackingEnabled() const;

  /// Turns tracking on or off for this and every later instance over the same user defaults.
  /// While off, an activation makes no event (and consumes a recorded push payload), and no
  /// stored event is sent, also none of a batch queued before the switch was turned off: those
  /// stay stored. Turning it back on sends what is stored at once, one batch per event type
  /// (more follow while the service accepts full batches), as the next activation would.
  /// False when the user defaults could not be written; the switch is then as it was.
  bool setTrackingEnabled(bool enabled) noexcept;

  /// Erases everything the library keeps for this instance, so that the next start behaves as a
  /// first installation: the current credential and every earlier one, the push token, the
  /// queue of unsent events (in the instance's keychain or user-defaults storage) and the
  /// push-registration, first-run and tracking flags (in its user defaults), and a push payload
  /// recorded for the next activation. Commands and events queued before the call finish first
  /// (it waits for them as `flush(timeout)` does), so that none of them writes again after the
  /// erasure; must therefore not be called from a delegate callback. True when the queue was
  /// idle in time and every entry is gone; false when a store could not be written (the
  /// entries it could remove are removed; the call may be repeated) or the queue still ran after
  /// `timeout` (everything is erased all the same, but a command still running may store again).
  bool resetLocalData(std::chrono::milliseconds timeout = std::chrono::seconds(30)) noexcept;

  // ---- configuration as given, and waiting for commands -------------------------------------

  /// The application id and advertising identifier this instance was configured with.
  const std::string& appId() const noexcept;
  const std::string& advertisingId() const noexcept;

  /// Waits until every command and tracked event queued before the call has finished (its
  /// outcome reported), or until `timeout` passes. True when nothing is left running.
  bool flush(std::chrono::milliseconds timeout) const noexcept;

 private:
  class Tracker;
  friend class PeltoInternals;  // the library's own parts and tests reach what follows through it

  /// Completion of `track`: the batch that was sent, or why it was not.
  using TrackCompletion = std::function<void(const PeltoResult<std::vector<Event>>&)>;

  /// The designated construction (hosts go through `configure`): builds the credential store
  /// and the event queue over `storage`, applies the first-run rule and starts the application
  /// observer, whose tracker this instance becomes unless under a test runner. The push and
  /// first-run flags live in `defaults` (null: the standard user defaults).
  static std::shared_ptr<Pelto> create(std::string appId, std::shared_ptr<PeltoAPIType> api,
                                       std::shared_ptr<LocalStorageType> storage,
                                       std::vector<TrackedEventType> trackedEventTypes,
                                       std::string advertisingId,
                                       std::shared_ptr<PeltoLogger> logger,
                                       std::shared_ptr<platform::UserDefaults> defaults = nullptr);

  /// Stores `events` in the persistent queue and queues one event operation for the oldest
  /// stored events of the first event's type (at most one batch; when the service confirms a
  /// full batch, the next one is queued, until none of that type is left). When the last queued
  /// operation is an unstarted event operation of that type, the new batch takes the place of
  /// its batch instead, and `completion` is told with that operation's callers. An empty list
  /// does nothing (no completion); so does any list while tracking is off (nothing is stored).
  void track(const std::vector<Event>& events, TrackCompletion completion) noexcept;
  /// Queues one event operation for the oldest stored events of `type`, if there are any and
  /// tracking is on.
  void trackBacklog(TrackedEventType type) noexcept;
  /// The operation queue; null until the first command.
  std::shared_ptr<platform::OperationQueue> queue() const;


  Pelto(std::string appId, std::shared_ptr<PeltoAPIType> api, std::shared_ptr<LocalStorageType> storage,
        std::vector<TrackedEventType> trackedEventTypes, std::string advertisingId,
        std::shared_ptr<PeltoLogger> logger, std::shared_ptr<platform::UserDefaults> defaults);

  void applyFirstRunRule();
  /// Builds an operation and queues it behind the last unfinished one; a failure to do either
  /// is logged, never thrown. A template, so that handing over the builder cannot allocate.
  template <class Build>
  void submit(Build&& build) noexcept;
  void enqueue(std::shared_ptr<platform::Operation> operation);
  /// With `mutex_` held: the queue's operations (the queue is made on first use).
  std::vector<std::shared_ptr<platform::Operation>> queueOperations();
  /// With `mutex_` held: queues `operation` behind the last of `pending`, the queue's operations.
  void append(std::shared_ptr<platform::Operation> operation,
              const std::vector<std::shared_ptr<platform::Operation>>& pending);
  template <class Pick>
  void sendEvents(Pick&& pick, std::function<void(PeltoResult<std::vector<Event>>)> done);

  const std::shared_ptr<LocalStorageType> storage_;
  // The credentials, gateway and identifiers every queued operation shares.
  const std::shared_ptr<const OperationContext> context_;
  const std::shared_ptr<PersistentEventStorage> eventStorage_;
  const std::shared_ptr<PeltoLogger> logger_;
  std::shared_ptr<platform::URLSession> session_;

  std::mutex pickingMutex_;   // one event batch picked and queued at a time
  mutable std::mutex mutex_;  // guards delegate_ and queue_
  std::shared_ptr<PeltoAPIDelegate> delegate_;
  std::shared_ptr<platform::OperationQueue> queue_;

  std::shared_ptr<Tracker> tracker_;
  // Destroyed first: once it is gone no activation handler runs any more.
  std::unique_ptr<AppObserver> appObserver_;
};

}  // namespace pelto
