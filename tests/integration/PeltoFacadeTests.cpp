// SPDX-License-Identifier: MIT
// The facade in process against a pelto-service child: configuration, the first-run rule,
// commands through the delegate, automatic tracking and push receipt.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tracking/AppObserver.hpp"
#include "store/CredentialManager.hpp"
#include "store/KeychainStorage.hpp"
#include "store/LocalStorageKeys.hpp"
#include "api/PeltoAPI.hpp"
#include "diagnostics/PeltoURLProtocol.hpp"
#include "store/PersistentEventStorage.hpp"
#include "store/UserDefaultsStorage.hpp"
#include "http/HTTPResourceClient.hpp"
#include "pelto/ConsoleLogger.hpp"
#include "facade/PeltoInternals.hpp"
#include "pelto/Pelto.hpp"
#include "model/PeltoCredential.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"
#include "pelto/platform/Notification.hpp"
#include "pelto/platform/NotificationCenter.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/UserDefaults.hpp"
#include "support/CapturingSystemLog.hpp"
#include "support/EventUUIDs.hpp"
#include "support/ScopedTestHarness.hpp"
#include "support/ServiceProcess.hpp"
#include "support/Signal.hpp"
#include "support/TemporaryDataDirectory.hpp"

namespace pelto::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

/// Records every outcome as one line, e.g. "register:<id>", "push:ok", "inbox:error 2".
class RecordingDelegate final : public PeltoAPIDelegate {
 public:
  void didRegisterDevice(const std::optional<std::string>& deviceId,
                         const std::optional<std::error_code>& error) override {
    add("register", error, deviceId ? *deviceId : std::string("none"));
  }
  void didUnregisterDevice(const std::optional<std::error_code>& error) override { add("unregister", error); }
  void didRegisterPush(const std::optional<std::error_code>& error) override { add("push", error); }
  void didUnregisterPush(const std::optional<std::error_code>& error) override { add("unpush", error); }
  void didUpdateDeviceLocation(const std::optional<std::error_code>& error) override { add("update", error); }
  void didGetInboxMessages(const std::shared_ptr<MessageCollection>& messages,
                           const std::optional<std::error_code>& error) override {
    add("inbox", error, messages ? "messages" : "none");
  }

  /// Waits (bounded) until `count` outcomes arrived; gives them.
  std::vector<std::string> waitFor(std::size_t count) {
    lines_.waitFor([count](const auto& lines) { return lines.size() >= count; });
    return lines_.get();
  }
  std::vector<std::string> lines() const { return lines_.get(); }

 private:
  void add(const std::string& what, const std::optional<std::error_code>& error,
           const std::string& value = "ok") {
    lines_.update([&](auto& lines) {
      lines.push_back(what + ":" + (error ? "error " + std::to_string(error->value()) : value));
    });
  }
  Watched<std::vector<std::string>> lines_;
};

class PeltoFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.started()) << service.startError(); }

  void TearDown() override {
    if (auto queue = current ? PeltoInternals::queue(*current) : nullptr) {
      EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(kPatience));
    }
    current.reset();
    Pelto::setShared(nullptr);
  }

  /// Configures against the service with keychain storage and a quiet logger.
  std::shared_ptr<Pelto> configure(std::vector<TrackedEventType> types = {TrackedEventType::launch,
                                                                          TrackedEventType::clickthru}) {
    Pelto::configure("app", std::move(types), PeltoStorageEnum::KEYCHAIN, std::nullopt,
                     std::make_shared<ConsoleLogger>(ConsoleLogger::Level::error), service.baseURL());
    current = Pelto::shared();
    return current;
  }

  bool waitIdle() { return PeltoInternals::queue(*current) && PeltoInternals::queue(*current)->waitUntilAllOperationsAreFinished(kPatience); }

  static void activate() {
    platform::NotificationCenter::defaultCenter().post(platform::applicationDidBecomeActiveNotification);
  }

  /// The method and path (below the base path) of every request the service received.
  std::vector<std::string> requestLines() {
    std::vector<std::string> lines;
    for (const auto& request : service.requests().value_or(json::array())) {
      auto path = request.at("path").get<std::string>();
      const auto device = path.find("/devices");
      lines.push_back(request.at("method").get<std::string>() + " " + path.substr(device));
    }
    return lines;
  }

  TemporaryDataDirectory dataDirectory;
  ServiceProcess service;
  std::shared_ptr<Pelto> current;
};

