#include "platform/SerialExecutor.hpp"

#include "platform/DeliveryPool.hpp"

namespace pelto::platform::detail {

std::shared_ptr<SerialExecutor> SerialExecutor::make() {
  return std::shared_ptr<SerialExecutor>(new SerialExecutor);
}

void SerialExecutor::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (active_) return;
    active_ = true;
  }
  DeliveryPool::shared().post([self = shared_from_this()] { self->drain(); });
}

void SerialExecutor::dispatch(std::function<void()> task) {
  if (!DeliveryPool::isDeliveryThread()) {
    post(std::move(task));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (active_) {
      tasks_.push_back(std::move(task));
      return;
    }
    active_ = true;
  }
  try {
    task();
  } catch (...) {
  }
  task = nullptr;
  drain();
}

void SerialExecutor::drain() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        active_ = false;
        return;
      }
      batch.swap(tasks_);
    }
    for (auto& task : batch) {
      try {
        task();
      } catch (...) {
      }
      task = nullptr;
    }
  }
}

}  // namespace pelto::platform::detail
