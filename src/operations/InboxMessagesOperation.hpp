#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "operations/BaseOperation.hpp"
#include "pelto/MessageCollection.hpp"
#include "pelto/PeltoAPIDelegate.hpp"

namespace pelto {

/// Fetches the device's inbox and hands it to the delegate.
///
/// Needs a current credential. The delegate hears `didGetInboxMessages(collection, none)` on
/// success and `didGetInboxMessages(null, error)` on failure. Nothing is stored, and nothing
/// happens once the operation is gone. No resend after `unreachable`.
class InboxMessagesOperation final : public BaseOperation<std::shared_ptr<MessageCollection>> {
 public:
  static constexpr std::int64_t RETRY = 0;
  using Handler = std::function<void(PeltoResult<std::shared_ptr<MessageCollection>>)>;

  static std::shared_ptr<InboxMessagesOperation> make(
      std::shared_ptr<CredentialManager> credentials, std::shared_ptr<PeltoAPIType> api,
      std::string advertisingId, std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate);

  void start() override;

  const std::shared_ptr<PeltoAPIDelegate>& delegate() const noexcept { return delegate_; }
  /// Created on first use; holds the operation weakly.
  Handler completionHandler();

 private:
  InboxMessagesOperation(std::shared_ptr<CredentialManager> credentials,
                         std::shared_ptr<PeltoAPIType> api, std::string advertisingId,
                         std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate);

  const std::shared_ptr<PeltoAPIDelegate> delegate_;
  std::function<HTTPResource<std::shared_ptr<MessageCollection>>()> resource_;
  std::once_flag handlerOnce_;
  Handler handler_;
};

}  // namespace pelto
