// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "model/Event.hpp"
#include "store/LocalStorageType.hpp"
#include "pelto/PeltoResult.hpp"
#include "pelto/Result.hpp"

namespace pelto {

/// The persisted queue of unsent events under "PELTO_EVENTS".
///
/// Every write (append, removal of confirmed events) is one atomic read-modify-write of the
/// stored collection at the store (`LocalStorageType::updateValue`), so writes of other objects
/// over the same store, in this process or another, never interleave with it. Thread-safe.
///
/// A write that the store does not take (another process holds its lock, the disk is full) loses
/// nothing: the change is kept in memory, offered in batches as if stored, and written with the
/// next write or by a retry on a background thread. The thread that tracks events waits at most
/// `CALLER_MAX_WAIT` for another process's lock.
class PersistentEventStorage {
 public:
  /// Called with the outcome of sending a batch; at most once.
  using Completion = std::function<void(const PeltoResult<NoResult>&)>;
  /// Receives the batch to send and the completion to call with the outcome.
  using Callback = std::function<void(std::vector<Event> batch, Completion completion)>;
  /// Told, after a batch cut short by the bounds was confirmed, that more of its type wait.
  using BacklogHandler = std::function<void(TrackedEventType type)>;

  /// Bounds of one batch: at most this many events...
  static constexpr std::size_t MAX_BATCH_EVENTS = 500;
  /// ...and about this many bytes of request body (each event counted as its properties'
  /// compact JSON text plus EVENT_OVERHEAD_BYTES for its other members and layout). A single
  /// event above the bound still travels, alone.
  static constexpr std::size_t MAX_BATCH_BYTES = 500 * 1024;
  static constexpr std::size_t EVENT_OVERHEAD_BYTES = 192;
  /// The longest the tracking caller's thread waits for another process's lock on the store.
  static constexpr std::chrono::milliseconds CALLER_MAX_WAIT{100};

  explicit PersistentEventStorage(std::shared_ptr<LocalStorageType> storage);
  /// Changes still unwritten get one more attempt on the background queue.
  virtual ~PersistentEventStorage();

  PersistentEventStorage(const PersistentEventStorage&) = delete;
  PersistentEventStorage& operator=(const PersistentEventStorage&) = delete;

  /// The events in the store, oldest first; empty when nothing readable is stored. Changes the
  /// store has not taken yet are not included.
  virtual std::vector<Event> storedEvents() const;
  /// Replaces the stored events.
  virtual void setStoredEvents(std::vector<Event> events);

  /// Appends `events` to the queue (the caller waits until the write has returned), then calls
  /// `callback` on the calling thread with the oldest queued events whose type is that of
  /// `events[0]` (within the batch bounds), oldest first, and a completion. On success the
  /// completion removes exactly those events from the store (whatever thread calls it, and even
  /// after this object is gone); on failure it leaves them queued. An empty `events` does nothing.
  virtual void tracking(const std::vector<Event>& events, const Callback& callback);

  /// The same for what is already queued: calls `callback` with the oldest batch of `type`, if
  /// any event of that type is queued.
  void sendBacklog(TrackedEventType type, const Callback& callback);

  /// Writes the changes that earlier writes could not make, waiting at most `maxWait` for the
  /// store; true when none is left unwritten.
  bool flush(std::chrono::milliseconds maxWait = LocalStorageType::DEFAULT_MAX_WAIT);

  /// Drops the whole queue: the stored collection (the entry is removed, not emptied) and the
  /// changes not written yet, so that no retry writes them back. Waits for a write in progress.
  /// True when the store holds no queue afterwards. A batch still being sent may confirm later;
  /// its removal then writes an empty collection, so callers let sends finish first.
  bool clear();

  /// Installs the handler told when a confirmed batch left more events of its type queued and
  /// led the drain of that backlog (one batch per type leads; the others ask for nothing, so
  /// the backlog is not sent twice); it runs on the thread that confirmed the batch.
  void setBacklogHandler(BacklogHandler handler);

  const std::shared_ptr<LocalStorageType>& storage() const noexcept { return storage_; }

 private:
  class Shared;

  std::shared_ptr<Shared> shared_;  // the store and unwritten changes; completions keep them alive
  std::shared_ptr<LocalStorageType> storage_;
};

}  // namespace pelto
