// SPDX-License-Identifier: MIT
#include "store/StoredEventQueue.hpp"

#include <span>
#include <utility>

#include "store/EventCollection.hpp"
#include "platform/KeyedArchiver.hpp"

namespace pelto {

using platform::Data;
using platform::KeyedArchiver;
using platform::Value;

struct StoredEventQueue::Piece {
  std::shared_ptr<const Event> event;
  std::span<const std::uint8_t> bytes;  // in the stored bytes, or in an entry written anew
};

namespace {

using Bytes = std::span<const std::uint8_t>;

// Keeps the bytes of entries written anew while a reading is assembled from them.
class RewrittenEntries {
 public:
  std::optional<Bytes> add(const Event& event) {
    auto bytes = KeyedArchiver::archiveElement(Value(event.attributes()));
    if (!bytes) return std::nullopt;
    // A moved vector keeps its buffer, so earlier spans stay valid as this list grows.
    return Bytes(buffers_.emplace_back(std::move(*bytes)));
  }

 private:
  std::vector<Data> buffers_;
};

}  // namespace

std::shared_ptr<const StoredEventQueue> StoredEventQueue::read(std::optional<Data> stored) {
  if (!stored) return assemble(nullptr, {});
  auto bytes = std::make_shared<const Data>(std::move(*stored));
  std::vector<Piece> pieces;
  RewrittenEntries rewritten;

  // An entry already in its event's own form is kept byte for byte; any other that decodes to
  // an event is written anew, and one that does not is left out.
  auto addEntry = [&](Value::Dictionary attributes, Bytes original) {
    const bool canonical = !original.empty() && Event::isCanonicalAttributes(attributes);
    auto event = Event::fromAttributes(std::move(attributes));
    if (!event) return true;
    auto entryBytes = canonical ? std::optional<Bytes>(original) : rewritten.add(*event);
    if (!entryBytes) return false;
    pieces.push_back({std::make_shared<const Event>(std::move(*event)), *entryBytes});
    return true;
  };

  if (auto elements = KeyedArchiver::unarchiveList(*bytes, EventCollection::LIST_KEY)) {
    // Like the collection's own reader: one element that is no map makes no queue at all.
    for (const auto& element : *elements) {
      if (!element.value.isDictionary()) return assemble(bytes, {});
    }
    for (auto& element : *elements) {
      const Bytes original(bytes->data() + element.offset, element.size);
      if (!addEntry(std::move(*element.value.dictionaryIf()), original)) return nullptr;
    }
    return assemble(bytes, pieces);
  }
  // Any other stored map (keys beside the list, say) goes through the collection's reader.
  auto value = KeyedArchiver::unarchive(*bytes);
  auto* map = value ? value->dictionaryIf() : nullptr;
  auto list = map ? EventCollection::entries(std::move(*map)) : std::nullopt;
  if (list) {
    for (auto& element : *list) {
      if (!addEntry(std::move(*element.dictionaryIf()), {})) return nullptr;
    }
  }
  return assemble(bytes, pieces);
}

std::shared_ptr<StoredEventQueue> StoredEventQueue::assemble(std::shared_ptr<const Data> stored,
                                                             const std::vector<Piece>& pieces) {
  auto queue = std::shared_ptr<StoredEventQueue>(new StoredEventQueue());
  const std::size_t first = KeyedArchiver::listElementsOffset(EventCollection::LIST_KEY);
  queue->entries_.reserve(pieces.size());
  std::size_t offset = first;
  // The stored bytes are canonical when every piece lies in them, one after another, to their end.
  bool canonical = stored != nullptr;
  for (const auto& piece : pieces) {
    canonical = canonical && piece.bytes.data() == stored->data() + offset;
    queue->entries_.push_back({piece.event, offset, piece.bytes.size()});
    offset += piece.bytes.size();
  }
  canonical = canonical && offset == stored->size() && (!pieces.empty() || stored->size() == first);
  queue->stored_ = stored;
  if (canonical) {
    queue->canonical_ = std::move(stored);
    return queue;
  }
  std::vector<Bytes> spans;
  spans.reserve(pieces.size());
  for (const auto& piece : pieces) spans.push_back(piece.bytes);
  auto bytes = KeyedArchiver::archiveList(EventCollection::LIST_KEY, spans);
  if (!bytes) return nullptr;
  queue->canonical_ = std::make_shared<const Data>(std::move(*bytes));
  return queue;
}

bool StoredEventQueue::isReadingOf(const std::optional<Data>& stored) const noexcept {
  if (!stored || !stored_) return !stored && !stored_;
  return *stored == *stored_;
}

std::shared_ptr<const StoredEventQueue> StoredEventQueue::edited(
    const std::function<bool(const Event&)>& removed, const std::vector<Event>& added) const {
  std::vector<Piece> pieces;
  pieces.reserve(entries_.size() + added.size());
  for (const auto& entry : entries_) {
    if (removed && removed(*entry.event)) continue;
    pieces.push_back({entry.event, Bytes(canonical_->data() + entry.offset, entry.size)});
  }
  RewrittenEntries appended;
  for (const auto& event : added) {
    auto bytes = appended.add(event);
    if (!bytes) return nullptr;
    pieces.push_back({std::make_shared<const Event>(event), *bytes});
  }
  auto next = assemble(nullptr, pieces);
  if (next) next->stored_ = next->canonical_;  // what the edit gives is what a write stores
  return next;
}

}  // namespace pelto
