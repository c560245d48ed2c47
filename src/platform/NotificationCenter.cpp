// SPDX-License-Identifier: MIT
#include "pelto/platform/NotificationCenter.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pelto::platform {
namespace detail {

// One registration. `calling` lists the threads inside the callback right now (a thread appears
// more than once when a callback posts again); removal waits until no other thread is listed.
struct NotificationObserverRecord {
  std::string name;
  NotificationCenter::Callback callback;
  std::weak_ptr<NotificationCenterState> center;

  std::mutex mutex;
  std::condition_variable idle;
  bool alive = true;
  std::vector<std::thread::id> calling;

  bool enter() {
    std::lock_guard lock(mutex);
    if (!alive) return false;
    calling.push_back(std::this_thread::get_id());
    return true;
  }

  void leave() {
    {
      std::lock_guard lock(mutex);
      calling.erase(std::find(calling.begin(), calling.end(), std::this_thread::get_id()));
    }
    idle.notify_all();
  }

  // After this returns no call starts, and none is running except on the calling thread.
  void retire() {
    std::unique_lock lock(mutex);
    alive = false;
    const auto self = std::this_thread::get_id();
    idle.wait(lock, [&] {
      return std::all_of(calling.begin(), calling.end(), [&](auto id) { return id == self; });
    });
  }
};

struct NotificationCenterState {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<std::shared_ptr<NotificationObserverRecord>>> byName;

  void erase(const NotificationObserverRecord* record) {
    std::lock_guard lock(mutex);
    auto it = byName.find(record->name);
    if (it == byName.end()) return;
    std::erase_if(it->second, [&](const auto& r) { return r.get() == record; });
    if (it->second.empty()) byName.erase(it);
  }
};

}  // namespace detail

NotificationCenter::ObserverToken& NotificationCenter::ObserverToken::operator=(
    ObserverToken&& other) noexcept {
  if (this != &other) {
    reset();
    record_ = std::move(other.record_);
  }
  return *this;
}

NotificationCenter::ObserverToken::~ObserverToken() { reset(); }

void NotificationCenter::ObserverToken::reset() noexcept {
  auto record = std::move(record_);
  if (!record) return;
  record->retire();
  if (auto center = record->center.lock()) center->erase(record.get());
}

NotificationCenter& NotificationCenter::defaultCenter() noexcept {
  // Leaked on purpose: observers held by other static objects may be removed after exit starts.
  static auto* center = new NotificationCenter();
  return *center;
}

NotificationCenter::NotificationCenter()
    : state_(std::make_shared<detail::NotificationCenterState>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name,
                                                                  Callback callback) {
  auto record = std::make_shared<detail::NotificationObserverRecord>();
  record->name = std::move(name);
  record->callback = std::move(callback);
  record->center = state_;
  {
    std::lock_guard lock(state_->mutex);
    state_->byName[record->name].push_back(record);
  }
  return ObserverToken(std::move(record));
}

void NotificationCenter::removeObserver(ObserverToken& token) noexcept { token.reset(); }

void NotificationCenter::post(std::string_view name, nlohmann::json userInfo) noexcept {
  // Callbacks run outside the centre's lock so that they may post, add and remove freely.
  std::vector<std::shared_ptr<detail::NotificationObserverRecord>> targets;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->byName.find(std::string(name));
    if (it == state_->byName.end()) return;
    targets = it->second;
  }
  const Notification notification{std::string(name), std::move(userInfo)};
  for (const auto& record : targets) {
    if (!record->enter()) continue;
    record->callback(notification);
    record->leave();
  }
}

}  // namespace pelto::platform