TEST_F(PeltoFacadeTest, ConfigureWithAppIdUsesEveryDefault) {
  EXPECT_STREQ(Pelto::SDK_VERSION, "1.0.8");
  EXPECT_STREQ(Pelto::REGISTER_PUSH_STATUS, "PeltoRegisterPushStatus");

  Pelto::configure("the-app");
  auto pelto = Pelto::shared();
  current = pelto;
  EXPECT_EQ(pelto->appId(), "the-app");
  EXPECT_EQ(pelto->advertisingId(), "");
  auto keychain = std::dynamic_pointer_cast<KeychainStorage>(PeltoInternals::storage(*pelto));
  ASSERT_TRUE(keychain);
  EXPECT_EQ(keychain->service(), "Pelto");
  EXPECT_EQ(PeltoInternals::credentialManager(*pelto)->storage(), PeltoInternals::storage(*pelto));
  EXPECT_EQ(PeltoInternals::eventStorage(*pelto)->storage(), PeltoInternals::storage(*pelto));
  EXPECT_EQ(PeltoInternals::appObserver(*pelto).trackedEventTypes(),
            (std::vector<TrackedEventType>{TrackedEventType::launch, TrackedEventType::clickthru}));
  EXPECT_EQ(PeltoInternals::appObserver(*pelto).clickthruThreshold(), 1.0);
  auto console = std::dynamic_pointer_cast<ConsoleLogger>(PeltoInternals::logger(*pelto));
  ASSERT_TRUE(console);
  EXPECT_EQ(console->level(), ConsoleLogger::Level::verbose);

  auto api = std::dynamic_pointer_cast<PeltoAPI>(PeltoInternals::api(*pelto));
  ASSERT_TRUE(api);
  auto client = std::dynamic_pointer_cast<HTTPResourceClient>(api->client());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->baseURL().absoluteString(), Pelto::DEFAULT_API_URL);
  EXPECT_EQ(client->baseURL().scheme(), "https");
  EXPECT_EQ(client->baseURL().path(), "/mobile_apps");

  ASSERT_TRUE(PeltoInternals::session(*pelto));
  const auto& configuration = PeltoInternals::session(*pelto)->configuration();
  EXPECT_EQ(configuration.timeoutIntervalForRequest.count(), 5.0);
  EXPECT_EQ(configuration.timeoutIntervalForResource.count(), 5.0);
  ASSERT_FALSE(configuration.protocolClasses.empty());
  EXPECT_EQ(configuration.protocolClasses.front(), PeltoURLProtocol::protocolClass());

  // Under the test runner the observer has no tracker: nothing is tracked automatically.
  EXPECT_EQ(PeltoInternals::appObserver(*pelto).eventTracker(), nullptr);
  activate();
  EXPECT_TRUE(PeltoInternals::eventStorage(*pelto)->storedEvents().empty());
  EXPECT_EQ(PeltoInternals::queue(*pelto), nullptr);
}

