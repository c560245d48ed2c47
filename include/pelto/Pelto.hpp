#pragma once

namespace pelto {

/// The library's facade. For now it holds the class-level members that operations read; the
/// configuration, the shared instance and the commands join it here.
class Pelto {
 public:
  /// The user-defaults key of the push-registration flag. A storage key, not a notification.
  static constexpr char REGISTER_PUSH_STATUS[] = "PeltoRegisterPushStatus";

  /// True when the library runs inside a test runner (see `platform::TestHarness`). Under a
  /// test runner resends after a transient failure happen without waiting and the facade
  /// tracks no event automatically.
  static bool isRunningThroughUnitTest() noexcept;
};

}  // namespace pelto
