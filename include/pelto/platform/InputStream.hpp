// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "pelto/platform/Data.hpp"

namespace pelto::platform {

/// A readable byte stream, used as a request body that is not held in memory as one buffer.
/// A stream is read once, front to back; `open` and `close` bracket the reads.
class PELTOPUSH_EXPORT InputStream {
 public:
  virtual ~InputStream() = default;
  virtual void open() {}
  virtual void close() {}
  /// Copies up to `capacity` bytes into `buffer`; returns the count, 0 at the end, -1 on error.
  virtual std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) = 0;
  virtual bool hasBytesAvailable() const = 0;
};

/// A stream over an in-memory buffer. Safe to read from one thread at a time.
class PELTOPUSH_EXPORT DataInputStream final : public InputStream {
 public:
  explicit DataInputStream(Data data) : data_(std::move(data)) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override;
  bool hasBytesAvailable() const override;

 private:
  mutable std::mutex mutex_;
  Data data_;
  std::size_t offset_ = 0;
};

}  // namespace pelto::platform