TEST_F(PeltoFacadeTest, FullConfigureWithAbsentArgumentsTakesTheSameDefaults) {
  Pelto::configure("app", {TrackedEventType::launch, TrackedEventType::launch}, PeltoStorageEnum::USERDEFAULTS);
  current = Pelto::shared();
  EXPECT_EQ(current->advertisingId(), "");
  EXPECT_TRUE(std::dynamic_pointer_cast<UserDefaultsStorage>(PeltoInternals::storage(*current)));
  EXPECT_TRUE(std::dynamic_pointer_cast<ConsoleLogger>(PeltoInternals::logger(*current)));
  auto api = std::dynamic_pointer_cast<PeltoAPI>(PeltoInternals::api(*current));
  auto client = std::dynamic_pointer_cast<HTTPResourceClient>(api->client());
  EXPECT_EQ(client->baseURL().absoluteString(), Pelto::DEFAULT_API_URL);
  // Duplicates stay in the list.
  EXPECT_EQ(PeltoInternals::appObserver(*current).trackedEventTypes().size(), 2u);

  Pelto::configure("app", {}, PeltoStorageEnum::KEYCHAIN, "ad-id");
  current = Pelto::shared();
  EXPECT_EQ(current->advertisingId(), "ad-id");
  EXPECT_TRUE(PeltoInternals::appObserver(*current).trackedEventTypes().empty());
}

TEST_F(PeltoFacadeTest, ConfigureTwiceReplacesAndReleasesTheFirstInstance) {
  std::weak_ptr<Pelto> first = configure();
  current.reset();
  auto second = configure();
  EXPECT_NE(first.lock(), second);
  EXPECT_EQ(Pelto::shared(), second);
  EXPECT_TRUE(first.expired());
  activate();  // the first instance's observer no longer listens
}

TEST_F(PeltoFacadeTest, BaseAddressThatDoesNotParseKeepsThePreviousInstance) {
  auto previous = configure();
  CapturingSystemLog log;
  for (const char* address : {"not a url", "", "mobile_apps", "http://"}) {
    SCOPED_TRACE(address);
    Pelto::configure("other", {}, PeltoStorageEnum::KEYCHAIN, std::nullopt, nullptr, std::string(address));
    EXPECT_EQ(Pelto::shared(), previous);
  }
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_NE(messages[0].find("not a url"), std::string::npos);
  EXPECT_NE(messages[0].find("refused"), std::string::npos);
}

TEST(PeltoFacadeDeathTest, SharedBeforeConfigureStopsWithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Pelto::setShared(nullptr);
        Pelto::shared();
      },
      "You must call Pelto\\.configure before using Pelto\\.shared");
}

TEST_F(PeltoFacadeTest, FirstRunRuleDropsAKeychainCredentialOnlyOnTheFirstConstruction) {
  KeychainStorage keychain(KeychainStorage::DEFAULT_SERVICE);
  auto storeLeftovers = [&] {
    keychain.set(PeltoCredential("old-device", "old-token"), LocalStorageKeys::currentCredential);
    keychain.set(std::string("TOKEN"), LocalStorageKeys::pushToken);
  };
  auto hasRunBefore = [] { return platform::UserDefaults::standard()->boolForKey(Pelto::HAS_RUN_BEFORE_KEY); };

  storeLeftovers();
  EXPECT_FALSE(hasRunBefore());
  auto first = configure();
  EXPECT_FALSE(first->isDeviceRegistered());
  EXPECT_EQ(first->pushToken(), "TOKEN");  // only the current credential goes
  EXPECT_TRUE(hasRunBefore());

  storeLeftovers();
  configure();
  EXPECT_TRUE(Pelto::shared()->isDeviceRegistered()) << "a later construction keeps the credential";

  // A reinstall: the user defaults are gone, the keychain stays.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(dataDirectory.path() / (std::string(platform::UserDefaults::FILE_NAME) + suffix));
  }
  EXPECT_FALSE(hasRunBefore());
  configure();
  EXPECT_FALSE(Pelto::shared()->isDeviceRegistered());
  EXPECT_EQ(Pelto::shared()->pushToken(), "TOKEN");
  EXPECT_TRUE(hasRunBefore());
}

TEST_F(PeltoFacadeTest, PushTokenFromBytesAndItsRemoval) {
  auto pelto = configure();
  pelto->setPushTokenFromData({0x00, 0xAB, 0x10});
  EXPECT_EQ(pelto->pushToken(), "00AB10");
  EXPECT_EQ(PeltoInternals::storage(*pelto)->get(LocalStorageKeys::pushToken), "00AB10");
  pelto->setPushTokenFromData({});
  EXPECT_EQ(pelto->pushToken(), "");
  pelto->setPushToken(std::nullopt);
  EXPECT_FALSE(pelto->pushToken());
  EXPECT_FALSE(PeltoInternals::storage(*pelto)->getValue("PELTO_PUSH_TOKEN"));
}

