// SPDX-License-Identifier: MIT
#include "pelto/Pelto.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "facade/PeltoInternals.hpp"
#include "facade/WalletPassAddress.hpp"
#include "operations/OperationContext.hpp"
#include "tracking/AppObserver.hpp"
#include "store/CredentialManager.hpp"
#include "tracking/EventTracker.hpp"
#include "store/LocalStorageKeys.hpp"
#include "store/PersistentEventStorage.hpp"
#include "pelto/platform/AddPassesController.hpp"
#include "platform/LibraryThreads.hpp"
#include "platform/OperationQueue.hpp"
#include "pelto/platform/Pass.hpp"
#include "platform/TestHarness.hpp"
#include "pelto/platform/URL.hpp"
#include "pelto/platform/URLRequest.hpp"
#include "platform/URLSession.hpp"
#include "platform/SystemLog.hpp"
#include "platform/UserDefaults.hpp"

namespace pelto {

namespace {

// The slot behind `shared`. Never destroyed, so no static destructor tears an instance (and its
// queue's worker) down while other threads may still use it at exit.
struct SharedSlot {
  std::mutex mutex;
  std::shared_ptr<Pelto> instance;
};

SharedSlot& sharedSlot() {
  static auto* slot = new SharedSlot;
  return *slot;
}

}  // namespace

/// The facade as the observer's tracker. Holds the facade weakly: the facade owns the observer,
/// and a handler that finds the facade gone (being destroyed) drops its events.
class PELTOPUSH_NO_EXPORT Pelto::Tracker final : public EventTracker {
 public:
  using EventTracker::track;

  explicit Tracker(std::weak_ptr<Pelto> facade) : facade_(std::move(facade)) {}

  void track(const std::vector<Event>& events, Completion completion) override {
    if (auto facade = facade_.lock()) facade->track(events, std::move(completion));
  }

  bool acceptsEvents() const override {
    auto facade = facade_.lock();
    return facade && facade->isTrackingEnabled();
  }

