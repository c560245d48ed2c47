// SPDX-License-Identifier: MIT
#include "platform/URLProtocol.hpp"

#include <algorithm>
#include <mutex>

namespace pelto::platform {
namespace {

// Process-wide list of protocol classes; every read and write of `classes` goes through `mutex`,
// so registration from one thread and listing from another never overlap.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<const URLProtocolClass>> classes;  // most recent first
};

// The function-local static is initialised once, thread-safely, on first use, so the registry
// exists before the first register or list call from any thread.
Registry& registry() {
  static auto* instance = new Registry;  // leaked on purpose: read by loads during static teardown
  return *instance;
}

}  // namespace

URLProtocol::URLProtocol(URLRequest request, std::shared_ptr<const URLResponse> cachedResponse,
                         std::shared_ptr<URLProtocolClient> client)
    : request_(std::move(request)), cachedResponse_(std::move(cachedResponse)), client_(std::move(client)) {}

// Erasing before inserting keeps each class in the list once, with identity by pointer. For
// example, registering A, then B, then A again gives [B, A] and then [A, B].
bool URLProtocol::registerClass(std::shared_ptr<const URLProtocolClass> protocolClass) {
  if (!protocolClass) return false;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.classes, protocolClass);
  r.classes.insert(r.classes.begin(), std::move(protocolClass));
  return true;
}

// Unregistering a class that is absent, or null, leaves the list unchanged.
void URLProtocol::unregisterClass(const std::shared_ptr<const URLProtocolClass>& protocolClass) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.classes, protocolClass);
}

// Returns a copy taken under the lock, so callers can walk it without holding the mutex while
// other threads register or unregister.
std::vector<std::shared_ptr<const URLProtocolClass>> URLProtocol::registeredClasses() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.classes;
}

std::optional<URLRequestProperty> URLProtocol::property(std::string_view key, const URLRequest& request) {
  return request.property(key);
}

void URLProtocol::setProperty(URLRequestProperty value, std::string_view key, URLRequest& request) {
  request.setProperty(std::move(value), key);
}

void URLProtocol::removeProperty(std::string_view key, URLRequest& request) { request.removeProperty(key); }

}  // namespace pelto::platform
