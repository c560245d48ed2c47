// SPDX-License-Identifier: MIT
#include "platform/Operation.hpp"

#include <algorithm>

namespace pelto::platform {

/// Registered on every dependency: when one finishes, the dependent announces that its
/// readiness may have changed, so a queue holding it looks again.
class Operation::DependencyRelay final : public OperationObserver {
 public:
  // Holds the dependent weakly; the relay is owned by the dependent's relay_ and registered weakly
  // on each dependency, so no reference cycle keeps either alive.
  explicit DependencyRelay(std::weak_ptr<Operation> owner) : owner_(std::move(owner)) {}

  // Only a change of isFinished matters. The dependent announces a will/did pair for isReady
  // without storing anything, because isReady is recomputed from the dependencies whenever it is
  // asked.
  void didChangeValue(Operation& /*dependency*/, std::string_view key) override {
    if (key != kIsFinished) return;
    if (auto owner = owner_.lock()) {
      owner->willChangeValue(kIsReady);
      owner->didChangeValue(kIsReady);
    }
  }

 private:
  std::weak_ptr<Operation> owner_;
};

Operation::Operation() = default;
Operation::~Operation() = default;

bool Operation::isReady() const { return dependenciesFinished(); }
bool Operation::isExecuting() const { return executing_.load(); }
bool Operation::isFinished() const { return finished_.load(); }
bool Operation::isCancelled() const { return cancelled_.load(); }
bool Operation::isAsynchronous() const { return false; }

void Operation::main() {}

void Operation::start() {
  // A start while executing, or after finishing, returns at once without announcing anything.
  if (executing_.load() || finished_.load()) return;
  // Empty when no shared_ptr owns this operation; the work still runs.
  auto self = weak_from_this().lock();  // a queue may release us as soon as we report finished
  willChangeValue(kIsExecuting);
  executing_.store(true);
  didChangeValue(kIsExecuting);
  // A cancelled operation still goes through executing and finished, with only main skipped, so a
  // queue still sees it finish.
  if (!cancelled_.load()) main();
  // Both will-notices come before both stores and both did-notices after them, so observers see
  // the move from executing to finished as one change.
  willChangeValue(kIsExecuting);
  willChangeValue(kIsFinished);
  executing_.store(false);
  finished_.store(true);
  didChangeValue(kIsExecuting);
  didChangeValue(kIsFinished);
}

void Operation::cancel() {
  // After finishing, or once cancelled, this does nothing, so observers get at most one cancel
  // announcement.
  if (finished_.load() || cancelled_.load()) return;
  willChangeValue(kIsCancelled);
  cancelled_.store(true);
  didChangeValue(kIsCancelled);
}

void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
  if (!operation || operation.get() == this) return;
  std::shared_ptr<DependencyRelay> relay;
  {
    std::lock_guard lock(mutex_);
    auto same = [&](const std::weak_ptr<Operation>& d) { return d.lock() == operation; };
    if (std::any_of(dependencies_.begin(), dependencies_.end(), same)) return;
    dependencies_.push_back(operation);
    // A single relay is created on the first dependency and shared by all later ones.
    if (!relay_) relay_ = std::make_shared<DependencyRelay>(weak_from_this());
    relay = relay_;
  }
  // Outside our lock: two operations depending on each other must not lock in opposite orders.
  operation->addObserver(relay);
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
  if (!operation) return;
  std::shared_ptr<DependencyRelay> relay;
  {
    std::lock_guard lock(mutex_);
    auto same = [&](const std::weak_ptr<Operation>& d) { return d.lock() == operation; };
    auto it = std::find_if(dependencies_.begin(), dependencies_.end(), same);
    if (it == dependencies_.end()) return;
    dependencies_.erase(it);
    relay = relay_;
  }
  // The relay exists here: finding the dependency means addDependency already created relay_.
  operation->removeObserver(relay.get());
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Operation>> live;
  for (const auto& weak : dependencies_) {
    if (auto dependency = weak.lock()) live.push_back(std::move(dependency));
  }
  return live;
}

bool Operation::dependenciesFinished() const {
  // Asked outside our lock: a dependency's isFinished is its own code.
  for (const auto& dependency : dependencies()) {
    if (!dependency->isFinished()) return false;
  }
  return true;
}

void Operation::addObserver(std::weak_ptr<OperationObserver> observer) {
  std::lock_guard lock(mutex_);
  // Expired observers are pruned on each add, so the list does not keep growing with dead entries.
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
  observers_.push_back(std::move(observer));
}

void Operation::removeObserver(const OperationObserver* observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& o) {
    auto live = o.lock();
    return !live || live.get() == observer;
  });
}

void Operation::willChangeValue(std::string_view key) { notify(true, key); }
void Operation::didChangeValue(std::string_view key) { notify(false, key); }

void Operation::notify(bool will, std::string_view key) {
  std::vector<std::weak_ptr<OperationObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called without it, so an observer may add or remove observers, or
    // call back into this operation, while being notified.
    observers = observers_;
  }
  // Keeps us alive while observers run: the queue may drop its reference from inside this loop.
  auto self = weak_from_this().lock();
  for (const auto& weak : observers) {
    auto observer = weak.lock();
    if (!observer) continue;
    if (will) {
      observer->willChangeValue(*this, key);
    } else {
      observer->didChangeValue(*this, key);
    }
  }
}

}  // namespace pelto::platform
