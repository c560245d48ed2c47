// SPDX-License-Identifier: MIT
// The C interface's inbox handles: a reference-counted view of a `MessageCollection`.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pelto/MessageCollection.hpp"
#include "pelto/pelto.h"

/// One message and its extra data as text, made once so that every accessor is a plain read.
struct pelto_message {
  const pelto::Message* message;
  std::string extraData;
};

/// Shares the collection with the C++ side; the entries point into it, so they live as long as
/// it does. Immutable once built, so accessors need no lock.
struct pelto_messages {
  std::shared_ptr<const pelto::MessageCollection> collection;
  std::vector<pelto_message> entries;
  std::atomic<std::size_t> references{1};
};

namespace pelto::capi {

/// A handle holding one reference to `collection`. Throws `std::bad_alloc` when out of memory.
pelto_messages* makeMessages(std::shared_ptr<const MessageCollection> collection);

}  // namespace pelto::capi
