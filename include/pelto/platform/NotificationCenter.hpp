// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pelto/platform/Notification.hpp"

namespace pelto::platform {

namespace detail {
struct NotificationCenterState;
struct NotificationObserverRecord;
}  // namespace detail

/// Delivers posted notifications to the observers registered for their name, synchronously, on
/// the posting thread, in the order the observers were added. Thread-safe: observers may be added
/// and removed from any thread, including from inside a callback, while other threads post.
class PELTOPUSH_EXPORT NotificationCenter {
 public:
  /// Receives the notification. Must not throw: `post` is noexcept, so an escaping exception
  /// ends the process.
  using Callback = std::function<void(const Notification&)>;

  /// Keeps one observer registered. Move-only; destroying the token, assigning over it or
  /// passing it to `removeObserver` removes the observer. Removal waits for calls of that
  /// observer already running on other threads, so once it returns the callback will not run
  /// again and whatever it captured may be destroyed. A call running on the removing thread
  /// itself (an observer removing itself from inside its callback) is not waited for.
  /// Because of that wait, two callbacks running on different threads must not remove each
  /// other's observers, or both wait for ever. A token is not itself safe for concurrent use.
  class ObserverToken {
   public:
    ObserverToken() noexcept = default;
    ObserverToken(ObserverToken&& other) noexcept = default;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken();

    /// True while the token holds a registration that has not been removed.
    explicit operator bool() const noexcept { return record_ != nullptr; }

   private:
    friend class NotificationCenter;
    explicit ObserverToken(std::shared_ptr<detail::NotificationObserverRecord> record) noexcept
        : record_(std::move(record)) {}
    void reset() noexcept;

    std::shared_ptr<detail::NotificationObserverRecord> record_;
  };

  /// The process-wide centre; created on first use and never destroyed, so observers may be
  /// removed and notifications posted during static destruction.
  static NotificationCenter& defaultCenter() noexcept;

  /// A private centre (tests use one each so that they do not hear one another).
  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  /// Registers `callback` for notifications named `name`. The observer stays registered while
  /// the returned token lives. An observer added by a callback during a post does not receive
  /// that post.
  [[nodiscard]] ObserverToken addObserver(std::string name, Callback callback);

  /// Removes the observer held by `token` (see ObserverToken for the guarantee) and empties the
  /// token. Removing an empty or already removed token does nothing.
  void removeObserver(ObserverToken& token) noexcept;

  /// Calls every observer registered for `name` when the post begins and still registered when
  /// its turn comes, on this thread, before returning.
  void post(std::string_view name, nlohmann::json userInfo = nullptr) noexcept;

 private:
  std::shared_ptr<detail::NotificationCenterState> state_;
};

}  // namespace pelto::platform
