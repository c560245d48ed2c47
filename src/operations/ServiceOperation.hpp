// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "operations/BaseOperation.hpp"
#include "pelto/PeltoAPIDelegate.hpp"

namespace pelto {

/// The shape of every operation the facade queues. A concrete operation only describes itself:
///  - `Derived::RETRY`, its resend budget after `unreachable`;
///  - its request, built afresh for every send (so a resend carries the newest credential);
///  - its preconditions (`validateOperation`, from the base);
///  - `keep`, the effect of a success on the device. It runs whether or not the operation still
///    exists, because what the service made true must be recorded either way; it is handed the
///    operation, or null once it is gone, and an error it returns turns the success into that
///    failure (the host must not believe a state the device does not keep);
///  - `report(result)`, which tells the delegate (or a caller) and runs only while the operation
///    exists;
///  - optionally `beforeSending()`, run once when the operation starts, before anything else;
///  - optionally `settledWithoutSending()`, which may end the operation before anything is sent.
template <class Derived, class Answer>
class ServiceOperation : public BaseOperation<Answer> {
 public:
  using Handler = std::function<void(PeltoResult<Answer>)>;
  using Request = std::function<HTTPResource<Answer>()>;
  using Keep = std::function<std::optional<PeltoError>(Derived* operationOrNull, const Answer&)>;

  /// The only way to create one: callbacks hold operations weakly, so they must be owned by a
  /// `shared_ptr` from the start.
  template <class... Args>
  static std::shared_ptr<Derived> make(Args&&... args) {
    return std::make_shared<Derived>(Key{}, std::forward<Args>(args)...);
  }

  void start() override {
    if (!this->beginExecuting()) return;
    derived().beforeSending();
    if (derived().settledWithoutSending()) return;
    this->template execute<Answer>(Derived::RETRY, request_, completionHandler());
  }

  const std::shared_ptr<PeltoAPIDelegate>& delegate() const noexcept { return delegate_; }

  /// Created on first use; holds the operation weakly.
  Handler completionHandler() {
    std::call_once(handlerOnce_, [this] {
      handler_ = [weak = this->weakOf(&derived()), keep = keep_](PeltoResult<Answer> result) {
        const auto operation = weak.lock();
        if (keep && result.isSuccess()) {
          if (auto error = keep(operation.get(), *result.valueIf())) {
            result = PeltoResult<Answer>::failure(std::move(*error));
          }
        }
        if (operation) operation->report(result);
      };
    });
    return handler_;
  }

 protected:
  /// Keeps the concrete constructors, public for `make_shared`, out of reach of anyone else.
  class Key {
    explicit Key() = default;
    friend class ServiceOperation;
  };

  ServiceOperation(std::shared_ptr<const OperationContext> context,
                   std::shared_ptr<PeltoAPIDelegate> delegate, Request request, Keep keep = nullptr)
      : BaseOperation<Answer>(std::move(context)),
        delegate_(std::move(delegate)),
        request_(std::move(request)),
        keep_(std::move(keep)) {}

  /// Nothing to fix or prepare at the start unless the concrete operation says so.
  void beforeSending() {}

  /// Nothing settles an operation before its request unless the concrete one says so; one that
  /// does ends the operation itself (through `deliver`) and answers true.
  bool settledWithoutSending() { return false; }

 private:
  Derived& derived() noexcept { return static_cast<Derived&>(*this); }

  const std::shared_ptr<PeltoAPIDelegate> delegate_;
  const Request request_;
  const Keep keep_;
  std::once_flag handlerOnce_;
  Handler handler_;
};

}  // namespace pelto
