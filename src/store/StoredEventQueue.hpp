// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/Event.hpp"
#include "pelto/platform/Data.hpp"

namespace pelto {

/// One reading of the stored event queue ("PELTO_EVENTS"): the bytes the store held and, for
/// each entry that is an event, the event and where its bytes lie in the queue's canonical form
/// (every entry exactly as the event itself writes it). An edit appends and drops entries by
/// copying bytes, without decoding or re-encoding the other entries; a reader that finds the very
/// bytes of a reading it kept reuses it instead of decoding the queue again. Immutable: shared
/// between threads as it is.
class StoredEventQueue {
 public:
  struct Entry {
    std::shared_ptr<const Event> event;  // shared: events never change, edits only move them
    std::size_t offset = 0;              // where the entry's bytes lie in `bytes()`
    std::size_t size = 0;
  };

  /// What `stored` holds. Nothing stored, or bytes that are no queue, read as an empty queue;
  /// entries that are no event are left out; those in another form than an event's own are
  /// rewritten in it. Nothing when an entry cannot be archived again (it nests too deep).
  static std::shared_ptr<const StoredEventQueue> read(std::optional<platform::Data> stored);

  /// Whether `stored` are the very bytes this reading was made of.
  bool isReadingOf(const std::optional<platform::Data>& stored) const noexcept;

  /// The queue without the entries `removed` accepts, then with `added` at its end; nothing when
  /// an added event cannot be archived. The result is a reading of the bytes it would store.
  std::shared_ptr<const StoredEventQueue> edited(const std::function<bool(const Event&)>& removed,
                                                 const std::vector<Event>& added) const;

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  /// The canonical form: the archive of {"object": [entries]}, what a write of the queue stores.
  const platform::Data& bytes() const noexcept { return *canonical_; }

 private:
  struct Piece;  // an entry's event and bytes, while a reading is built
  static std::shared_ptr<StoredEventQueue> assemble(std::shared_ptr<const platform::Data> stored,
                                                    const std::vector<Piece>& pieces);

  std::shared_ptr<const platform::Data> stored_;     // null: nothing was stored
  std::shared_ptr<const platform::Data> canonical_;  // the same buffer when the stored bytes are canonical
  std::vector<Entry> entries_;
};

}  // namespace pelto
