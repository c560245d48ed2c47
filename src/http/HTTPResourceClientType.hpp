// SPDX-License-Identifier: MIT
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "http/HTTPBehavior.hpp"
#include "http/HTTPResource.hpp"
#include "http/ResourceResult.hpp"

namespace pelto {

template <class T>
using ResourceCompletion = std::function<void(ResourceResult<T>)>;

/// A resource whose parsed value is carried type-erased, so that one virtual entry point serves
/// every result type.
using AnyResource = HTTPResource<std::any>;
using AnyResourceResult = ResourceResult<std::any>;

/// Wraps a typed resource's parser so it yields its value inside a `std::any`.
template <class T>
AnyResource eraseResource(HTTPResource<T> resource) {
  AnyResource erased{std::move(resource.path), resource.method, std::move(resource.requestBody),
                     std::move(resource.headers), nullptr};
  if (resource.parse) {
    erased.parse = [parse = std::move(resource.parse)](const platform::Data& body) -> std::optional<std::any> {
      auto value = parse(body);
      if (!value) return std::nullopt;
      return std::any(std::move(*value));
    };
  }
  return erased;
}

/// Turns an erased outcome back into the caller's type. A value of another type (possible only
/// from a faulty test double) is reported as `other` rather than thrown.
template <class T>
ResourceResult<T> restoreResult(AnyResourceResult result) {
  if (result.isFailure()) return ResourceResult<T>::failure(result.error());
  std::any value = std::move(result).value();
  if (auto* typed = std::any_cast<T>(&value)) return ResourceResult<T>::success(std::move(*typed));
  return ResourceResult<T>::failure(ResourceError::other());
}

using AnyResourceCompletion = std::function<void(AnyResourceResult)>;

/// The one bridge from a typed request to an erased entry point: hands `send` the erased resource
/// and a completion that restores the caller's type.
template <class T, class Send>
void sendErased(HTTPResource<T> resource, ResourceCompletion<T> completion, Send&& send) {
  static_assert(!std::is_same_v<T, std::any>, "an erased resource goes to send() directly");
  AnyResourceCompletion erased;
  if (completion) {
    erased = [completion = std::move(completion)](AnyResourceResult result) {
      completion(restoreResult<T>(std::move(result)));
    };
  }
  std::forward<Send>(send)(eraseResource(std::move(resource)), std::move(erased));
}

/// Sends resources and reports one classified result per call.
class HTTPResourceClientType {
 public:
  using AnyCompletion = AnyResourceCompletion;

  virtual ~HTTPResourceClientType() = default;

  /// Returns at once; `completion`, when given, runs exactly once on the transport's thread.
  /// `behavior` is applied before this call returns and is not kept.
  template <class T>
  void request(HTTPResource<T> resource, const HTTPBehavior* behavior, ResourceCompletion<T> completion) {
    sendErased<T>(std::move(resource), std::move(completion),
                  [&](AnyResource erased, AnyCompletion done) {
                    send(std::move(erased), behavior, std::move(done));
                  });
  }

  template <class T>
  void request(HTTPResource<T> resource, ResourceCompletion<T> completion) {
    request(std::move(resource), nullptr, std::move(completion));
  }

  /// The type-erased entry point that `request` forwards to; the one member an implementation (or
  /// a test double) provides. Callers that already hold an erased resource call it directly.
  virtual void send(AnyResource resource, const HTTPBehavior* behavior, AnyCompletion completion) = 0;
};

}  // namespace pelto
