// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "operations/OperationContext.hpp"
#include "store/CredentialManager.hpp"
#include "store/LocalStorageKeys.hpp"
#include "pelto/Pelto.hpp"
#include "platform/GlobalQueue.hpp"
#include "platform/UserDefaults.hpp"
#include "support/InMemoryLocalStorage.hpp"
#include "support/ManualScheduler.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/ScriptedGateway.hpp"
#include "support/TemporaryDataDirectory.hpp"

namespace pelto::test {

/// What every operation test needs: storage and credentials in memory, a scripted gateway, a
/// recording delegate, the standard user defaults in a fresh folder, and the background queue on
/// a manual clock (restored afterwards).
class OperationTestBed {
 public:
  OperationTestBed()
      : previousScheduler_(platform::GlobalQueue::background().replaceScheduler(scheduler)) {}
  ~OperationTestBed() { platform::GlobalQueue::background().replaceScheduler(previousScheduler_); }
  OperationTestBed(const OperationTestBed&) = delete;
  OperationTestBed& operator=(const OperationTestBed&) = delete;

  void storeCredential(const std::string& deviceId, const std::string& token) {
    credentials->setCurrentCredential(PeltoCredential(deviceId, token));
  }
  std::optional<PeltoCredential> currentCredential() const {
    return credentials->currentCredential();
  }
  std::map<std::string, std::string> allCredentials() const {
    return storage->get(LocalStorageKeys::allCredentials)
        .value_or(std::map<std::string, std::string>{});
  }
  void storePushToken(const std::string& token) {
    storage->set(token, LocalStorageKeys::pushToken);
  }

  /// What the facade would hand its operations: these credentials, the scripted gateway unless
  /// another is given, and the identifiers the tests use.
  std::shared_ptr<const OperationContext> context(std::string advertisingId = "AD-1",
                                                  std::shared_ptr<PeltoAPIType> api = nullptr) const {
    return std::make_shared<const OperationContext>(
        OperationContext{credentials, api ? std::move(api) : gateway, std::move(advertisingId), "app", nullptr});
  }

  static std::optional<platform::Value> pushFlag() {
    return platform::UserDefaults::standard()->object(Pelto::REGISTER_PUSH_STATUS);
  }
  static void setPushFlag(bool value) {
    platform::UserDefaults::standard()->set(platform::Value(value), Pelto::REGISTER_PUSH_STATUS);
  }

  TemporaryDataDirectory dataDirectory;
  std::shared_ptr<InMemoryLocalStorage> storage = std::make_shared<InMemoryLocalStorage>();
  std::shared_ptr<CredentialManager> credentials = std::make_shared<CredentialManager>(storage);
  std::shared_ptr<ScriptedGateway> gateway = std::make_shared<ScriptedGateway>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();

 private:
  std::shared_ptr<platform::Scheduler> previousScheduler_;
};

}  // namespace pelto::test