 private:
  std::weak_ptr<Pelto> facade_;
};

// ---- shared instance ------------------------------------------------------------------------

std::shared_ptr<Pelto> Pelto::shared() noexcept {
  auto& slot = sharedSlot();
  {
    std::lock_guard lock(slot.mutex);
    if (slot.instance) return slot.instance;
  }
  std::fprintf(stderr, "%s\n", NOT_CONFIGURED_MESSAGE);
  std::fflush(stderr);
  std::abort();
}

std::shared_ptr<Pelto> PeltoInternals::sharedIfConfigured() noexcept {
  auto& slot = sharedSlot();
  std::lock_guard lock(slot.mutex);
  return slot.instance;
}

void Pelto::setShared(std::shared_ptr<Pelto> instance) noexcept {
  auto& slot = sharedSlot();
  {
    std::lock_guard lock(slot.mutex);
    slot.instance.swap(instance);
  }
  // The previous instance is released here, outside the lock: its destruction stops its
  // observer and queue, which may wait for handlers that read `shared()`.
}

bool Pelto::shutdown(std::chrono::milliseconds timeout) noexcept {
  if (platform::detail::LibraryThreads::isLibraryThread()) {
    platform::SystemLog::log("Pelto.shutdown: called on one of the library's own threads; nothing was stopped");
    return false;
  }
  // The instance stays shared while the threads wind down: a delegate told of a cancelled
  // request may still ask for `shared()`. Its queue runs out meanwhile (every request fails at
  // once), so releasing it afterwards hands the pool nothing.
  const bool stopped = platform::detail::LibraryThreads::stop(std::chrono::steady_clock::now() + timeout);
  setShared(nullptr);
  if (!stopped) platform::SystemLog::log("Pelto.shutdown: a callback was still running at the time-out");
  return stopped;
}

static_assert(std::string_view(Pelto::REGISTER_PUSH_STATUS) == LocalStorageKeys::registerPushStatus,
              "the facade's name for the push-registration key is an alias of the stored key");

static_assert(std::string_view(Pelto::TRACKING_ENABLED_KEY) == LocalStorageKeys::trackingEnabled,
              "the facade's name for the tracking switch is an alias of the stored key");

bool Pelto::isRunningThroughUnitTest() noexcept { return platform::TestHarness::isActive(); }

// ---- construction ---------------------------------------------------------------------------

std::shared_ptr<Pelto> Pelto::create(std::string appId, std::shared_ptr<PeltoAPIType> api,
                                     std::shared_ptr<LocalStorageType> storage,
                                     std::vector<TrackedEventType> trackedEventTypes,
                                     std::string advertisingId, std::shared_ptr<PeltoLogger> logger,
                                     std::shared_ptr<platform::UserDefaults> defaults) {
  std::shared_ptr<Pelto> pelto(new Pelto(std::move(appId), std::move(api), std::move(storage),
                                         std::move(trackedEventTypes), std::move(advertisingId),
                                         std::move(logger), std::move(defaults)));
  // Needs the owning pointer, so it cannot happen inside the constructor.
  pelto->tracker_ = std::make_shared<Tracker>(pelto);
  // A backlog larger than one batch drains batch after batch while the service accepts them.
  pelto->eventStorage_->setBacklogHandler([weak = std::weak_ptr<Pelto>(pelto)](TrackedEventType type) {
    if (auto facade = weak.lock()) facade->trackBacklog(type);
  });
  if (!isRunningThroughUnitTest()) pelto->appObserver_->setEventTracker(pelto->tracker_);
  return pelto;
}

Pelto::Pelto(std::string appId, std::shared_ptr<PeltoAPIType> api, std::shared_ptr<LocalStorageType> storage,
             std::vector<TrackedEventType> trackedEventTypes, std::string advertisingId,
             std::shared_ptr<PeltoLogger> logger, std::shared_ptr<platform::UserDefaults> defaults)
    : storage_(std::move(storage)),
      context_(std::make_shared<const OperationContext>(
          OperationContext{std::make_shared<CredentialManager>(storage_), std::move(api),
                           std::move(advertisingId), std::move(appId), std::move(defaults)})),
      eventStorage_(std::make_shared<PersistentEventStorage>(storage_)),
      logger_(std::move(logger)) {
  applyFirstRunRule();
  appObserver_ = std::make_unique<AppObserver>(std::move(trackedEventTypes), 1.0);
}

Pelto::~Pelto() = default;

void Pelto::applyFirstRunRule() {
  // The flag lives in the (instance's) user defaults whatever the storage, so that a reinstall
  // (which empties the defaults but keeps the keychain) drops the earlier installation's
  // credential. Nothing else is cleared.
  auto defaults = context_->flags();
  const auto ranBefore = defaults->readableBoolForKey(HAS_RUN_BEFORE_KEY);
  if (!ranBefore) {
    // A store that cannot be read says nothing about a reinstall; taking it for one would drop
    // the device's credential. A later start that can read it decides.
    platform::SystemLog::log("PeltoPush: the user defaults cannot be read; the first-run rule waits");
    return;
  }
  if (*ranBefore) return;
  context_->credentials->setCurrentCredential(std::nullopt);
  defaults->set(platform::Value(true), HAS_RUN_BEFORE_KEY);
  defaults->synchronize();
}

// ---- delegate, push token, queries ----------------------------------------------------------

std::shared_ptr<PeltoAPIDelegate> Pelto::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void Pelto::setDelegate(std::shared_ptr<PeltoAPIDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_.swap(delegate);
  // The previous delegate is released after the unlock (its destructor is the host's code).
}

std::shared_ptr<platform::OperationQueue> Pelto::queue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

const std::string& Pelto::appId() const noexcept { return context_->appId; }
const std::string& Pelto::advertisingId() const noexcept { return context_->advertisingId; }

bool Pelto::flush(std::chrono::milliseconds timeout) const noexcept {
  try {
    const auto queue = this->queue();
    return !queue || queue->waitUntilAllOperationsAreFinished(timeout);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> Pelto::pushToken() const { return storage_->get(LocalStorageKeys::pushToken); }

void Pelto::setPushToken(const std::optional<std::string>& token) {
  // The setter cannot fail; the token reads back as before, and the system log says why.
  if (!storage_->set(token, LocalStorageKeys::pushToken)) {
    platform::SystemLog::log("PeltoPush: the push token could not be stored");
  }
}

void Pelto::setPushTokenFromData(const platform::Data& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    token.push_back(kDigits[value >> 4]);
    token.push_back(kDigits[value & 0x0F]);
  }
  setPushToken(token);
}

void Pelto::applicationDidBecomeActive() noexcept {
  try {
    appObserver_->applicationDidBecomeActive();
  } catch (const std::exception& error) {
    // Only storing the events can fail (memory); the activation is then lost, as a post's would be.
    platform::SystemLog::log(std::string("Pelto.applicationDidBecomeActive: ") + error.what());
  }
}

bool Pelto::isDeviceRegistered() const { return context_->credentials->currentCredential().has_value(); }

bool Pelto::isDevicePushRegistered() const {
  return context_->flags()->boolForKey(REGISTER_PUSH_STATUS);
}

// ---- consent and erasure --------------------------------------------------------------------

bool Pelto::isTrackingEnabled() const { return context_->trackingEnabled(); }

bool Pelto::setTrackingEnabled(bool enabled) noexcept {
  try {
    const bool wasEnabled = isTrackingEnabled();
    if (!context_->flags()->set(platform::Value(enabled), TRACKING_ENABLED_KEY)) return false;
    // What waited while tracking was off goes now rather than with some later activation, which
    // may never come for a type (a clickthru needs a tap).
    if (enabled && !wasEnabled) {
      for (const auto type : {TrackedEventType::launch, TrackedEventType::clickthru}) trackBacklog(type);
    }
    return true;
  } catch (const std::exception& error) {
    platform::SystemLog::log(std::string("Pelto.setTrackingEnabled: ") + error.what());
    return false;
  }
}

bool Pelto::resetLocalData(std::chrono::milliseconds timeout) noexcept {
  try {
    // Queued work first: a registration or a confirmed batch finishing after the erasure would
    // store a credential or an (empty) event queue again.
    bool complete = flush(timeout);
    appObserver_->setLastNotification(std::nullopt);
    // Every removal is tried even after one failed, so that as little as possible stays.
    for (const auto key : {LocalStorageKeys::currentCredential.key, LocalStorageKeys::allCredentials.key,
                           LocalStorageKeys::pushToken.key}) {
      complete = storage_->removeValue(key) && complete;
    }
    complete = eventStorage_->clear() && complete;
    const auto flags = context_->flags();
    for (const std::string_view key : {std::string_view(REGISTER_PUSH_STATUS), std::string_view(HAS_RUN_BEFORE_KEY),
                                       std::string_view(TRACKING_ENABLED_KEY)}) {
      complete = flags->removeObject(key) && complete;
    }
    if (!complete) platform::SystemLog::log("Pelto.resetLocalData: not everything could be erased");
    return complete;
  } catch (const std::exception& error) {
    platform::SystemLog::log(std::string("Pelto.resetLocalData: ") + error.what());
    return false;
  }
}

// ---- push receipt and wallet passes ---------------------------------------------------------

void Pelto::receivedPush(nlohmann::json userInfo, platform::Date at) {
  appObserver_->setLastNotification(AppObserver::PushRecord{std::move(userInfo), at});
}

void Pelto::handleWalletPass(const nlohmann::json& notification, WalletPassCompletion completion) {
  auto url = walletPassAddress(notification);
  if (!url) return;

  auto task = platform::URLSession::shared()->dataTask(
      platform::URLRequest(std::move(*url)),
      [completion = std::move(completion)](std::optional<platform::Data> body,
                                           std::shared_ptr<const platform::URLResponse>, std::error_code) {
        if (!completion) return;
        // The status and the error are not examined: an error page is data, and fails as a pass.
        if (!body) return completion(nullptr);
        auto pass = platform::Pass::fromData(*body);
        if (!pass || !platform::AddPassesController::canAddPasses()) return completion(nullptr);
        std::vector<platform::Pass> passes;
        passes.push_back(std::move(*pass));  // moved: a braced list would copy the document
        auto controller = std::make_shared<platform::AddPassesController>(std::move(passes));
        controller->setModalPresentationStyle(
            platform::AddPassesController::MODAL_PRESENTATION_STYLE_OVER_CURRENT_CONTEXT);
        completion(std::move(controller));
      });
  // A server that never stops sending cannot make the download grow without end.
  task->setMaximumDataLength(platform::Pass::kMaxArchiveBytes);
  task->resume();
}

}  // namespace pelto
