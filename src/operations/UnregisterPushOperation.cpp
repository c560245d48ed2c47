#include "operations/UnregisterPushOperation.hpp"

#include "platform/UserDefaults.hpp"

namespace pelto {
namespace {

bool recordUnregistered() {
  const auto defaults = platform::UserDefaults::standard();
  const bool removed = defaults->removeObject(LocalStorageKeys::registerPushStatus);
  defaults->synchronize();
  return removed;
}

}  // namespace

UnregisterPushOperation::UnregisterPushOperation(Key, std::shared_ptr<const OperationContext> context,
                                                 std::shared_ptr<LocalStorageType> storage,
                                                 std::shared_ptr<PeltoAPIDelegate> delegate)
    : PushOperation(
          context, std::move(storage), std::move(delegate),
          [manager = context->credentials, appId = context->appId] {
            return APIDefinition::unregisterPush(appId, currentDeviceId(*manager));
          },
          &recordUnregistered, &PeltoAPIDelegate::didUnregisterPush) {}

}  // namespace pelto
