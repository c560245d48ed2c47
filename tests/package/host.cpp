// SPDX-License-Identifier: MIT
// Uses only the installed public headers: configures the library, keeps a push token and installs
// a delegate. Exits non-zero, naming the step, when something is off.
#include <pelto/Pelto.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

class Delegate final : public pelto::PeltoAPIDelegate {
 public:
  void didRegisterPush(const std::optional<std::error_code>& /*error*/) override {}
};

int fail(const char* step) {
  std::fprintf(stderr, "pelto-host: %s\n", step);
  return 1;
}

}  // namespace

int main() {
  pelto::Pelto::configure("host-app", {pelto::TrackedEventType::launch},
                          pelto::PeltoStorageEnum::USERDEFAULTS, std::nullopt, nullptr,
                          "http://127.0.0.1:9/mobile_apps");
  const auto pelto = pelto::Pelto::shared();
  if (pelto->appId() != "host-app") return fail("appId");
  if (!pelto->flush(std::chrono::milliseconds(100))) return fail("flush with nothing queued");

  pelto->setPushToken("0123abcd");
  if (pelto->pushToken() != std::optional<std::string>("0123abcd")) return fail("push token");
  if (pelto->isDeviceRegistered()) return fail("registered without a credential");

  const auto delegate = std::make_shared<Delegate>();
  pelto->setDelegate(delegate);
  if (pelto->delegate() != delegate) return fail("delegate");

  std::printf("pelto-host: configured with PeltoPush %s\n", pelto::Pelto::SDK_VERSION);
  return 0;
}
