#include "operations/InboxMessagesOperation.hpp"

namespace pelto {

std::shared_ptr<InboxMessagesOperation> InboxMessagesOperation::make(
    std::shared_ptr<CredentialManager> credentials, std::shared_ptr<PeltoAPIType> api,
    std::string advertisingId, std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate) {
  return std::shared_ptr<InboxMessagesOperation>(
      new InboxMessagesOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                                 std::move(appId), std::move(delegate)));
}

InboxMessagesOperation::InboxMessagesOperation(std::shared_ptr<CredentialManager> credentials,
                                               std::shared_ptr<PeltoAPIType> api,
                                               std::string advertisingId, std::string appId,
                                               std::shared_ptr<PeltoAPIDelegate> delegate)
    : BaseOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                    std::move(appId)),
      delegate_(std::move(delegate)) {
  resource_ = [manager = credentialManager(), appId = this->appId()] {
    return APIDefinition::getMessages(appId, currentDeviceId(*manager));
  };
}

void InboxMessagesOperation::start() {
  if (!beginExecuting()) return;
  execute<std::shared_ptr<MessageCollection>>(RETRY, resource_, completionHandler());
}

InboxMessagesOperation::Handler InboxMessagesOperation::completionHandler() {
  std::call_once(handlerOnce_, [this] {
    handler_ = [weak = weakOf(this)](PeltoResult<std::shared_ptr<MessageCollection>> result) {
      const auto self = weak.lock();
      if (!self || !self->delegate_) return;
      if (const auto* messages = result.valueIf()) {
        self->delegate_->didGetInboxMessages(*messages, std::nullopt);
      } else {
        self->delegate_->didGetInboxMessages(nullptr, result.error().errorCode());
      }
    };
  });
  return handler_;
}

}  // namespace pelto
