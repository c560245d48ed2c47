#include "operations/UnregisterPushOperation.hpp"

#include "platform/UserDefaults.hpp"
#include "store/LocalStorageKeys.hpp"

namespace pelto {
namespace {

bool recordUnregistered() {
  const auto defaults = platform::UserDefaults::standard();
  const bool removed = defaults->removeObject(LocalStorageKeys::registerPushStatus);
  defaults->synchronize();
  return removed;
}

}  // namespace

std::shared_ptr<UnregisterPushOperation> UnregisterPushOperation::make(
    std::shared_ptr<CredentialManager> credentials, std::shared_ptr<LocalStorageType> storage,
    std::shared_ptr<PeltoAPIType> api, std::string advertisingId, std::string appId,
    std::shared_ptr<PeltoAPIDelegate> delegate) {
  return std::shared_ptr<UnregisterPushOperation>(
      new UnregisterPushOperation(std::move(credentials), std::move(storage), std::move(api),
                                  std::move(advertisingId), std::move(appId), std::move(delegate)));
}

UnregisterPushOperation::UnregisterPushOperation(std::shared_ptr<CredentialManager> credentials,
                                                 std::shared_ptr<LocalStorageType> storage,
                                                 std::shared_ptr<PeltoAPIType> api,
                                                 std::string advertisingId, std::string appId,
                                                 std::shared_ptr<PeltoAPIDelegate> delegate)
    : PushOperation(
          credentials, std::move(storage), std::move(api), std::move(advertisingId), appId,
          std::move(delegate),
          [credentials, appId] {
            return APIDefinition::unregisterPush(appId, currentDeviceId(*credentials));
          },
          &recordUnregistered, &PeltoAPIDelegate::didUnregisterPush) {}

}  // namespace pelto