TEST_F(PeltoFacadeTest, CommandsRunInOrderAndThePushFlagFollowsThem) {
  auto pelto = configure();
  auto delegate = std::make_shared<RecordingDelegate>();
  pelto->setDelegate(delegate);
  EXPECT_EQ(pelto->delegate(), delegate);
  EXPECT_FALSE(pelto->isDeviceRegistered());
  EXPECT_FALSE(pelto->isDevicePushRegistered());

  pelto->setPushTokenFromData({0x00, 0xAB, 0x10});
  pelto->registerDevice();
  pelto->registerPush();  // must find the credential the registration stores
  auto lines = delegate->waitFor(2);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_TRUE(pelto->isDeviceRegistered());
  const auto deviceId = PeltoInternals::credentialManager(*pelto)->currentCredential()->deviceId();
  EXPECT_EQ(lines, (std::vector<std::string>{"register:" + deviceId, "push:ok"}));
  EXPECT_TRUE(pelto->isDevicePushRegistered());
  EXPECT_EQ(service.device(deviceId)->at("push_token"), "00AB10");

  pelto->unregisterPush();
  EXPECT_EQ(delegate->waitFor(3).back(), "unpush:ok");
  EXPECT_FALSE(pelto->isDevicePushRegistered());

  pelto->registerPush();
  pelto->updateDevice(60.17, 24.94);
  pelto->getInboxMessages();
  pelto->unregisterDevice();
  lines = delegate->waitFor(7);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"push:ok", "update:ok", "inbox:messages", "unregister:ok"}));
  EXPECT_FALSE(pelto->isDevicePushRegistered());
  EXPECT_FALSE(pelto->isDeviceRegistered());
  auto location = service.device(deviceId)->at("device").at("location");
  EXPECT_EQ(location.at("latitude"), 60.17);
  EXPECT_EQ(location.at("longitude"), 24.94);

  EXPECT_EQ(requestLines(), (std::vector<std::string>{
                                "POST /devices", "POST /devices/" + deviceId + "/push_registration",
                                "DELETE /devices/" + deviceId + "/push_registration",
                                "POST /devices/" + deviceId + "/push_registration",
                                "PATCH /devices/" + deviceId, "GET /devices/" + deviceId + "/messages",
                                "DELETE /devices/" + deviceId}));
}

TEST_F(PeltoFacadeTest, AReleasedInstanceStillCompletesTheCommandItHadStarted) {
  auto pelto = configure();
  auto delegate = std::make_shared<RecordingDelegate>();
  pelto->setDelegate(delegate);
  ASSERT_TRUE(service.addFault({{"kind", "delay"}, {"method", "POST"}, {"path", "/devices$"}, {"delay_ms", 2000}}));
  pelto->registerDevice();
  pelto->getInboxMessages();  // still waiting when the instance goes: dropped

  // Bounded wait until the registration is on the wire, i.e. its operation has started; the
  // answer comes two seconds later, long after the instance is gone.
  ASSERT_TRUE(service.waitForRequests(1));
  const auto credentials = PeltoInternals::credentialManager(*pelto);
  std::weak_ptr<Pelto> released = pelto;
  pelto.reset();
  current.reset();
  Pelto::setShared(nullptr);
  EXPECT_TRUE(released.expired());

  // The service created the device, so the credential must not be lost with the instance.
  const auto lines = delegate->waitFor(1);
  ASSERT_EQ(lines.size(), 1u);
  const auto credential = credentials->currentCredential();
  ASSERT_TRUE(credential);
  EXPECT_EQ(lines[0], "register:" + credential->deviceId());
  EXPECT_EQ(requestLines(), std::vector<std::string>{"POST /devices"});
}

