#include "operations/RegisterPushOperation.hpp"

#include "store/LocalStorageKeys.hpp"
#include "platform/UTF8.hpp"
#include "platform/UserDefaults.hpp"

namespace pelto {
namespace {

bool recordRegistered() {
  const auto defaults = platform::UserDefaults::standard();
  const bool stored = defaults->set(platform::Value(true), LocalStorageKeys::registerPushStatus);
  defaults->synchronize();
  return stored;
}

}  // namespace

std::shared_ptr<RegisterPushOperation> RegisterPushOperation::make(
    std::shared_ptr<CredentialManager> credentials, std::shared_ptr<LocalStorageType> storage,
    std::shared_ptr<PeltoAPIType> api, std::string advertisingId, std::string appId,
    std::shared_ptr<PeltoAPIDelegate> delegate) {
  return std::shared_ptr<RegisterPushOperation>(
      new RegisterPushOperation(std::move(credentials), std::move(storage), std::move(api),
                                std::move(advertisingId), std::move(appId), std::move(delegate)));
}

RegisterPushOperation::RegisterPushOperation(std::shared_ptr<CredentialManager> credentials,
                                             std::shared_ptr<LocalStorageType> storage,
                                             std::shared_ptr<PeltoAPIType> api,
                                             std::string advertisingId, std::string appId,
                                             std::shared_ptr<PeltoAPIDelegate> delegate)
    : PushOperation(
          credentials, storage, std::move(api), std::move(advertisingId), appId,
          std::move(delegate),
          // The token is read when the request is built, so a resend carries the newest one.
          [credentials, storage, appId] {
            const auto token = storage->get(LocalStorageKeys::pushToken);
            return APIDefinition::registerPush(appId, currentDeviceId(*credentials),
                                               token ? *token : std::string(PeltoQueueConstant::NONE));
          },
          &recordRegistered, &PeltoAPIDelegate::didRegisterPush) {}

std::optional<PeltoError> RegisterPushOperation::validateToken(const std::string& token) const {
  // Otherwise the request would go out without a body and a lenient service could report
  // success for a registration that carried no token.
  if (!platform::isValidUTF8(token)) return PeltoError::other("invalid push token");
  return std::nullopt;
}

}  // namespace pelto
