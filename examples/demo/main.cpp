// SPDX-License-Identifier: MIT
// pelto-demo: a host application that links PeltoPush the way a real app would and walks one
// device's life against a service (by default a pelto-service it starts on loopback).

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServiceChild.hpp"
#include "pelto/ConsoleLogger.hpp"
#include "pelto/MessageCollection.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/PeltoAPIDelegate.hpp"
#include "pelto/platform/AddPassesController.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"
#include "pelto/platform/Bundle.hpp"
#include "pelto/platform/Notification.hpp"
#include "pelto/platform/NotificationCenter.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The application id given to Pelto::configure for the whole walk.
constexpr const char* kAppId = "demo-app";

// Defaults for absent flags; main reads an empty serviceURL as "start a child service" and an
// empty dataDirectory as "create a temporary folder and remove it at the end".
struct Options {
  std::string serviceURL;  // empty: start pelto-service
  std::string serviceBinary;
  std::string passDirectory = PELTO_DEMO_PASS_DIR;
  std::string dataDirectory;  // empty: a temporary folder, removed at the end
  pelto::PeltoStorageEnum storage = pelto::PeltoStorageEnum::KEYCHAIN;
  pelto::ConsoleLogger::Level logLevel = pelto::ConsoleLogger::Level::info;
  std::chrono::seconds stepTimeout{20};
};

void usage() {
  std::puts(
      "usage: pelto-demo [--service URL] [--service-binary PATH] [--pass-dir DIR]\n"
      "                  [--storage keychain|userdefaults] [--log-level verbose|info|error]\n"
      "                  [--data-dir DIR] [--step-timeout SECONDS]\n"
      "Walks a device's life through the PeltoPush library: register, push token, launch,\n"
      "clickthru, inbox, location, wallet pass, unregister. By default it starts pelto-service\n"
      "(next to this binary's build folder) on a free loopback port. --service URL uses a running\n"
      "pelto-service instead (base address ending in /mobile_apps; its /_admin interface seeds the\n"
      "inbox). Exits 0 when every step ended as expected.");
}