TEST_F(PeltoFacadeTest, DelegateIsCapturedWhenTheCommandIsIssued) {
  auto pelto = configure();
  auto first = std::make_shared<RecordingDelegate>();
  auto second = std::make_shared<RecordingDelegate>();
  pelto->setDelegate(first);
  pelto->getInboxMessages();  // no credential yet: fails with noCredentials
  pelto->registerDevice();
  pelto->setDelegate(second);
  pelto->getInboxMessages();
  pelto->setDelegate(nullptr);
  pelto->unregisterDevice();  // nobody hears it, it still runs
  ASSERT_TRUE(waitIdle());

  const auto firstLines = first->lines();
  ASSERT_EQ(firstLines.size(), 2u);
  EXPECT_EQ(firstLines[0], "inbox:error 2");
  EXPECT_EQ(firstLines[1].rfind("register:", 0), 0u);
  EXPECT_EQ(second->lines(), (std::vector<std::string>{"inbox:messages"}));
  EXPECT_FALSE(pelto->isDeviceRegistered());
}

TEST_F(PeltoFacadeTest, LaunchesBeforeRegistrationGoOutWithTheFirstLaunchAfterIt) {
  ScopedTestHarness production(false);  // the facade tracks only outside a test runner
  auto pelto = configure();
  ASSERT_NE(PeltoInternals::appObserver(*pelto).eventTracker(), nullptr);
  auto delegate = std::make_shared<RecordingDelegate>();
  pelto->setDelegate(delegate);

  activate();
  activate();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(PeltoInternals::eventStorage(*pelto)->storedEvents().size(), 2u) << "kept while no credential exists";
  EXPECT_TRUE(service.events()->empty());

  pelto->registerDevice();
  ASSERT_EQ(delegate->waitFor(1).size(), 1u);
  activate();
  ASSERT_TRUE(waitIdle());

  const auto events = *service.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event.at("x_event_type"), "launch");
    EXPECT_EQ(event.at("event").at("attributes"), json::object());
  }
  EXPECT_TRUE(PeltoInternals::eventStorage(*pelto)->storedEvents().empty());
  // The two stored launches and the new one travelled in one request.
  std::size_t eventRequests = 0;
  for (const auto& line : requestLines()) eventRequests += line.ends_with("/events");
  EXPECT_EQ(eventRequests, 1u);
}

// A host killed after the service answered its unregistration but before the library removed the
// credential: the service no longer takes that credential. The refused re-authentication forgets
// it, the next registration makes a new device, and the queued launch goes out with it.
TEST_F(PeltoFacadeTest, ACredentialTheServiceNoLongerTakesGivesWayToANewRegistration) {
  ScopedTestHarness production(false);  // the facade tracks only outside a test runner
  auto pelto = configure();
  auto delegate = std::make_shared<RecordingDelegate>();
  pelto->setDelegate(delegate);
  pelto->registerDevice();
  ASSERT_EQ(delegate->waitFor(1).size(), 1u);
  const auto dead = PeltoInternals::credentialManager(*pelto)->currentCredential();
  ASSERT_TRUE(dead);
  auto client = service.client();
  const auto deleted = client.Delete("/mobile_apps/app/devices/" + dead->deviceId(),
                                     {{"Authorization", "MobileAppToken " + dead->authToken()}});
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->status, 200);

  activate();
  ASSERT_TRUE(waitIdle());
  EXPECT_FALSE(pelto->isDeviceRegistered());
  EXPECT_EQ(PeltoInternals::eventStorage(*pelto)->storedEvents().size(), 1u);
  EXPECT_TRUE(service.events()->empty());

  pelto->registerDevice();
  const auto outcomes = delegate->waitFor(2);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_NE(outcomes[1], outcomes[0]) << "a new device";
  activate();
  ASSERT_TRUE(waitIdle());
  const auto events = *service.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) EXPECT_NE(event.at("pelto_device_id"), dead->deviceId());
  EXPECT_TRUE(PeltoInternals::eventStorage(*pelto)->storedEvents().empty());
}

