#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Event.hpp"
#include "LocalStorageType.hpp"
#include "pelto/PeltoResult.hpp"
#include "pelto/Result.hpp"
#include "pelto/platform/DispatchQueue.hpp"

namespace pelto {

/// The persisted queue of unsent events under "PELTO_EVENTS". Every write (append, removal of
/// confirmed events) is a read-modify-write of the whole stored collection run synchronously on
/// one serial queue, so writes never interleave within this object; the store makes each write
/// atomic and durable. Thread-safe.
class PersistentEventStorage {
 public:
  /// Called with the outcome of sending a batch; at most once.
  using Completion = std::function<void(const PeltoResult<NoResult>&)>;
  /// Receives the batch to send and the completion to call with the outcome.
  using Callback = std::function<void(std::vector<Event> batch, Completion completion)>;

  explicit PersistentEventStorage(std::shared_ptr<LocalStorageType> storage);
  virtual ~PersistentEventStorage() = default;

  PersistentEventStorage(const PersistentEventStorage&) = delete;
  PersistentEventStorage& operator=(const PersistentEventStorage&) = delete;

  /// The stored events, oldest first; empty when nothing readable is stored.
  virtual std::vector<Event> storedEvents() const;
  /// Replaces the stored events (on the serial queue, like every write).
  virtual void setStoredEvents(std::vector<Event> events);

  /// Appends `events` to the stored queue (the caller waits until the write has returned), then
  /// calls `callback` on the calling thread with every stored event whose type is that of
  /// `events[0]`, oldest first, and a completion. On success the completion removes exactly
  /// those events from the store (whatever thread calls it, and even after this object is gone);
  /// on failure it leaves them queued. An empty `events` does nothing.
  virtual void tracking(const std::vector<Event>& events, const Callback& callback);

  const std::shared_ptr<LocalStorageType>& storage() const noexcept { return storage_; }

 private:
  struct Shared;

  std::shared_ptr<Shared> shared_;  // the queue and the store; completions keep them alive
  std::shared_ptr<LocalStorageType> storage_;
};

}  // namespace pelto
