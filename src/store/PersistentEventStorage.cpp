// SPDX-License-Identifier: MIT
#include "store/PersistentEventStorage.hpp"

#include "store/StoredEventQueue.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "store/LocalStorageKeys.hpp"
#include "platform/GlobalQueue.hpp"
#include "platform/SystemLog.hpp"

namespace pelto {

namespace {

// Retries of a write the store did not take: after 1, 2, 4 ... 60 s, at most this many times in a
// row; after that the next write of the queue carries the change.
constexpr int kMaxWriteRetries = 10;
constexpr std::chrono::seconds kMaxRetryDelay{60};

// A set of events by event equality (uuid, type, timestamp); the uuid narrows the search to a
// hash lookup, the other two decide. Refers to the events it was built from.
class EventSet {
 public:
  explicit EventSet(const std::vector<Event>& events) {
    byUUID_.reserve(events.size());
    for (const auto& event : events) byUUID_.emplace(event.uuid(), &event);
  }

  bool contains(const Event& event) const {
    return any(event.uuid(), [&](const Event& e) { return e == event; });
  }

 private:
  template <class Match>
  bool any(std::string_view uuid, Match&& match) const {
    const auto [first, last] = byUUID_.equal_range(uuid);
    return std::any_of(first, last, [&](const auto& candidate) { return match(*candidate.second); });
  }