TEST_F(PeltoFacadeTest, PushesBeforeAnActivationGiveOneClickthruWithTheLastPayload) {
  ScopedTestHarness production(false);
  auto pelto = configure({TrackedEventType::clickthru});
  auto delegate = std::make_shared<RecordingDelegate>();
  pelto->setDelegate(delegate);
  pelto->registerDevice();
  ASSERT_EQ(delegate->waitFor(1).size(), 1u);

  pelto->receivedPush({{"message_uid", "first"}});
  pelto->receivedPush({{"message_uid", "m1"}, {"client_app_data", {{"a", "b"}, {"message_uid", "x"}}}},
                      platform::currentDate() - std::chrono::hours(72));
  activate();
  activate();  // the payload was consumed: nothing more
  ASSERT_TRUE(waitIdle());

  const auto events = *service.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("x_event_type"), "clickthru");
  EXPECT_EQ(events[0].at("event").at("attributes"), (json{{"a", "b"}, {"message_uid", "m1"}}));
}

TEST_F(PeltoFacadeTest, TheFacadeActivationCallTracksAsThePostedNoticeDoes) {
  ScopedTestHarness production(false);
  const std::pair<const char*, std::function<void(Pelto&)>> ways[] = {
      {"posted notice", [](Pelto&) { activate(); }},
      {"facade call", [](Pelto& pelto) { pelto.applicationDidBecomeActive(); }},
  };
  for (const auto& [name, becomeActive] : ways) {
    SCOPED_TRACE(name);
    auto pelto = configure();
    auto delegate = std::make_shared<RecordingDelegate>();
    pelto->setDelegate(delegate);
    pelto->registerDevice();
    ASSERT_EQ(delegate->waitFor(1).size(), 1u);
    const auto before = service.events()->size();

    pelto->receivedPush({{"message_uid", name}});
    becomeActive(*pelto);
    ASSERT_TRUE(waitIdle());

    const auto events = *service.events();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before].at("x_event_type"), "launch");
    EXPECT_EQ(events[before + 1].at("x_event_type"), "clickthru");
    EXPECT_EQ(events[before + 1].at("event").at("attributes"), (json{{"message_uid", name}}));
    EXPECT_FALSE(PeltoInternals::appObserver(*pelto).lastNotification().has_value());
  }
}

TEST_F(PeltoFacadeTest, TrackWithCompletionReportsTheBatchAndEmptyListsDoNothing) {
  auto pelto = configure();
  auto delegate = std::make_shared<RecordingDelegate>();
  pelto->setDelegate(delegate);

  int emptyCalls = 0;
  PeltoInternals::track(*pelto, {}, [&](const PeltoResult<std::vector<Event>>&) { ++emptyCalls; });
  EXPECT_EQ(PeltoInternals::queue(*pelto), nullptr) << "no operation for an empty list";

  Watched<std::vector<std::string>> outcomes;
  auto record = [&](const PeltoResult<std::vector<Event>>& result) {
    outcomes.update([&](auto& list) {
      list.push_back(result ? "sent " + std::to_string(result.value().size())
                            : "error " + std::to_string(static_cast<int>(result.error().code())));
    });
  };
  PeltoInternals::track(*pelto, {Event(TrackedEventType::launch, json::object())}, record);
  pelto->registerDevice();
  PeltoInternals::track(*pelto, {Event(TrackedEventType::launch, json::object())}, record);
  ASSERT_TRUE(outcomes.waitFor([](const auto& list) { return list.size() == 2; }));
  EXPECT_EQ(outcomes.get(), (std::vector<std::string>{"error 2", "sent 2"}));
  EXPECT_EQ(emptyCalls, 0);
  EXPECT_TRUE(PeltoInternals::eventStorage(*pelto)->storedEvents().empty());
}

