// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "operations/ServiceOperation.hpp"
#include "pelto/MessageCollection.hpp"

namespace pelto {

/// Fetches the device's inbox and hands it to the delegate.
///
/// Needs a current credential. The delegate hears `didGetInboxMessages(collection, none)` on
/// success and `didGetInboxMessages(null, error)` on failure. Nothing is stored, and nothing
/// happens once the operation is gone. No resend after `unreachable`.
class InboxMessagesOperation final
    : public ServiceOperation<InboxMessagesOperation, std::shared_ptr<MessageCollection>> {
 public:
  static constexpr std::int64_t RETRY = 0;

  InboxMessagesOperation(Key, std::shared_ptr<const OperationContext> context,
                         std::shared_ptr<PeltoAPIDelegate> delegate);

 private:
  friend class ServiceOperation;
  void report(const PeltoResult<std::shared_ptr<MessageCollection>>& result);
};

}  // namespace pelto