  std::unordered_multimap<std::string_view, const Event*> byUUID_;
};

// A lock with a bounded wait. Not std::timed_mutex: its timed wait (pthread_mutex_clocklock) is
// not seen by ThreadSanitizer, which then reports every unlock as one of an unlocked mutex.
class TimedLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  template <class Duration>
  bool try_lock_for(Duration wait) {
    std::unique_lock guard(mutex_);
    if (!free_.wait_for(guard, wait, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

std::size_t estimatedBytes(const Event& event) {
  const auto& properties = event.properties();
  return PersistentEventStorage::EVENT_OVERHEAD_BYTES +
         (properties.empty() ? 2 : properties.dump().size());
}

}  // namespace

// What the completions of sent batches and the write retries share; outlives the facade's
// object while any of them still waits.
class PersistentEventStorage::Shared : public std::enable_shared_from_this<Shared> {
 public:
  struct Batch {
    std::vector<Event> events;
    bool more = false;  // further events of the type were left out by the bounds
  };

  explicit Shared(std::shared_ptr<LocalStorageType> storage) : storage_(std::move(storage)) {}

  std::vector<Event> stored() const {
    std::vector<Event> events;
    if (auto queue = storedQueue()) {
      events.reserve(queue->entries().size());
      for (const auto& entry : queue->entries()) events.push_back(*entry.event);
    }
    return events;
  }

  void replace(const std::vector<Event>& events) {
    auto queue = StoredEventQueue::read(std::nullopt)->edited({}, events);
    if (!queue) return;
    std::lock_guard lock(writing_);
    const bool written = storage_->updateArchivedValue(
        LocalStorageKeys::events.key,
        [&](std::optional<platform::Data>& bytes) {
          bytes = queue->bytes();
          return true;
        },
        LocalStorageType::DEFAULT_MAX_WAIT);
    if (written) remember(queue);
  }

  // Appends `added` and removes `confirmed`, together with every change an earlier write could
  // not make, in one atomic update of the store. Changes wait among the unwritten ones (where
  // batches see them) until a write has landed them.
  void write(std::vector<Event> added, std::vector<Event> confirmed,
             std::chrono::milliseconds maxWait) {
    {
      std::lock_guard pending(pendingMutex_);
      unsavedAdds_.insert(unsavedAdds_.end(), std::make_move_iterator(added.begin()),
                          std::make_move_iterator(added.end()));
      unsavedRemovals_.insert(unsavedRemovals_.end(), std::make_move_iterator(confirmed.begin()),
                              std::make_move_iterator(confirmed.end()));
    }
    std::unique_lock lock(writing_, std::defer_lock);
    if (!lock.try_lock_for(maxWait)) {
      scheduleRetry();  // the writer holding the lock may have taken its changes before ours
      return;
    }
    // With the lock held nobody else writes; others only append to the unwritten changes, so the
    // ones taken here stay their first entries.
    std::vector<Event> adds;
    std::vector<Event> removals;
    {
      std::lock_guard pending(pendingMutex_);
      cancelConfirmedAdds();
      adds = unsavedAdds_;
      removals = unsavedRemovals_;
    }
    if (adds.empty() && removals.empty()) return;
    // Edited at the level of the entries' bytes: the stored ones are neither decoded (when this
    // object knows the bytes) nor re-encoded.
    const EventSet sent(removals);
    std::function<bool(const Event&)> isSent;
    if (!removals.empty()) isSent = [&](const Event& event) { return sent.contains(event); };
    std::shared_ptr<const StoredEventQueue> next;
    const bool updated = storage_->updateArchivedValue(
        LocalStorageKeys::events.key,
        [&](std::optional<platform::Data>& bytes) {
          auto current = reading(std::move(bytes));
          next = current ? current->edited(isSent, adds) : nullptr;
          if (!next) return false;  // an event that cannot be archived: nothing is written
          bytes = next->bytes();
          return true;
        },
        maxWait);
    const bool written = updated && next != nullptr;
    if (written) remember(next);
    if (!written) {
      platform::SystemLog::log(
          "PeltoPush: the event queue could not be written now; the change is kept and written "
          "later");
      scheduleRetry();
      return;
    }
    std::lock_guard pending(pendingMutex_);
    unsavedAdds_.erase(unsavedAdds_.begin(), unsavedAdds_.begin() + static_cast<std::ptrdiff_t>(adds.size()));
    unsavedRemovals_.erase(unsavedRemovals_.begin(),
                           unsavedRemovals_.begin() + static_cast<std::ptrdiff_t>(removals.size()));
    retries_ = 0;
  }

  // The oldest events of `type` within the batch bounds: the store's, then those not written yet,
  // without the confirmed ones; `more` when the bounds left some out.
  Batch oldest(TrackedEventType type) {
    // Removals are read before and after the store: one that lands in between has left the
    // unwritten ones and the store alike, and must still keep its events out. Adds are read after
    // the store: one that lands in between is missed now and goes with the next batch, where
    // reading them before could offer an event whose confirmation landed in between.
    std::vector<Event> removals = unwrittenRemovals();
    const auto queue = storedQueue();
    std::vector<Event> adds;
    {
      std::lock_guard pending(pendingMutex_);
      std::copy_if(unsavedAdds_.begin(), unsavedAdds_.end(), std::back_inserter(adds),
                   [&](const Event& e) { return e.eventType() == type; });
      removals.insert(removals.end(), unsavedRemovals_.begin(), unsavedRemovals_.end());
    }
    const EventSet removed(removals);

    Batch batch;
    std::size_t bytes = 0;
    auto take = [&](Event event) {
      if (removed.contains(event)) return true;
      const auto size = estimatedBytes(event);
      if (!batch.events.empty() &&
          (batch.events.size() >= MAX_BATCH_EVENTS || bytes + size > MAX_BATCH_BYTES)) {
        batch.more = true;
        return false;
      }
      bytes += size;
      batch.events.push_back(std::move(event));
      return true;
    };
    bool full = false;
    for (std::size_t i = 0, n = queue ? queue->entries().size() : 0; i < n && !full; ++i) {
      const auto& event = *queue->entries()[i].event;
      if (event.eventType() == type) full = !take(event);
    }
    if (full) return batch;
    // An unwritten add that a write has meanwhile moved into the store is taken once. Copied
    // uuids: `take` grows the batch, which would leave references into it dangling.
    std::unordered_set<std::string> fromStore;
    for (const auto& event : batch.events) fromStore.insert(event.uuid());
    for (auto& event : adds) {
      if (fromStore.contains(event.uuid())) continue;
      if (!take(std::move(event))) break;
    }
    return batch;
  }

  // A backlog drains through one chain of batches per type: only the batch that leads it asks for
  // the next one when it is confirmed, so batches picked meanwhile by other tracking calls never
  // start a second chain that would send every later batch twice. Every batch cut short by the
  // bounds gets a ticket; it leads when no other batch does, else it is the successor, and the
  // newest successor takes the lead when the leader goes unconfirmed (failed, or dropped because
  // a newer batch took its place on the facade's queue). Returns the ticket.
  std::uint64_t joinChain(TrackedEventType type) {
    std::lock_guard pending(pendingMutex_);
    auto& chain = chains_[type.rawValue()];
    const std::uint64_t ticket = ++lastTicket_;
    (chain.leader == 0 ? chain.leader : chain.successor) = ticket;
    return ticket;
  }

  // The batch holding `ticket` is settled: confirmed, or gone without a confirmation. True when
  // it led the chain and was confirmed: it then asks for the next batch.
  bool leaveChain(TrackedEventType type, std::uint64_t ticket, bool confirmed) {
    std::lock_guard pending(pendingMutex_);
    auto& chain = chains_[type.rawValue()];
    if (chain.successor == ticket) chain.successor = 0;
    if (chain.leader != ticket) return false;
    chain.leader = confirmed ? 0 : std::exchange(chain.successor, 0);
    return confirmed;
  }

  void confirm(const std::vector<Event>& sent, TrackedEventType type, std::uint64_t ticket) {
    write({}, sent, LocalStorageType::DEFAULT_MAX_WAIT);
    if (ticket == 0 || !leaveChain(type, ticket, true)) return;
    BacklogHandler handler;
    {
      std::lock_guard pending(pendingMutex_);
      handler = backlogHandler_;
    }
    if (handler) handler(type);
  }

  bool clear() {
    std::lock_guard lock(writing_);  // no write is between taking changes and landing them
    {
      std::lock_guard pending(pendingMutex_);
      unsavedAdds_.clear();
      unsavedRemovals_.clear();
      retries_ = 0;
    }
    return storage_->removeValue(LocalStorageKeys::events.key);
  }

  void setBacklogHandler(BacklogHandler handler) {
    std::lock_guard pending(pendingMutex_);
    backlogHandler_ = std::move(handler);
  }

  // One more attempt for what is still unwritten when the queue object goes, even after the
  // retries in a row ran out; the timer keeps this state alive until then.
  void lastRetry() {
    {
      std::lock_guard pending(pendingMutex_);
      if (unsavedAdds_.empty() && unsavedRemovals_.empty()) return;
      retries_ = std::min(retries_, kMaxWriteRetries - 1);
    }
    scheduleRetry();
  }

  bool flush(std::chrono::milliseconds maxWait) {
    write({}, {}, maxWait);
    std::lock_guard pending(pendingMutex_);
    return unsavedAdds_.empty() && unsavedRemovals_.empty();
  }

 private:
  // The queue as the store holds it now; nothing when it holds an entry that cannot be archived.
  std::shared_ptr<const StoredEventQueue> storedQueue() const {
    return reading(storage_->archivedValue(LocalStorageKeys::events.key));
  }

  // The reading of `bytes`: the one kept when they are the bytes it was made of (this object
  // wrote or read them last), else a new one, kept from then on.
  std::shared_ptr<const StoredEventQueue> reading(std::optional<platform::Data> bytes) const {
    auto known = lastReading();
    if (known && known->isReadingOf(bytes)) return known;
    auto queue = StoredEventQueue::read(std::move(bytes));
    if (queue) remember(queue);
    return queue;
  }

  std::shared_ptr<const StoredEventQueue> lastReading() const {
    std::lock_guard known(knownMutex_);
    return known_;
  }

  void remember(std::shared_ptr<const StoredEventQueue> queue) const {
    std::lock_guard known(knownMutex_);
    known_ = std::move(queue);
  }

  std::vector<Event> unwrittenRemovals() const {
    std::lock_guard pending(pendingMutex_);
    return unsavedRemovals_;
  }

  // An event confirmed before it ever reached the store needs neither its add nor its removal:
  // dropping both keeps the unwritten changes bounded however long the store refuses writes.
  // Called with the write lock held (no write is taking entries then) and pendingMutex_.
  void cancelConfirmedAdds() {
    if (unsavedAdds_.empty() || unsavedRemovals_.empty()) return;
    const EventSet confirmed(unsavedRemovals_);
    std::vector<Event> cancelled;
    std::erase_if(unsavedAdds_, [&](const Event& event) {
      if (!confirmed.contains(event)) return false;
      cancelled.push_back(event);
      return true;
    });
    if (cancelled.empty()) return;
    const EventSet gone(cancelled);
    std::erase_if(unsavedRemovals_, [&](const Event& event) { return gone.contains(event); });
  }

  void scheduleRetry() {
    std::chrono::seconds delay{};
    {
      std::lock_guard pending(pendingMutex_);
      if (retryScheduled_ || retries_ >= kMaxWriteRetries) return;
      if (unsavedAdds_.empty() && unsavedRemovals_.empty()) return;
      delay = std::min<std::chrono::seconds>(std::chrono::seconds(1LL << retries_), kMaxRetryDelay);
      ++retries_;
      retryScheduled_ = true;
    }
    platform::GlobalQueue::background().asyncAfter(delay, [self = shared_from_this()] {
      {
        std::lock_guard pending(self->pendingMutex_);
        self->retryScheduled_ = false;
      }
      self->write({}, {}, LocalStorageType::DEFAULT_MAX_WAIT);
    });
  }

  const std::shared_ptr<LocalStorageType> storage_;
  TimedLock writing_;  // one write of this queue at a time within this object

  // The last reading of the store's bytes, so that bytes this object wrote or read itself are
  // not decoded again. The store stays the truth: a reading is reused only for the very same bytes.
  mutable std::mutex knownMutex_;
  mutable std::shared_ptr<const StoredEventQueue> known_;

  mutable std::mutex pendingMutex_;  // guards what follows
  std::vector<Event> unsavedAdds_;      // tracked, not in the store yet; oldest first
  std::vector<Event> unsavedRemovals_;  // confirmed, still in the store
  bool retryScheduled_ = false;
  int retries_ = 0;
  BacklogHandler backlogHandler_;
  struct Chain {
    std::uint64_t leader = 0;     // the ticket of the batch draining the backlog; 0: none
    std::uint64_t successor = 0;  // the newest other batch cut short, unsettled; 0: none
  };
  std::map<int, Chain> chains_;  // by event type
  std::uint64_t lastTicket_ = 0;
};

PersistentEventStorage::PersistentEventStorage(std::shared_ptr<LocalStorageType> storage)
    : shared_(std::make_shared<Shared>(storage)), storage_(std::move(storage)) {}

PersistentEventStorage::~PersistentEventStorage() { shared_->lastRetry(); }

std::vector<Event> PersistentEventStorage::storedEvents() const { return shared_->stored(); }

void PersistentEventStorage::setStoredEvents(std::vector<Event> events) { shared_->replace(events); }

void PersistentEventStorage::tracking(const std::vector<Event>& events, const Callback& callback) {
  if (events.empty()) return;
  shared_->write(events, {}, CALLER_MAX_WAIT);
  sendBacklog(events.front().eventType(), callback);
}

namespace {

// Leaves the backlog chain when the last copy of its batch's completion is gone, confirmed or
// not (a failure, or an operation dropped unrun), so that the chain never waits for a batch
// that will not be confirmed.
struct ChainTicket {
  ChainTicket() = default;
  ChainTicket(const ChainTicket&) = delete;
  ChainTicket& operator=(const ChainTicket&) = delete;
  ~ChainTicket() {
    if (leave) leave();
  }

  std::function<void()> leave;
};

}  // namespace

void PersistentEventStorage::sendBacklog(TrackedEventType type, const Callback& callback) {
  if (!callback) return;
  auto batch = shared_->oldest(type);
  if (batch.events.empty()) return;
  const std::uint64_t ticket = batch.more ? shared_->joinChain(type) : 0;
  std::shared_ptr<ChainTicket> holder;
  if (ticket != 0) {
    holder = std::make_shared<ChainTicket>();  // built in place: a copy's destructor would leave
    holder->leave = [weak = std::weak_ptr<Shared>(shared_), type, ticket] {
      if (auto shared = weak.lock()) shared->leaveChain(type, ticket, false);
    };
  }
  auto sent = std::make_shared<const std::vector<Event>>(batch.events);
  callback(std::move(batch.events),
           [shared = shared_, sent, type, ticket, holder](const PeltoResult<NoResult>& result) {
             if (result.isSuccess()) {
               shared->confirm(*sent, type, ticket);
             } else if (ticket != 0) {
               shared->leaveChain(type, ticket, false);  // the successor, or the next batch, leads
             }
           });
}

bool PersistentEventStorage::flush(std::chrono::milliseconds maxWait) {
  return shared_->flush(maxWait);
}

bool PersistentEventStorage::clear() { return shared_->clear(); }

void PersistentEventStorage::setBacklogHandler(BacklogHandler handler) {
  shared_->setBacklogHandler(std::move(handler));
}

}  // namespace pelto
