// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "operations/ServiceOperation.hpp"

namespace pelto {

/// Deletes the device's record at the service and forgets the current credential.
///
/// Needs a current credential. On success the current credential is cleared (the list of all
/// credentials is kept), "PeltoRegisterPushStatus" is removed from the standard user defaults and
/// flushed (this one even when the operation is already gone) and the delegate hears
/// `didUnregisterDevice(none)`; on failure `didUnregisterDevice(error)` and nothing is changed.
/// A credential still stored after the removal is reported as `other("credential not removed")`:
/// it would make the host believe the device is registered. Up to three resends after
/// `unreachable`.
class UnregisterDeviceOperation final : public ServiceOperation<UnregisterDeviceOperation, NoResult> {
 public:
  static constexpr std::int64_t RETRY = 3;

  UnregisterDeviceOperation(Key, std::shared_ptr<const OperationContext> context,
                            std::shared_ptr<PeltoAPIDelegate> delegate);

 private:
  friend class ServiceOperation;
  void report(const PeltoResult<NoResult>& result);
};

}  // namespace pelto
