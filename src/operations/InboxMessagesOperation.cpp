// SPDX-License-Identifier: MIT
#include "operations/InboxMessagesOperation.hpp"

namespace pelto {

// The device identifier is read from the credential manager at each send, not once at
// construction.
InboxMessagesOperation::InboxMessagesOperation(Key, std::shared_ptr<const OperationContext> context,
                                               std::shared_ptr<PeltoAPIDelegate> delegate)
    : ServiceOperation(context, std::move(delegate),
                       [manager = context->credentials, appId = context->appId] {
                         return APIDefinition::getMessages(appId, currentDeviceId(*manager));
                       }) {}

void InboxMessagesOperation::report(const PeltoResult<std::shared_ptr<MessageCollection>>& result) {
  // Without a delegate the result is dropped.
  if (!delegate()) return;
  // valueIf is non-null only on success; otherwise the collection is null and the error's code
  // goes out.
  if (const auto* messages = result.valueIf()) {
    delegate()->didGetInboxMessages(*messages, std::nullopt);
  } else {
    delegate()->didGetInboxMessages(nullptr, result.error().errorCode());
  }
}

}  // namespace pelto