// Launches tracked while a command is held up (its answer delayed by the service) go out in one
// request behind it: each newer batch takes the place of the waiting one's, and every caller
// hears of the batch that was sent. A launch tracked behind a later command waits behind it.
TEST_F(PeltoFacadeTest, LaunchesTrackedWhileACommandIsHeldUpGoOutInOneRequest) {
  auto pelto = configure();
  auto delegate = std::make_shared<RecordingDelegate>();
  pelto->setDelegate(delegate);
  pelto->registerDevice();
  ASSERT_EQ(delegate->waitFor(1).size(), 1u);
  ASSERT_TRUE(service.addFault({{"kind", "delay"}, {"method", "PATCH"}, {"delay_ms", 1500}, {"times", 2}}));

  const auto before = service.requestLines().size();
  pelto->updateDevice(60.17, 24.94);
  ASSERT_TRUE(service.waitForRequests(before + 1)) << "the update is held by the service";
  Watched<std::vector<std::vector<std::string>>> told;
  auto record = [&](const PeltoResult<std::vector<Event>>& result) {
    told.update([&](auto& list) { list.push_back(result ? uuids(result.value()) : std::vector<std::string>{"error"}); });
  };
  std::vector<Event> launches;
  for (int i = 0; i < 4; ++i) {
    launches.emplace_back(TrackedEventType::launch, json::object());
    PeltoInternals::track(*pelto, {launches.back()}, record);
  }
  pelto->updateDevice(60.17, 24.94);
  launches.emplace_back(TrackedEventType::launch, json::object());
  PeltoInternals::track(*pelto, {launches.back()}, record);
  ASSERT_TRUE(told.waitFor([](const auto& list) { return list.size() == 5; }));
  ASSERT_TRUE(waitIdle());

  // The fifth batch holds the first four again: they were not confirmed when it was picked.
  const auto firstFour = uuids(std::vector<Event>(launches.begin(), launches.begin() + 4));
  EXPECT_EQ(told.get(), (std::vector<std::vector<std::string>>{firstFour, firstFour, firstFour, firstFour,
                                                                uuids(launches)}));
  std::vector<std::string> lines;
  for (const auto& line : requestLines()) lines.push_back(line.substr(0, line.find(' ')) + (line.ends_with("/events") ? " events" : ""));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            (std::vector<std::string>{"PATCH", "POST events", "PATCH", "POST events"}));
  EXPECT_TRUE(PeltoInternals::eventStorage(*pelto)->storedEvents().empty());
}

// A backlog far above what one request may carry (the service refuses bodies over 1 MiB) drains
// completely after one launch, in bounded batches, oldest first, nothing lost or sent twice.
TEST_F(PeltoFacadeTest, ABacklogLargerThanOneRequestDrainsOldestFirst) {
  auto pelto = configure();
  auto delegate = std::make_shared<RecordingDelegate>();
  pelto->setDelegate(delegate);
  pelto->registerDevice();
  ASSERT_EQ(delegate->waitFor(1).size(), 1u);

  std::vector<Event> backlog;
  for (int i = 0; i < 7000; ++i) backlog.emplace_back(TrackedEventType::launch, json::object());
  PeltoInternals::eventStorage(*pelto)->setStoredEvents(backlog);
  backlog.emplace_back(TrackedEventType::launch, json::object());
  PeltoInternals::track(*pelto, {backlog.back()}, nullptr);
  ASSERT_TRUE(waitIdle());

  const auto events = *service.events();
  ASSERT_EQ(events.size(), backlog.size());
  for (std::size_t i = 0; i < backlog.size(); ++i) {
    ASSERT_EQ(events[i].at("event").at("uuid"), backlog[i].uuid()) << "at " << i;
  }
  std::size_t eventRequests = 0;
  for (const auto& line : requestLines()) eventRequests += line.ends_with("/events");
  EXPECT_EQ(eventRequests, (backlog.size() + PersistentEventStorage::MAX_BATCH_EVENTS - 1) /
                               PersistentEventStorage::MAX_BATCH_EVENTS);
  EXPECT_TRUE(PeltoInternals::eventStorage(*pelto)->storedEvents().empty());
}

}  // namespace
}  // namespace pelto::test