// A flag that takes a value is accepted only when another argument follows; a missing value, an
// unknown flag or a bad value gives nullopt, which main turns into usage text and exit status 2. A
// repeated flag keeps its last value, and --help exits 0 unless an earlier argument was already
// rejected.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      usage();
      std::exit(0);
    } else if (arg == "--service" && hasValue) {
      options.serviceURL = argv[++i];
    } else if (arg == "--service-binary" && hasValue) {
      options.serviceBinary = argv[++i];
    } else if (arg == "--pass-dir" && hasValue) {
      options.passDirectory = argv[++i];
    } else if (arg == "--data-dir" && hasValue) {
      options.dataDirectory = argv[++i];
    } else if (arg == "--storage" && hasValue) {
      const std::string value = argv[++i];
      if (value == "keychain") {
        options.storage = pelto::PeltoStorageEnum::KEYCHAIN;
      } else if (value == "userdefaults") {
        options.storage = pelto::PeltoStorageEnum::USERDEFAULTS;
      } else {
        return std::nullopt;
      }
    } else if (arg == "--log-level" && hasValue) {
      const std::string value = argv[++i];
      if (value == "verbose") {
        options.logLevel = pelto::ConsoleLogger::Level::verbose;
      } else if (value == "info") {
        options.logLevel = pelto::ConsoleLogger::Level::info;
      } else if (value == "error") {
        options.logLevel = pelto::ConsoleLogger::Level::error;
      } else {
        return std::nullopt;
      }
    } else if (arg == "--step-timeout" && hasValue) {
      // atoi gives 0 for text that is not a number, so "abc" fails the 1 to 600 check like "0" or
      // "601", while "30s" reads as 30.
      const int seconds = std::atoi(argv[++i]);
      if (seconds < 1 || seconds > 600) return std::nullopt;
      options.stepTimeout = std::chrono::seconds(seconds);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

/// pelto-service built next to this demo: build/<preset>/service/pelto-service.
std::string defaultServiceBinary(const char* argv0) {
  std::error_code error;
  // The running binary's path from /proc/self/exe where it can be read; otherwise argv[0] made
  // absolute against the current directory.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) self = fs::absolute(argv0);
  // Example: /x/build/release/examples/demo/pelto-demo has parent /x/build/release/examples/demo,
  // two levels up is /x/build/release, giving /x/build/release/service/pelto-service.
  return (self.parent_path() / ".." / ".." / "service" / "pelto-service").lexically_normal().string();
}

/// Prints each outcome as it arrives and lets the walk wait for it (bounded).
class DemoDelegate final : public pelto::PeltoAPIDelegate {
 public:
  // One delegate callback: ok is true when no error came; detail holds the error's value and
  // category on failure, otherwise the callback's own text such as "device id X" or "1
  // message(s)".
  struct Outcome {
    std::string name;
    bool ok = false;
    std::string detail;
  };

  void didRegisterDevice(const std::optional<std::string>& deviceId,
                         const std::optional<std::error_code>& error) override {
    add("didRegisterDevice", error, deviceId ? "device id " + *deviceId : "");
  }
  void didUnregisterDevice(const std::optional<std::error_code>& error) override {
    add("didUnregisterDevice", error);
  }
  void didRegisterPush(const std::optional<std::error_code>& error) override { add("didRegisterPush", error); }
  void didUnregisterPush(const std::optional<std::error_code>& error) override {
    add("didUnregisterPush", error);
  }
  void didUpdateDeviceLocation(const std::optional<std::error_code>& error) override {
    add("didUpdateDeviceLocation", error);
  }
  void didGetInboxMessages(const std::shared_ptr<pelto::MessageCollection>& messages,
                           const std::optional<std::error_code>& error) override {
    add("didGetInboxMessages", error,
        messages ? std::to_string(messages->messages.size()) + " message(s)" : "");
  }

  /// The next outcome not yet taken, waiting at most `timeout`.
  std::optional<Outcome> next(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // taken_ is a cursor into outcomes_, so each outcome is handed out once, in arrival order, and
    // ones that arrived before the call are kept; the predicate form ignores spurious wake-ups,
    // and on a time-out the cursor stays put.
    if (!changed_.wait_for(lock, timeout, [&] { return taken_ < outcomes_.size(); })) return std::nullopt;
    return outcomes_[taken_++];
  }

 private:
  // Prints the outcome at once, then appends it under the mutex and wakes any waiter in next.
  void add(const std::string& name, const std::optional<std::error_code>& error, std::string detail = "") {
    Outcome outcome{name, !error, error ? "error " + std::to_string(error->value()) + " (" +
                                              error->category().name() + ")"
                                        : std::move(detail)};
    std::printf("    <- %s: %s%s%s\n", name.c_str(), outcome.ok ? "ok" : "FAILED",
                outcome.detail.empty() ? "" : ", ", outcome.detail.c_str());
    std::fflush(stdout);
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
  std::size_t taken_ = 0;
};

class Walk {
 public:
  Walk(const Options& options, std::string baseURL)
      : options_(options), baseURL_(std::move(baseURL)), root_(baseURL_.substr(0, baseURL_.rfind("/mobile_apps"))) {}

  // Ten steps in a fixed order, each counted whether or not it passes; later steps rely on earlier
  // ones, since deviceId_ from the first is used by every admin query and the token set in the
  // second is what the third checks at the service.
  int run() {
    delegate_ = std::make_shared<DemoDelegate>();
    // Only launch and clickthru are passed as tracked types, the two types the walk later counts
    // at the service.
    pelto::Pelto::configure(kAppId, {pelto::TrackedEventType::launch, pelto::TrackedEventType::clickthru},
                            options_.storage, std::nullopt,
                            std::make_shared<pelto::ConsoleLogger>(options_.logLevel), baseURL_);
    auto pelto = pelto::Pelto::shared();
    pelto->setDelegate(delegate_);
    std::printf("Configured PeltoPush %s for app \"%s\" against %s\n\n", pelto::Pelto::SDK_VERSION, kAppId,
                baseURL_.c_str());

    step("Register the device", [&] {
      pelto->registerDevice();
      auto outcome = expect("didRegisterDevice");
      if (!outcome) return false;
      // detail reads "device id <id>", so the id is the text after the last space; if detail is
      // empty, rfind gives npos, npos + 1 wraps to 0 and deviceId_ becomes empty.
      deviceId_ = outcome->detail.substr(outcome->detail.rfind(' ') + 1);
      return pelto->isDeviceRegistered();
    });
    step("Set the push token from the platform's bytes", [&] {
      pelto->setPushTokenFromData({0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x10});
      std::printf("    push token: %s\n", pelto->pushToken().value_or("(none)").c_str());
      // The check expects the six bytes as twelve uppercase hex digits, two per byte, in order.
      return pelto->pushToken() == "DEADBEEF0010";
    });
    step("Register the push token", [&] {
      pelto->registerPush();
      // Needs all three: a successful callback, the library's own registered flag, and the same
      // token in the service's record for this device.
      return expect("didRegisterPush").has_value() && pelto->isDevicePushRegistered() &&
             adminDevice().value("push_token", json()) == "DEADBEEF0010";
    });
    step("The application becomes active (launch)", [&] {
      activate();
      // Posts the become-active notification, then requires exactly one launch event at the
      // service for this device.
      return waitForEvents(*pelto, "launch", 1);
    });
    step("A push arrives, the user taps it (clickthru)", [&] {
      pelto->receivedPush({{"message_uid", "demo-message-1"},
                           {"client_app_data", {{"campaign", "winter"}}},
                           {"aps", {{"alert", "Hello from the demo"}}}});
      activate();
      // The second activation makes two launches in total, plus exactly one clickthru for the
      // tapped push.
      if (!waitForEvents(*pelto, "launch", 2) || !waitForEvents(*pelto, "clickthru", 1)) return false;
      const auto clickthru = lastEvent("clickthru");
      std::printf("    clickthru attributes: %s\n", clickthru.dump().c_str());
      // Exact JSON equality: the attributes must be the push's client_app_data with its
      // message_uid added, and nothing from "aps".
      return clickthru == json{{"campaign", "winter"}, {"message_uid", "demo-message-1"}};
    });
    step("Fetch the inbox (one message seeded through the service's admin interface)", [&] {
      if (!seedInbox()) return false;
      pelto->getInboxMessages();
      auto outcome = expect("didGetInboxMessages");
      return outcome && outcome->detail == "1 message(s)";
    });
    step("Update the device's location", [&] {
      // The latitude is later compared with == on doubles, so the service must return the very
      // value sent; a missing location fails via the 0.0 default.
      pelto->updateDevice(60.1699, 24.9384);
      if (!expect("didUpdateDeviceLocation")) return false;
      const auto location = adminDevice()["device"].value("location", json());
      std::printf("    location at the service: %s\n", location.dump().c_str());
      return location.is_object() && location.value("latitude", 0.0) == 60.1699;
    });
    step("Handle a wallet pass announced in a push", [&] { return walletPass(*pelto); });
    step("Unregister the push token", [&] {
      pelto->unregisterPush();
      return expect("didUnregisterPush").has_value() && !pelto->isDevicePushRegistered();
    });
    step("Unregister the device", [&] {
      pelto->unregisterDevice();
      return expect("didUnregisterDevice").has_value() && !pelto->isDeviceRegistered();
    });

    // Clears the delegate and the shared instance after the last step, before main stops the
    // service and removes the data directory.
    pelto->setDelegate(nullptr);
    pelto::Pelto::setShared(nullptr);
    std::printf("\n%d of %d steps ended as expected.\n", passed_, steps_);
    // 1 when any step failed; main uses 2 only for bad arguments.
    return passed_ == steps_ ? 0 : 1;
  }

 private:
  // The title is printed and flushed before the body runs, so it comes before any lines printed
  // meanwhile; adding the bool adds 0 or 1 to passed_.
  void step(const char* title, const std::function<bool()>& body) {
    ++steps_;
    std::printf("[%d] %s\n", steps_, title);
    std::fflush(stdout);
    const bool ok = body();
    passed_ += ok;
    std::printf("    => %s\n\n", ok ? "as expected" : "NOT AS EXPECTED");
    std::fflush(stdout);
  }

  /// The next delegate outcome must be `name` and a success.
  std::optional<DemoDelegate::Outcome> expect(const std::string& name) {
    // Consumes the next outcome even when it does not match, so a wrong name or a failure fails
    // this step and later steps never see that outcome.
    auto outcome = delegate_->next(options_.stepTimeout);
    if (!outcome) {
      std::printf("    no outcome within %lld s\n", static_cast<long long>(options_.stepTimeout.count()));
      return std::nullopt;
    }
    if (outcome->name != name || !outcome->ok) return std::nullopt;
    return outcome;
  }

  static void activate() {
    pelto::platform::NotificationCenter::defaultCenter().post(
        pelto::platform::applicationDidBecomeActiveNotification);
  }

  // A new client for each admin call, with 5-second connect and read limits.
  httplib::Client admin() const {
    httplib::Client client(root_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(5));
    return client;
  }

  json adminGet(const std::string& path) const {
    auto client = admin();
    auto response = client.Get(path);
    if (!response || response->status != 200) return json();
    // A missing response or a status other than 200 gives null; with exceptions off, an unparsable
    // body gives a discarded value instead of throwing.
    return json::parse(response->body, nullptr, false);
  }

  json adminDevice() const { return adminGet("/_admin/devices/" + deviceId_); }

  json eventsOf(const std::string& type) const {
    json matching = json::array();
    const auto events = adminGet("/_admin/events");
    if (!events.is_array()) return matching;
    for (const auto& event : events) {
      // Keeps only this device's events of the asked type, in the order the service lists them,
      // returning each inner "event" object; at() throws if a match lacks it.
      if (event.value("pelto_device_id", "") == deviceId_ && event.value("x_event_type", "") == type) {
        matching.push_back(event.at("event"));
      }
    }
    return matching;
  }

  json lastEvent(const std::string& type) const {
    const auto events = eventsOf(type);
    // Attributes of the last match in list order, or null when there is no match or it has none.
    return events.empty() ? json() : events.back().value("attributes", json());
  }

  /// Tracked events carry no completion: the walk waits until the library's queue is idle (the
  /// event operations have finished and the sent events have left the stored queue), then asks
  /// the service what arrived.
  bool waitForEvents(pelto::Pelto& pelto, const std::string& type, std::size_t count) const {
    // Exact equality below, so too many events fail the step just as too few do.
    if (!pelto.flush(options_.stepTimeout)) {
      std::printf("    the library's queue did not become idle\n");
      return false;
    }
    const auto held = eventsOf(type).size();
    std::printf("    the service holds %zu %s event(s)\n", held, type.c_str());
    return held == count;
  }

  bool seedInbox() const {
    // A PUT of this one message for the current device; the inbox step then requires exactly "1
    // message(s)".
    const json messages = json::array({{{"message_uid", "inbox-1"},
                                        {"title", "Welcome"},
                                        {"subtitle", "Your first message"},
                                        {"detail", "Seeded by pelto-demo"},
                                        {"read_status", 0},
                                        {"images", {{"icon", "https://example.invalid/i.png"},
                                                    {"main", "https://example.invalid/m.png"}}},
                                        {"extra_data", json::object()}}});
    auto client = admin();
    auto response = client.Put("/_admin/devices/" + deviceId_ + "/messages", messages.dump(), "application/json");
    return response && response->status == 200;
  }

  bool walletPass(pelto::Pelto& pelto) const {
    // Held through a shared_ptr that the callback also copies, so a callback arriving after the
    // wait timed out and this function returned still writes to live state.
    struct Result {
      std::mutex mutex;
      std::condition_variable done;
      int calls = 0;
      std::shared_ptr<pelto::platform::AddPassesController> controller;
    };
    auto result = std::make_shared<Result>();
    const std::string address = root_ + "/_files/Generic.pkpass";
    std::printf("    wallet: %s\n", address.c_str());
    // The address goes under client_app_data "wallet" and points at the service's /_files path,
    // which main's child serves from the --files folder it is given.
    pelto.handleWalletPass({{"client_app_data", {{"wallet", address}}}},
                           [result](std::shared_ptr<pelto::platform::AddPassesController> controller) {
                             std::lock_guard lock(result->mutex);
                             ++result->calls;
                             result->controller = std::move(controller);
                             result->done.notify_all();
                           });
    std::unique_lock lock(result->mutex);
    // The calls count lets a callback that ran before the wait still end it; a call with a null
    // controller counts as an answer but fails the step.
    if (!result->done.wait_for(lock, options_.stepTimeout, [&] { return result->calls > 0; })) {
      std::printf("    no answer within the step time-out\n");
      return false;
    }
    if (!result->controller) {
      std::printf("    no controller\n");
      return false;
    }
    const auto& passes = result->controller->passes();
    std::printf("    controller with %zu pass(es), presentation style %d", passes.size(),
                result->controller->modalPresentationStyle());
    if (!passes.empty()) std::printf(", \"%s\" from %s", passes[0].description().c_str(), passes[0].organizationName().c_str());
    std::printf("\n");
    // Passes only with exactly one pass and a presentation style value of 6.
    return passes.size() == 1 && result->controller->modalPresentationStyle() == 6;
  }

  const Options& options_;
  const std::string baseURL_;
  const std::string root_;
  std::shared_ptr<DemoDelegate> delegate_;
  std::string deviceId_;
  int steps_ = 0;
  int passed_ = 0;
};

}  // namespace

// Arguments, bundle entries and the data directory are all set before the service starts and
// before Walk::run configures the library.
int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    usage();
    return 2;
  }

  // What a host sets early in its launch: its version and where its files live.
  pelto::platform::Bundle::main().setInfoEntry(pelto::platform::Bundle::kShortVersionKey, "2.4.0");
  pelto::platform::Bundle::main().setBundleIdentifier("com.example.pelto-demo");
  fs::path dataDirectory = options->dataDirectory;
  bool temporary = false;
  if (dataDirectory.empty()) {
    std::string pattern = (fs::temp_directory_path() / "pelto-demo-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then names the new directory;
    // `temporary` marks it for removal at the end.
    if (!::mkdtemp(pattern.data())) {
      std::perror("pelto-demo: cannot create a temporary data directory");
      return 1;
    }
    dataDirectory = pattern;
    temporary = true;
  }
  pelto::platform::ApplicationDirectories::setDataDirectory(dataDirectory);
  std::printf("Data directory: %s\n", dataDirectory.c_str());

  std::unique_ptr<demo::ServiceChild> service;
  std::string baseURL = options->serviceURL;
  if (baseURL.empty()) {
    const auto binary = options->serviceBinary.empty() ? defaultServiceBinary(argv[0]) : options->serviceBinary;
    // The child gets "--files" and the pass folder after "--port 0", and 15 seconds to print its
    // base URL; on failure main returns 1 and the ServiceChild destructor stops any child left.
    service = std::make_unique<demo::ServiceChild>(
        binary, std::vector<std::string>{"--files", options->passDirectory}, std::chrono::seconds(15));
    if (!service->started()) {
      std::fprintf(stderr, "pelto-demo: %s\n", service->error().c_str());
      return 1;
    }
    baseURL = service->baseURL();
    std::printf("Started pelto-service at %s\n", baseURL.c_str());
  }

  // With --service given, no child is started and the walk uses that URL unchanged.
  const int status = Walk(*options, baseURL).run();

  if (service) {
    const auto exit = service->stop();
    // "killed" when stop gave no status: the service was still running after SIGTERM and the wait,
    // or waitpid failed.
    std::printf("Stopped pelto-service (exit status %s)\n", exit ? std::to_string(*exit).c_str() : "killed");
  }
  if (temporary) {
    std::error_code ignored;
    // Errors removing the folder are ignored; the exit status is the walk's either way.
    fs::remove_all(dataDirectory, ignored);
  }
  return status;
}
